#!/usr/bin/env bash
# Play benchmark: PlayGame with the runtime and the client installed and
# current (the service still answers the release check, the installed bundle
# is verified before the start), from the call to the started Java process,
# against `openssl dgst -sha256` of the installed jar.
#
#   bench/play/run.sh [BUILD_DIR] [RUNS]      (defaults: build, 9)
#
# Two clients, each in its own dev service on free ports:
#
#   reference  the build's reference client as published (a jar of a few
#              KiB: the anchor is then mostly process start-up)
#   40 MiB     the same client with a stored entry of random bytes added, so
#              its jar has a real client's size and hashing it costs what
#              it costs for one
#
# For each, the driver prepares a scratch HOME with the post-login flow, then
# times RUNS PlayGame calls (after one warm-up); the anchor is timed as a
# whole process, RUNS times, in the same run. It prints the medians, the
# ratios and the target (1.3 x anchor + 50 ms) of both. Not a pass/fail test.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-9}
service="$build/bin/halvo-devservice"
driver="$build/bench/play/halvo-bench-play"
ca="$build/devservice/certs/ca.pem"
clients="$build/reference-client"
padded_size=$((40 * 1024 * 1024))
for exe in "$service" "$driver"; do
  [[ -x $exe ]] || { echo "missing $exe (build it first)" >&2; exit 1; }
done
command -v zip >/dev/null || { echo "missing zip (tools/setup.sh installs it)" >&2; exit 1; }

work=$(mktemp -d /var/tmp/halvo-bench-play.XXXXXX)
service_pid=""
stop_service() {
  if [[ -n $service_pid ]]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
  service_pid=""
}
cleanup() {
  stop_service
  rm -rf "$work"
}
trap cleanup EXIT

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The reference clients again, each jar grown to $padded_size with a stored
# (uncompressed) entry of random bytes; the dev service signs what it finds.
make_padded_clients() {
  local out=$1 dir jar have
  cp -r "$clients" "$out"
  for dir in "$out"/*/; do
    jar="$dir/Halvo.jar"
    [[ -f $jar ]] || continue
    have=$(stat -c %s "$jar")
    head -c $((padded_size - have - 200)) /dev/urandom >"$work/padding.bin"
    (cd "$work" && zip -q -0 "$jar" padding.bin)
    rm -f "$work/padding.bin"
  done
}

# measure LABEL [--clients DIR] -> prints the runs; sets result_LABEL
measure() {
  local label=$1
  shift
  local home="$work/home-$label" out="$work/play-$label.txt" lines first second
  exec {lines}< <(exec "$service" --port 0 --web-port 0 "$@" 2>/dev/null)
  service_pid=$!
  read -r -t 30 -u "$lines" first || { echo "the dev service did not start" >&2; exit 1; }
  read -r -t 30 -u "$lines" second || { echo "the dev service did not start" >&2; exit 1; }
  mkdir -p "$home"
  HOME="$home" "$driver" "${first#service: }" "${second#web: }" "$ca" "$runs" >"$out"
  stop_service
  exec {lines}<&-
  local jar="$home/Halvo/Halvo.jar" t
  local -a anchor=() play=()
  TIMEFORMAT='%3R'
  for ((i = 0; i < runs; i++)); do
    t=$({ time openssl dgst -sha256 "$jar" >/dev/null; } 2>&1)
    anchor+=("$(awk -v s="$t" 'BEGIN { printf "%.1f", s * 1000 }')")
  done
  play=($(awk '/^play_ms/ { print $2 }' "$out"))
  local size
  size=$(stat -c %s "$jar")
  echo "$label client (jar of $(awk -v b="$size" 'BEGIN { if (b < 1048576) printf "%.1f KiB", b / 1024; else printf "%.1f MiB", b / 1048576 }')):"
  echo "  PlayGame to started process (ms): ${play[*]}"
  echo "  openssl dgst -sha256 of the jar (ms): ${anchor[*]}"
  summary+=("$(awk -v l="$label" -v p="$(median "${play[@]}")" -v a="$(median "${anchor[@]}")" 'BEGIN {
    printf "median, %s client: PlayGame %.1f ms, anchor %.1f ms, ratio %.2f; target 1.3 x anchor + 50 ms = %.1f ms (%s)",
           l, p, a, p / a, 1.3 * a + 50, (p <= 1.3 * a + 50) ? "met" : "missed" }')")
}

declare -a summary=()
measure reference
make_padded_clients "$work/clients-40mib"
measure 40MiB --clients "$work/clients-40mib"
echo
printf '%s\n' "${summary[@]}"
