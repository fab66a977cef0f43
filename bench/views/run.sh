#!/usr/bin/env bash
# Memory over a working day: the launcher window's PSS after opening every
# view once, and after ROUNDS rounds through all of them, against the bare
# WebKitGTK page (bench/startup's anchor) measured in the same run.
#
#   bench/views/run.sh [BUILD_DIR] [RUNS] [ROUNDS]      (defaults: build, 3, 20)
#
# Each run: a private Xvfb and session bus (bench/window.sh), the anchor once
# (its PSS once its page is up, as bench/startup measures it), then a dev
# service and halvo-launcher (a build with HALVO_TEST_HOOKS, the default) with
# the page probe probe.js: it signs in as the staff seed account and shows
# every view of the sidebar in turn, opening the first row of the view's list.
# After round 1 and after the last round the probe holds still; the benchmark
# waits SETTLE seconds and adds up "Pss:" of the launcher and every process
# below it, per kind (main, web, network, other) and in all.
#
# It prints each run and the medians: PSS after round 1 against the anchor
# (target <= 1.6) and the growth from round 1 to the last (target <= 3 %).
# Not a pass/fail test.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
root=$(realpath "$here/../..")
build=$(realpath "${1:-build}")
runs=${2:-3}
rounds=${3:-20}
settle_seconds=3
hold_ms=8000
anchor="$build/bench/startup/halvo-bench-startup-anchor"
launcher="$build/bin/halvo-launcher"
devservice="$build/bin/halvo-devservice"
for exe in "$anchor" "$launcher" "$devservice"; do
  [[ -x $exe ]] || { echo "missing $exe (build it first)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/halvo-bench-views.XXXXXX)
declare -a started=()
cleanup() {
  for pid in "${started[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=../window.sh
source "$here/../window.sh"
start_display

probes="$root/tests/e2e/probes"
cat "$probes/common.js" "$probes/staff_sign_in.js" "$here/probe.js" |
  sed -e "s/@ROUNDS@/$rounds/" -e "s/@HOLD_MS@/$hold_ms/" >"$work/probe.js"

# A fresh home and runtime folder for a run of KIND; prints the home.
fresh_home() {
  rm -rf "$work/$1-home" "$work/$1-run"
  mkdir -p "$work/$1-home" "$work/$1-run"
  chmod 700 "$work/$1-run"
}

# Waits until FILE has a line holding TEXT, for at most SECONDS.
wait_line() {
  local file=$1 text=$2 seconds=$3 i
  for ((i = 0; i < seconds * 10; i++)); do
    [[ -s $file ]] && grep -q -- "$text" "$file" && return 0
    pause 0.1
  done
  return 1
}

# anchor_kib prints "MAIN WEB NETWORK OTHER ALL" of the bare page once it is up.
anchor_kib() {
  local out="$work/anchor-reply.jsonl" pid kib
  rm -f "$out"
  fresh_home anchor
  env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/anchor-home" XDG_RUNTIME_DIR="$work/anchor-run" \
    DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS="$bus" NO_AT_BRIDGE=1 BENCH_REPLY_OUT="$out" \
    setsid "$anchor" >/dev/null 2>&1 &
  pid=$!
  started+=("$pid")
  wait_line "$out" first-bridge-reply 20 || { echo "anchor: no bridge reply within 20 s" >&2; exit 1; }
  pause "$settle_seconds"
  kib=$(pss_kib "$pid")
  kill -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$kib"
}

# launcher_kib prints "ALL_AFTER_ROUND_1 ALL_AFTER_LAST" and the kinds (main,
# web, network, other) after round 1, then after the last round.
launcher_kib() {
  local out="$work/launcher-reports.jsonl" service pid first last service_base web_base
  rm -f "$out"
  fresh_home launcher
  mkdir -p "$work/launcher-home/Halvo"
  echo '{"privacy_notice_seen": true}' >"$work/launcher-home/Halvo/config.json"
  setsid "$devservice" --port 0 --web-port 0 >"$work/service.out" 2>/dev/null &
  service=$!
  started+=("$service")
  wait_line "$work/service.out" '^web: ' 20 || { echo "the dev service did not start" >&2; exit 1; }
  service_base=$(sed -n 's/^service: //p' "$work/service.out")
  web_base=$(sed -n 's/^web: //p' "$work/service.out")
  env -i PATH="$PATH" LANG=C.UTF-8 HOME="$work/launcher-home" XDG_RUNTIME_DIR="$work/launcher-run" \
    DISPLAY=":$display" DBUS_SESSION_BUS_ADDRESS="$bus" NO_AT_BRIDGE=1 \
    HALVO_TEST_PROBE="$work/probe.js" HALVO_TEST_PROBE_OUT="$out" \
    HALVO_TEST_SERVICE_BASE="$service_base" HALVO_TEST_WEB_BASE="$web_base" \
    setsid "$launcher" >"$work/launcher.out" 2>&1 &
  pid=$!
  started+=("$pid")
  wait_line "$out" '"views_round":1[,}]' 300 || { echo "launcher: no first round (see $work/launcher.out)" >&2; keep_work; }
  pause "$settle_seconds"
  first=$(pss_kib "$pid")
  wait_line "$out" "\"views_round\":$rounds[,}]" 1800 || { echo "launcher: no round $rounds" >&2; keep_work; }
  pause "$settle_seconds"
  last=$(pss_kib "$pid")
  kill -- "-$pid" 2>/dev/null || true
  kill -- "-$service" 2>/dev/null || true
  wait "$pid" "$service" 2>/dev/null || true
  read -r f_main f_web f_network f_other f_all <<<"$first"
  read -r l_main l_web l_network l_other l_all <<<"$last"
  echo "$f_all $l_all $f_main $f_web $f_network $f_other $l_main $l_web $l_network $l_other"
}

# On a failed run the reports and the launcher's output stay for a look.
keep_work() {
  grep -h probe_error "$work/launcher-reports.jsonl" >&2 || true
  trap - EXIT
  for pid in "${started[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
  echo "kept $work" >&2
  exit 1
}

mib() { bc -l <<<"$1 / 1024"; }
declare -a a_all=() l_first=() l_last=() ratios=() growths=()
for i in $(seq "$runs"); do
  # Called in this shell (not in a substitution), so `started` keeps what they start.
  anchor_kib >"$work/anchor.kib"
  launcher_kib >"$work/launcher.kib"
  read -r _ _ _ _ a <"$work/anchor.kib"
  read -r first last main web network other l_main l_web l_network l_other <"$work/launcher.kib"
  ratio=$(bc -l <<<"$first / $a")
  growth=$(bc -l <<<"($last - $first) * 100 / $first")
  a_all+=("$a") l_first+=("$first") l_last+=("$last") ratios+=("$ratio") growths+=("$growth")
  printf 'run %d: anchor %.1f MiB; launcher after round 1 %.1f MiB (main %.1f, web %.1f, network %.1f, other %.1f), after round %d %.1f MiB (main %.1f, web %.1f, network %.1f, other %.1f); ratio %.2f, growth %+.1f %%\n' \
    "$i" "$(mib "$a")" "$(mib "$first")" "$(mib "$main")" "$(mib "$web")" "$(mib "$network")" "$(mib "$other")" \
    "$rounds" "$(mib "$last")" "$(mib "$l_main")" "$(mib "$l_web")" "$(mib "$l_network")" "$(mib "$l_other")" "$ratio" "$growth"
done

echo
printf 'PSS after every view once (median of %d): anchor %.1f MiB, launcher %.1f MiB, ratio %.2f (target <= 1.6)\n' "$runs" \
  "$(mib "$(printf '%s\n' "${a_all[@]}" | median)")" "$(mib "$(printf '%s\n' "${l_first[@]}" | median)")" \
  "$(printf '%s\n' "${ratios[@]}" | median)"
printf 'PSS growth from round 1 to round %d (median of %d): launcher %.1f MiB after the last round, growth %+.1f %% (target <= 3 %%)\n' \
  "$rounds" "$runs" "$(mib "$(printf '%s\n' "${l_last[@]}" | median)")" "$(printf '%s\n' "${growths[@]}" | median)"
