# Shared by the repack and cache-download benchmarks: starts halvo-devservice
# and halvo-webshell on free loopback ports in a work folder of their own,
# signs the shell in as the staff seed account and takes a token of the
# service's own for the anchor. Source it with `build` set; it sets work,
# service, web, origin, key, shell_pid, token and the functions bridge,
# devctl, shell_cpu_ms, reset_peak and peak_kib.
devservice="$build/bin/halvo-devservice"
webshell="$build/bin/halvo-webshell"
ca="$build/devservice/certs/ca.pem"
for exe in "$devservice" "$webshell"; do
  [[ -x $exe ]] || { echo "missing $exe (build it first)" >&2; exit 1; }
done
[[ -r $ca ]] || { echo "missing $ca (configure the build first)" >&2; exit 1; }
command -v curl >/dev/null || { echo "missing curl" >&2; exit 1; }

work=$(mktemp -d /var/tmp/halvo-bench-repack.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {dev_fd}< <(exec "$devservice" --port 0 --web-port 0 2>"$work/devservice.err")
pids+=($!)
read -r -t 20 -u "$dev_fd" line1 && read -r -t 20 -u "$dev_fd" line2 || { echo "the dev service did not start" >&2; exit 1; }
service=$(printf '%s\n%s\n' "$line1" "$line2" | sed -n 's/^service: //p')
web=$(printf '%s\n%s\n' "$line1" "$line2" | sed -n 's/^web: //p')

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
shell_test() {
  curl -s --fail -H "X-Halvo-Key: $key" --data-binary "$2" "$origin/_halvo/test/$1" >/dev/null
}
devctl() {
  curl -s --fail --cacert "$ca" -X "$1" ${3:+--data-binary "$3"} "$service$2"
}
login=$(bridge '{"method":"Login","args":["staff@halvo.test","staff-password","",false]}')
grep -q '"success":true' <<<"$login" || { echo "sign-in failed: $login" >&2; exit 1; }
token=$(curl -s --fail --cacert "$ca" -H "Content-Type: application/json" \
  --data-binary '{"email":"staff@halvo.test","password":"staff-password"}' "$service/api/launcher/login" |
  sed -n 's/.*"token":"\([0-9a-f]*\)".*/\1/p')
[[ -n $token ]] || { echo "no token for the anchor" >&2; exit 1; }

shell_cpu_ms() { awk '{print ($14 + $15) * 10}' "/proc/$shell_pid/stat"; }
# The shell's peak resident size is reset before a run and read after it.
reset_peak() { echo 5 >"/proc/$shell_pid/clear_refs"; }
peak_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$shell_pid/status"; }
rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$shell_pid/status"; }

source "$(dirname "${BASH_SOURCE[0]}")/../compare.sh"
