# Shared by the benchmarks that follow the launcher's resident size across
# their runs (bench/repack, bench/cache-download). Each launcher run resets
# the shell's peak (reset_peak, from repack/start.sh) and appends the peak
# reached, in KiB, to a file, one line a run, the warm-up's first.

# print_peak_rss RUNS IDLE_KIB PEAKS_FILE TARGET: prints the highest peak of
# the counted runs (the last RUNS lines), the idle size and the growth above
# it, with TARGET in brackets after them.
print_peak_rss() {
  local runs=$1 idle=$2 peaks=$3 target=$4 peak
  peak=$(tail -n "$runs" "$peaks" | sort -n | tail -1)
  printf 'launcher peak RSS %.1f MiB, idle %.1f MiB, above idle %.1f MiB (%s)\n' \
    "$(bc -l <<<"$peak / 1024")" "$(bc -l <<<"$idle / 1024")" "$(bc -l <<<"($peak - $idle) / 1024")" "$target"
}
