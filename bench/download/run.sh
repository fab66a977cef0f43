#!/usr/bin/env bash
# Download benchmark: downloadFlow of a large artifact, verified against its
# size and SHA-256, against `curl -o` followed by `openssl dgst -sha256`.
#
#   bench/download/run.sh [BUILD_DIR] [RUNS] [MIB]      (defaults: build, 5, 200)
#
# A loopback HTTPS server (halvo-bench-download-server, with the dev
# service's certificate from BUILD_DIR/devservice/certs) serves one file of
# MIB mebibytes. Each run, in turn:
#
#   anchor    curl -s --cacert CA -o FILE URL && openssl dgst -sha256 FILE
#   launcher  halvo-bench-download: downloadFlow with the expected size and
#             hash, which streams to disk, flushes it, then checks size and
#             SHA-256 (verifyDownloadedArtifact)
#
# Both are timed as whole processes, from exec to exit, in wall and CPU
# (user + system) time. The downloaded file is removed between runs (not
# timed). It prints every run, the medians and the ratios launcher/anchor.
# Not a pass/fail test.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-5}
mib=${3:-200}
server="$build/bench/download/halvo-bench-download-server"
driver="$build/bench/download/halvo-bench-download"
certs="$build/devservice/certs"
for exe in "$server" "$driver"; do
  [[ -x $exe ]] || { echo "missing $exe (build it first)" >&2; exit 1; }
done
for f in server.pem server.key ca.pem; do
  [[ -r $certs/$f ]] || { echo "missing $certs/$f (configure the build first)" >&2; exit 1; }
done
for tool in curl openssl; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d /var/tmp/halvo-bench-download.XXXXXX)
server_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www"
head -c "$((mib * 1048576))" /dev/urandom >"$work/www/artifact.bin"
size=$(stat -c %s "$work/www/artifact.bin")
sha=$(openssl dgst -sha256 -r "$work/www/artifact.bin" | cut -d' ' -f1)

exec {port_fd}< <(exec "$server" "$certs/server.pem" "$certs/server.key" "$work/www")
server_pid=$!
read -r -t 10 -u "$port_fd" port || { echo "the server did not start" >&2; exit 1; }
url="https://127.0.0.1:$port/artifact.bin"

source "$(dirname "$0")/../compare.sh"

# run_one KIND -> "WALL_MS CPU_MS" (CPU: user + system time of the processes)
run_one() {
  local kind=$1 out="$work/$1.bin" real user sys
  rm -f "$out"
  if [[ $kind == anchor ]]; then
    { time {
      curl -s --fail --cacert "$certs/ca.pem" -o "$out" "$url" 2>"$work/err" &&
        openssl dgst -sha256 -r "$out" >"$work/digest" 2>>"$work/err"
    }; } 2>"$work/time" || { cat "$work/err" >&2; exit 1; }
    grep -q "^$sha " "$work/digest" || { echo "anchor: wrong hash" >&2; exit 1; }
  else
    { time "$driver" "$url" "$out" "$certs/ca.pem" "$size" "$sha" 2>"$work/err"; } 2>"$work/time" ||
      { cat "$work/err" >&2; exit 1; }
  fi
  read -r real user sys <"$work/time"
  rm -f "$out"
  echo "$(ms "$real") $(($(ms "$user") + $(ms "$sys")))"
}


echo "$mib MiB over loopback HTTPS; warm-up run of each (not counted)…"
compare_runs "$runs"
printf 'download + SHA-256 of %d MiB (median of %d): anchor %.3f s (%.0f MiB/s), launcher %.3f s (%.0f MiB/s), ratio %.2f (target <= 1.10)\n' \
  "$mib" "$runs" "$(bc -l <<<"$a_wall / 1000")" "$(bc -l <<<"$mib * 1000 / $a_wall")" \
  "$(bc -l <<<"$l_wall / 1000")" "$(bc -l <<<"$mib * 1000 / $l_wall")" "$(bc -l <<<"$l_wall / $a_wall")"
print_cpu_ratio "$runs"
