#!/usr/bin/env bash
# Raw sprite import benchmark: a folder of 2000 PNG files, 512 MiB in all
# (sparse files in /var/tmp, removed afterwards), imported through the whole
# path the page uses, against curl posting the same batches to the dev
# service.
#
#   bench/repack/run.sh [BUILD_DIR] [RUNS]      (defaults: build, 3)
#
# Each run, in turn:
#   anchor    curl posts begin-import, the prepared batch bodies (made once
#             beforehand by the launcher's batch rule, not timed) and
#             finish-import, one connection per request as curl does;
#   launcher  one bridge call of HalvoImportRawSpriteFolder with the folder
#             dialog scripted to the folder (the walk, reading every file,
#             Base64, the batches over the pooled TLS connection).
# Printed: every run, the medians, the ratio launcher/anchor (target 1.2),
# and the launcher's peak resident size above its idle size during the
# import (target: at most two batches, about 48 MiB, plus the file being
# read). Not a pass/fail test.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-3}
source "$(dirname "$0")/start.sh"
source "$(dirname "$0")/../lib.sh"

folder="$work/raw"
mkdir -p "$folder"
files=2000
size=$((536870912 / files))
for i in $(seq -w 1 $files); do truncate -s "$size" "$folder/sprite_$i.png"; done
echo "a folder of $files files of $size bytes ($((files * size)) bytes)"

# The batches the launcher makes: at most 500 files and 24 MiB counted as
# Base64 length + path length + 64 per file.
python3 - "$folder" "$work/batches" <<'PY'
import base64, json, os, sys
folder, out = sys.argv[1], sys.argv[2]
os.makedirs(out)
batch, counted, n = [], 0, 0
def flush():
    global batch, counted, n
    if not batch: return
    with open(f"{out}/{n:04}.json", "w") as f:
        f.write('{"id":"IMPORT_ID","files":[' + ",".join(batch) + "]}")
    batch, counted, n = [], 0, n + 1
for name in sorted(os.listdir(folder)):
    data = base64.b64encode(open(os.path.join(folder, name), "rb").read()).decode()
    if len(batch) >= 500 or len(data) + counted > 24 * 1024 * 1024: flush()
    batch.append(json.dumps({"path": name, "data": data}, separators=(",", ":")))
    counted += len(data) + len(name) + 64
flush()
PY
echo "$(ls "$work/batches" | wc -l) batches prepared"

post() {
  curl -s --fail --cacert "$ca" -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
    -H "Accept: application/json" --data-binary "$2" "$service/api/launcher/admin/cache/sprite-groups/repack/$1"
}
anchor_import() {
  local id batch
  id=$(post begin-import '{}' | sed -n 's/.*"id":"\([0-9a-f]*\)".*/\1/p')
  for batch in "$work/batches"/*.json; do
    sed "s/IMPORT_ID/$id/" "$batch" | post import-files @- >/dev/null
  done
  post finish-import "{\"id\":\"$id\",\"files\":$files}" >/dev/null
}

idle=$(rss_kib)
peaks=()
run_one() {
  local kind=$1 real user sys
  if [[ $kind == anchor ]]; then
    { time anchor_import; } 2>"$work/time" || { echo "anchor failed" >&2; exit 1; }
  else
    shell_test answers "{\"chooseFolder\":[\"$folder\"]}"
    reset_peak
    { time bridge '{"method":"HalvoImportRawSpriteFolder","args":[]}' >"$work/reply"; } 2>"$work/time" ||
      { echo "launcher failed" >&2; exit 1; }
    grep -q "\"files\":$files" "$work/reply" || { echo "launcher: $(head -c 300 "$work/reply")" >&2; exit 1; }
    echo "$(peak_kib)" >>"$work/peaks"
  fi
  read -r real user sys <"$work/time"
  echo "$(ms "$real") $(($(ms "$user") + $(ms "$sys")))"
}

echo "warm-up run of each (not counted)…"
compare_runs "$runs"
printf 'raw import of 512 MiB in %d files (median of %d): anchor %.2f s, launcher %.2f s, ratio %.2f (target <= 1.20)\n' \
  "$files" "$runs" "$(bc -l <<<"$a_wall / 1000")" "$(bc -l <<<"$l_wall / 1000")" "$(bc -l <<<"$l_wall / $a_wall")"
print_peak_rss "$runs" "$idle" "$work/peaks" "$(printf 'target <= ~48 MiB + one file of %.2f MiB' "$(bc -l <<<"$size / 1048576")")"
