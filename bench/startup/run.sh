#!/usr/bin/env bash
# Start-up benchmark of the launcher window against a bare WebKitGTK window.
#
#   bench/startup/run.sh [BUILD_DIR] [RUNS]      (defaults: build, 7)
#
# Under a private Xvfb and session bus it starts, in turn, the anchor
# (halvo-bench-startup-anchor) and halvo-launcher (a build with
# HALVO_TEST_HOOKS, the default) RUNS times each after one warm-up run, and
# measures for every run:
#
#   time    from just before exec to the moment the first bridge reply was
#           handed to the page. Both programs stamp that moment themselves
#           (the line {"native":"first-bridge-reply","unix_ns":N}); for the
#           launcher it is the page's own first call (Version), no probe runs.
#   memory  once the page is up (the reply plus a settling second): "Pss:" in
#           /proc/PID/smaps_rollup of the program and of every process below
#           it, summed per kind: main (the program itself), web (the WebKit
#           web process), network (the WebKit network process) and other
#           (bwrap, xdg-dbus-proxy and anything else), and in all.
#
# It prints the medians and the ratios launcher/anchor, in all and per kind.
# HALVO_TEST_FRONTEND_DIR, when set, is handed to the launcher, which then
# shows the page files found in that folder (floors.sh measures reduced pages
# so).
# Not a pass/fail test.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-7}
anchor="$build/bench/startup/halvo-bench-startup-anchor"
launcher="$build/bin/halvo-launcher"
settle_seconds=1
for exe in "$anchor" "$launcher"; do
  [[ -x $exe ]] || { echo "missing $exe (build it first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/halvo-bench-startup.XXXXXX)
declare -a started=()
cleanup() {
  for pid in "${started[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

here=$(dirname "$(realpath "$0")")
# shellcheck source=../window.sh
source "$here/../window.sh"
start_display

# run_one KIND -> "MILLISECONDS MAIN_KIB WEB_KIB NETWORK_KIB OTHER_KIB ALL_KIB"
run_one() {
  local kind=$1 exe out pid line t0 t1
  out="$work/$kind-reply.jsonl"
  rm -f "$out"
  mkdir -p "$work/$kind-home" "$work/$kind-run"
  chmod 700 "$work/$kind-run"
  [[ $kind == anchor ]] && exe=$anchor || exe=$launcher
  t0=${EPOCHREALTIME/./}
  env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/$kind-home" XDG_RUNTIME_DIR="$work/$kind-run" \
    DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS="$bus" NO_AT_BRIDGE=1 \
    BENCH_REPLY_OUT="$out" HALVO_TEST_PROBE_OUT="$out" ${HALVO_TEST_FRONTEND_DIR:+HALVO_TEST_FRONTEND_DIR="$HALVO_TEST_FRONTEND_DIR"} \
    setsid "$exe" >/dev/null 2>&1 &
  pid=$!
  started+=("$pid")
  line=""
  for _ in $(seq 2000); do
    if [[ -s $out ]]; then read -r line <"$out" || true; [[ $line == *first-bridge-reply* ]] && break; fi
    pause 0.01
  done
  if [[ $line =~ \"unix_ns\":([0-9]+) ]]; then
    t1=${BASH_REMATCH[1]}
  else
    echo "$kind: no bridge reply within 20 s" >&2
    kill -- "-$pid" 2>/dev/null || true
    exit 1
  fi
  pause "$settle_seconds"
  local kib
  kib=$(pss_kib "$pid")
  kill -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  # µs from EPOCHREALTIME, ns from the stamp
  echo "$(((t1 / 1000 - t0) / 1000)) $kib"
}

kinds=(main web network other all)
declare -a anchor_ms=() launcher_ms=()
declare -A anchor_kib=() launcher_kib=()
echo "warm-up run of each (not counted)…"
run_one anchor >/dev/null
run_one launcher >/dev/null
mib() { bc -l <<<"$1 / 1024"; }
for i in $(seq "$runs"); do
  # Alternate, so drifting machine load touches both alike.
  read -r ms k_main k_web k_network k_other k_all < <(run_one anchor)
  anchor_ms+=("$ms")
  for kind in "${kinds[@]}"; do v="k_$kind"; anchor_kib[$kind]+="${!v} "; done
  a_line=$(printf '%5d ms %7.1f MiB (main %.1f, web %.1f, network %.1f, other %.1f)' "$ms" \
    "$(mib "$k_all")" "$(mib "$k_main")" "$(mib "$k_web")" "$(mib "$k_network")" "$(mib "$k_other")")
  read -r ms k_main k_web k_network k_other k_all < <(run_one launcher)
  launcher_ms+=("$ms")
  for kind in "${kinds[@]}"; do v="k_$kind"; launcher_kib[$kind]+="${!v} "; done
  l_line=$(printf '%5d ms %7.1f MiB (main %.1f, web %.1f, network %.1f, other %.1f)' "$ms" \
    "$(mib "$k_all")" "$(mib "$k_main")" "$(mib "$k_web")" "$(mib "$k_network")" "$(mib "$k_other")")
  echo "run $i: anchor $a_line"
  echo "       launcher $l_line"
done

a_ms=$(printf '%s\n' "${anchor_ms[@]}" | median)
l_ms=$(printf '%s\n' "${launcher_ms[@]}" | median)
echo
printf 'first bridge reply (median of %d): anchor %.3f s, launcher %.3f s, ratio %.2f (target <= 1.10)\n' \
  "$runs" "$(bc -l <<<"$a_ms / 1000")" "$(bc -l <<<"$l_ms / 1000")" "$(bc -l <<<"$l_ms / $a_ms")"
printf 'PSS by process (median of %d, MiB):\n' "$runs"
printf '  %-8s %9s %9s %7s\n' kind anchor launcher ratio
for kind in "${kinds[@]}"; do
  a_kib=$(tr ' ' '\n' <<<"${anchor_kib[$kind]}" | grep . | median)
  l_kib=$(tr ' ' '\n' <<<"${launcher_kib[$kind]}" | grep . | median)
  ratio="-"
  [[ $a_kib != 0 ]] && ratio=$(printf '%.2f' "$(bc -l <<<"$l_kib / $a_kib")")
  printf '  %-8s %9.1f %9.1f %7s\n' "$kind" "$(mib "$a_kib")" "$(mib "$l_kib")" "$ratio"
  if [[ $kind == all ]]; then
    all_line=$(printf 'PSS, all processes (median of %d): anchor %.1f MiB, launcher %.1f MiB, ratio %s (target <= 1.15)' \
      "$runs" "$(mib "$a_kib")" "$(mib "$l_kib")" "$ratio")
  fi
done
echo "$all_line"
