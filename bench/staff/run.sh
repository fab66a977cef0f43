#!/usr/bin/env bash
# Staff list benchmark: a 1 MiB item list reply fetched through the whole
# path the page uses, against curl fetching the same reply from the dev
# service.
#
#   bench/staff/run.sh [BUILD_DIR] [RUNS] [BYTES]      (defaults: build, 9, 1048576)
#
# halvo-devservice runs on free loopback ports and answers the item list
# with a list reply of at most BYTES of JSON (queued as a fault before each
# run, not timed; the list's limit is 1 MiB).
# halvo-webshell runs against it, signed in as the staff seed account.
# Each run, in turn:
#
#   anchor    curl -s --cacert CA -H "Authorization: Bearer ..." SERVICE/api/launcher/admin/cache/items
#             | halvo-bench-staff parse
#   launcher  curl -s -H "X-Halvo-Key: ..." -d '{"method":"CacheListItems",...}' WEBSHELL/_halvo/ipc
#             | halvo-bench-staff parse result
#             (the bridge call → App → the staff tools → the service over
#             the pooled TLS connection → the decoded record back as the
#             page receives it)
#
# Both are timed as whole pipelines, from exec to exit, in wall and CPU
# (user + system) time of the client side; the launcher's own CPU is read
# from /proc before and after. It prints every run, the medians and the
# ratio launcher/anchor. Not a pass/fail test.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-9}
bytes=${3:-1048576}
tool="$build/bench/staff/halvo-bench-staff"
devservice="$build/bin/halvo-devservice"
webshell="$build/bin/halvo-webshell"
ca="$build/devservice/certs/ca.pem"
for exe in "$tool" "$devservice" "$webshell"; do
  [[ -x $exe ]] || { echo "missing $exe (build it first)" >&2; exit 1; }
done
[[ -r $ca ]] || { echo "missing $ca (configure the build first)" >&2; exit 1; }
command -v curl >/dev/null || { echo "missing curl" >&2; exit 1; }

work=$(mktemp -d /var/tmp/halvo-bench-staff.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The dev service: its two address lines on standard output.
exec {dev_fd}< <(exec "$devservice" --port 0 --web-port 0 2>"$work/devservice.err")
pids+=($!)
read -r -t 20 -u "$dev_fd" line1 && read -r -t 20 -u "$dev_fd" line2 || { echo "the dev service did not start" >&2; exit 1; }
service=$(printf '%s\n%s\n' "$line1" "$line2" | sed -n 's/^service: //p')
web=$(printf '%s\n%s\n' "$line1" "$line2" | sed -n 's/^web: //p')

# The browser test shell against it, in a home of its own.
mkdir -p "$work/home"
exec {shell_fd}< <(HOME="$work/home" XDG_RUNTIME_DIR="$work/home" exec "$webshell" --service "$service" --web "$web" --ca-file "$ca" 2>"$work/webshell.err")
shell_pid=$!
pids+=("$shell_pid")
read -r -t 20 -u "$shell_fd" first || { echo "halvo-webshell did not start" >&2; exit 1; }
[[ $first =~ ^webshell:\ (http://127\.0\.0\.1:[0-9]+)/\?key=([0-9a-f]{64})$ ]] || { echo "unexpected: $first" >&2; exit 1; }
origin=${BASH_REMATCH[1]}
key=${BASH_REMATCH[2]}

bridge() {
  curl -s --fail -H "X-Halvo-Key: $key" -H "Content-Type: application/json" --data-binary "$1" "$origin/_halvo/ipc"
}
login=$(bridge '{"method":"Login","args":["staff@halvo.test","staff-password","",false]}')
grep -q '"success":true' <<<"$login" || { echo "sign-in failed: $login" >&2; exit 1; }
# The anchor uses a token of its own, from the service directly.
token=$(curl -s --fail --cacert "$ca" -H "Content-Type: application/json" \
  --data-binary '{"email":"staff@halvo.test","password":"staff-password"}' "$service/api/launcher/login" |
  sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
[[ -n $token ]] || { echo "no token for the anchor" >&2; exit 1; }

read -r reply_bytes entries < <("$tool" fault "$bytes" "$work/fault.json")
queue_fault() {
  curl -s --fail --cacert "$ca" -H "Content-Type: application/json" --data-binary @"$work/fault.json" \
    "$service/_dev/faults" >/dev/null
}
call='{"method":"CacheListItems","args":["",1,500]}'

source "$(dirname "$0")/../compare.sh"

shell_cpu_ms() { awk '{print ($14 + $15) * 10}' "/proc/$shell_pid/stat"; }  # clock ticks of 10 ms
launcher_cpu=()

# run_one KIND -> "WALL_MS CPU_MS"
run_one() {
  local kind=$1 real user sys before after
  queue_fault
  if [[ $kind == anchor ]]; then
    { time {
      curl -s --fail --cacert "$ca" -H "Authorization: Bearer $token" "$service/api/launcher/admin/cache/items?page=1&per=500" |
        "$tool" parse >"$work/count"
    }; } 2>"$work/time" || { echo "anchor failed" >&2; exit 1; }
  else
    before=$(shell_cpu_ms)
    { time { bridge "$call" | "$tool" parse result >"$work/count"; }; } 2>"$work/time" ||
      { echo "launcher failed" >&2; exit 1; }
    after=$(shell_cpu_ms)
    echo "$((after - before))" >>"$work/shell_cpu"
  fi
  [[ $(cat "$work/count") -eq $entries ]] || { echo "$kind: $(cat "$work/count") entries, not $entries" >&2; exit 1; }
  read -r real user sys <"$work/time"
  echo "$(ms "$real") $(($(ms "$user") + $(ms "$sys")))"
}

echo "a list reply of $reply_bytes bytes ($entries entries); warm-up run of each (not counted)…"
compare_runs "$runs"
shell_cpu=$(tail -n "$runs" "$work/shell_cpu" | median)
printf 'staff list of %d bytes (median of %d): anchor %.1f ms, launcher %.1f ms, ratio %.2f (target <= 1.15)\n' \
  "$reply_bytes" "$runs" "$a_wall" "$l_wall" "$(bc -l <<<"$l_wall / $a_wall")"
print_cpu_ratio "$runs"
printf 'halvo-webshell CPU per call (median, 10 ms ticks): %d ms\n' "$shell_cpu"
