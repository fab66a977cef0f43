# Shared by the benchmarks of the launcher's window (bench/startup,
# bench/views); sourced, after `set -euo pipefail` and with `work` (a private
# temporary folder) and the array `started` (process groups the caller's
# cleanup ends) set.
#
#   pause SECONDS         a sleep without a fork, so waiting costs the measured
#                         programs no CPU
#   start_display         a private Xvfb and session bus, each in a process
#                         group of its own; sets `display` (the number) and
#                         `bus` (the bus address)
#   pss_kib PID           PSS in KiB of PID and every process below it, summed
#                         per kind: "MAIN WEB NETWORK OTHER ALL", where main is
#                         the program itself, web the WebKit web process,
#                         network the WebKit network process and other the rest
#                         (bwrap, xdg-dbus-proxy, …); from "Pss:" in
#                         /proc/PID/smaps_rollup
#   median                the median of the numbers on standard input

exec {pause_fd}<> <(:)
pause() { read -r -t "$1" -u "$pause_fd" || true; }

start_display() {
  exec {display_fd}<> <(:)
  setsid Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
  started+=($!)
  read -r -t 10 -u "$display_fd" display || { echo "Xvfb did not start" >&2; exit 1; }
  setsid dbus-daemon --session --nofork --nopidfile --address="unix:path=$work/bus" >/dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 100); do [[ -S $work/bus ]] && break; pause 0.05; done
  bus="unix:path=$work/bus"
}

# Every process below $1 (breadth first), $1 included.
tree() {
  local -a queue=("$1") all=()
  local -A children=()
  local pid ppid
  while read -r pid ppid; do children[$ppid]+="$pid "; done < <(ps -e -o pid=,ppid=)
  while ((${#queue[@]})); do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    all+=("$pid")
    for child in ${children[$pid]:-}; do queue+=("$child"); done
  done
  echo "${all[@]}"
}

# Which kind of process a PID is (see above), for the program PID $2.
kind_of() {
  local comm
  [[ $1 == "$2" ]] && { echo main; return; }
  comm=$(cat "/proc/$1/comm" 2>/dev/null || true)
  case $comm in
    WebKitWebProces*) echo web ;;
    WebKitNetworkPr*) echo network ;;
    *) echo other ;;
  esac
}

pss_kib() {
  local pid kib kind
  local -A sum=([main]=0 [web]=0 [network]=0 [other]=0)
  for pid in $(tree "$1"); do
    kib=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
    kind=$(kind_of "$pid" "$1")
    sum[$kind]=$((sum[$kind] + ${kib:-0}))
  done
  echo "${sum[main]} ${sum[web]} ${sum[network]} ${sum[other]} $((sum[main] + sum[web] + sum[network] + sum[other]))"
}

median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
