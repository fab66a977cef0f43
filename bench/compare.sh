# Shared by the benchmark scripts that time two commands against each other:
# source it, define run_one KIND (KIND is "anchor" or "launcher"; it prints
# "WALL_MS CPU_MS"), then call compare_runs RUNS.

# `time` prints seconds with three decimals; ms turns "1.234" into 1234.
TIMEFORMAT='%3R %3U %3S'
ms() { local t=${1/./}; echo $((10#$t)); }

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# One warm-up run of each (not counted), then RUNS alternating pairs, so
# drifting machine load touches both alike. Sets the medians a_wall, l_wall,
# a_cpu and l_cpu (milliseconds).
compare_runs() {
  local runs=$1 i wall cpu
  run_one anchor >/dev/null
  run_one launcher >/dev/null
  local -a anchor_wall=() anchor_cpu=() launcher_wall=() launcher_cpu=()
  for i in $(seq "$runs"); do
    read -r wall cpu < <(run_one anchor)
    anchor_wall+=("$wall"); anchor_cpu+=("$cpu")
    read -r wall cpu < <(run_one launcher)
    launcher_wall+=("$wall"); launcher_cpu+=("$cpu")
    printf 'run %d: anchor %6.3f s (CPU %6.3f s)   launcher %6.3f s (CPU %6.3f s)\n' "$i" \
      "$(bc -l <<<"${anchor_wall[-1]} / 1000")" "$(bc -l <<<"${anchor_cpu[-1]} / 1000")" \
      "$(bc -l <<<"${launcher_wall[-1]} / 1000")" "$(bc -l <<<"${launcher_cpu[-1]} / 1000")"
  done
  a_wall=$(printf '%s\n' "${anchor_wall[@]}" | median)
  l_wall=$(printf '%s\n' "${launcher_wall[@]}" | median)
  a_cpu=$(printf '%s\n' "${anchor_cpu[@]}" | median)
  l_cpu=$(printf '%s\n' "${launcher_cpu[@]}" | median)
  echo
}

# On a busy machine the wall time drifts with everyone else's work; the CPU
# time the programs themselves used says more then.
print_cpu_ratio() {
  printf 'CPU, user + system (median of %d): anchor %.3f s, launcher %.3f s, ratio %.2f\n' \
    "$1" "$(bc -l <<<"$a_cpu / 1000")" "$(bc -l <<<"$l_cpu / 1000")" "$(bc -l <<<"$l_cpu / $a_cpu")"
}
