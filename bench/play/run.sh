#!/usr/bin/env bash
# Play benchmark: PlayGame with the runtime and the client installed and
# current (the service still answers the release check, the installed bundle
# is verified before the start), from the call to the started Java process,
# against `openssl dgst -sha256` of the installed jar.
#
#   bench/play/run.sh [BUILD_DIR] [RUNS]      (defaults: build, 9)
#
# A dev service runs on free ports; the driver prepares a scratch HOME with
# the post-login flow, then times RUNS PlayGame calls (after one warm-up).
# The anchor is timed as a whole process, `RUNS` times, in the same run.
# It prints the medians, the ratio and the target (1.3 x anchor + 50 ms).
# Not a pass/fail test.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-9}
service="$build/bin/halvo-devservice"
driver="$build/bench/play/halvo-bench-play"
ca="$build/devservice/certs/ca.pem"
for exe in "$service" "$driver"; do
  [[ -x $exe ]] || { echo "missing $exe (build it first)" >&2; exit 1; }
done

work=$(mktemp -d /var/tmp/halvo-bench-play.XXXXXX)
service_pid=""
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {lines}< <(exec "$service" --port 0 --web-port 0 2>/dev/null)
service_pid=$!
read -r -t 30 -u "$lines" first || { echo "the dev service did not start" >&2; exit 1; }
read -r -t 30 -u "$lines" second || { echo "the dev service did not start" >&2; exit 1; }
service_base=${first#service: }
web_base=${second#web: }

mkdir -p "$work/home"
HOME="$work/home" "$driver" "$service_base" "$web_base" "$ca" "$runs" >"$work/play.txt"
jar="$work/home/Halvo/Halvo.jar"

TIMEFORMAT='%3R'
anchor=()
for ((i = 0; i < runs; i++)); do
  t=$({ time openssl dgst -sha256 "$jar" >/dev/null; } 2>&1)
  anchor+=("$(awk -v s="$t" 'BEGIN { printf "%.1f", s * 1000 }')")
done
play=($(awk '/^play_ms/ { print $2 }' "$work/play.txt"))

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_play=$(median "${play[@]}")
m_anchor=$(median "${anchor[@]}")
echo "PlayGame to started process (ms): ${play[*]}"
echo "openssl dgst -sha256 of the jar (ms): ${anchor[*]}"
awk -v p="$m_play" -v a="$m_anchor" 'BEGIN {
  printf "median: PlayGame %.1f ms, anchor %.1f ms, ratio %.2f; target 1.3 x anchor + 50 ms = %.1f ms (%s)\n",
         p, a, p / a, 1.3 * a + 50, (p <= 1.3 * a + 50) ? "met" : "missed" }'
