#!/usr/bin/env bash
# IPC bridge benchmark: one game client connection streaming log records to
# the launcher, against a plain loopback reader of the same bytes.
#
#   bench/ipc/run.sh [BUILD_DIR] [RUNS] [RECORDS]      (defaults: build, 5, 1000000)
#
# halvo-bench-ipc forks a client that greets and writes RECORDS JSON log
# lines over one loopback connection. Each run, in turn:
#
#   anchor   a reader that only splits the bytes into lines (the floor: what
#            the socket and one line scan cost)
#   flood    IPCBridge with the client writing as fast as it can: every record
#            decoded, relayed as a page event, and sent to an in-process
#            ingest service (200) in batches; what the flush cannot keep up
#            with is dropped at the pending bound and counted
#   paced    the same with the client held to 200 000 records per second, the
#            rate the bridge must sustain without dropping
#
# For each it prints the records per second (relayed to the page), the CPU
# time of the launcher's side, its resident memory above the idle bridge
# (peak of samples every 5 ms) and the records dropped. It prints the medians,
# the ratio flood/anchor and the launcher's CPU time per record. Not a pass/fail test.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-5}
records=${3:-1000000}
paced_rate=200000
bench="$build/bench/ipc/halvo-bench-ipc"
[[ -x $bench ]] || { echo "missing $bench (build it first)" >&2; exit 1; }

work=$(mktemp -d /var/tmp/halvo-bench-ipc.XXXXXX)
trap 'rm -rf "$work"' EXIT

# run_one MODE [RATE] -> "RATE CPU_MS RSS_GROWTH_KIB DROPPED"
run_one() {
  local line
  line=$(HOME="$work" "$bench" "$@") || { echo "halvo-bench-ipc $* failed" >&2; exit 1; }
  awk '{for (i = 1; i < NF; i += 2) v[$i] = $(i + 1)
        printf "%d %d %d %d\n", v["rate"], v["cpu_seconds"] * 1000, v["peak_rss_kib"] - v["base_rss_kib"], v["dropped"]}' <<<"$line"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "$records records over one loopback connection; warm-up run of each (not counted)…"
run_one anchor "$records" >/dev/null
run_one bridge "$records" >/dev/null
declare -A rate=() cpu=() rss=() dropped=()
for i in $(seq "$runs"); do
  # Alternate, so drifting machine load touches all alike.
  for kind in anchor flood paced; do
    case $kind in
      anchor) read -r r c m d < <(run_one anchor "$records") ;;
      flood) read -r r c m d < <(run_one bridge "$records") ;;
      paced) read -r r c m d < <(run_one bridge "$records" "$paced_rate") ;;
    esac
    rate[$kind]+="$r "; cpu[$kind]+="$c "; rss[$kind]+="$m "; dropped[$kind]+="$d "
    printf 'run %d %-6s %9d records/s  CPU %6.3f s  RSS +%6d KiB  dropped %d\n' "$i" "$kind" "$r" \
      "$(bc -l <<<"$c / 1000")" "$m" "$d"
  done
done

med() { tr ' ' '\n' <<<"$1" | grep -v '^$' | median; }
echo
for kind in anchor flood paced; do
  printf 'median of %d, %-6s %9.0f records/s  CPU %6.3f s  RSS +%6.0f KiB  dropped %.0f\n' "$runs" "$kind" \
    "$(med "${rate[$kind]}")" "$(bc -l <<<"$(med "${cpu[$kind]}") / 1000")" "$(med "${rss[$kind]}")" \
    "$(med "${dropped[$kind]}")"
done
printf 'bridge flood %.0f records/s (target >= 200000), %.3f of the anchor; paced at %d/s: %.0f dropped, RSS +%.1f MiB\n' \
  "$(med "${rate[flood]}")" "$(bc -l <<<"$(med "${rate[flood]}") / $(med "${rate[anchor]}")")" "$paced_rate" \
  "$(med "${dropped[paced]}")" "$(bc -l <<<"$(med "${rss[paced]}") / 1024")"
printf 'bridge CPU per record: flood %.2f us, paced %.2f us (target <= 2 us)\n' \
  "$(bc -l <<<"$(med "${cpu[flood]}") * 1000 / $records")" "$(bc -l <<<"$(med "${cpu[paced]}") * 1000 / $records")"
