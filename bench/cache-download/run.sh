#!/usr/bin/env bash
# Verified cache build download benchmark: a build of 1 GiB (made by the
# dev service on demand from its id, streamed) saved through the whole path
# the page uses, against `curl -o` and `openssl dgst -sha256` of the same
# build.
#
#   bench/cache-download/run.sh [BUILD_DIR] [RUNS]      (defaults: build, 3)
#
# Each run, in turn:
#   anchor    curl -o FILE SERVICE/.../repack/ID/download; openssl dgst -sha256 FILE
#   launcher  one bridge call of HalvoSaveCacheRepack with the save dialog
#             scripted (the status check, the download streamed to a
#             temporary file while hashed, the rename)
# Printed: every run, the medians, the ratio launcher/anchor (target 1.1)
# and the launcher's peak resident size during the download beside its
# idle size (it must stay flat). Not a pass/fail test.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-3}
bytes=${HALVO_BENCH_BUILD_BYTES:-1073741824}
source "$(dirname "$0")/../repack/start.sh"
source "$(dirname "$0")/../lib.sh"

devctl POST /_dev/staff/repack "{\"bytes\":$bytes}" >/dev/null
id=$(bridge '{"method":"HalvoCacheRepackAction","args":["start","","{}"]}' | sed -n 's/.*"id":"\([0-9a-f]*\)".*/\1/p')
for _ in 1 2 3 4; do
  status=$(bridge "{\"method\":\"HalvoCacheRepackAction\",\"args\":[\"status\",\"$id\",\"{}\"]}")
  grep -q '"status":"complete"' <<<"$status" && break
done
grep -q '"verified":true' <<<"$status" || { echo "the build did not complete: $status" >&2; exit 1; }
sha=$(sed -n 's/.*"sha256":"\([0-9a-f]*\)".*/\1/p' <<<"$status")
echo "build $id: $bytes bytes, sha256 $sha"

target="$work/out/cache.zip"
mkdir -p "$work/out"
idle=$(rss_kib)
run_one() {
  local kind=$1 real user sys
  rm -f "$target"
  if [[ $kind == anchor ]]; then
    { time {
      curl -s --fail --cacert "$ca" -H "Authorization: Bearer $token" -o "$target" \
        "$service/api/launcher/admin/cache/sprite-groups/repack/$id/download"
      openssl dgst -sha256 "$target" >"$work/digest"
    }; } 2>"$work/time" || { echo "anchor failed" >&2; exit 1; }
    grep -q "$sha" "$work/digest" || { echo "anchor: digest differs" >&2; exit 1; }
  else
    shell_test answers "{\"saveFile\":[\"$target\"]}"
    reset_peak
    { time bridge "{\"method\":\"HalvoSaveCacheRepack\",\"args\":[\"$id\"]}" >"$work/reply"; } 2>"$work/time" ||
      { echo "launcher failed" >&2; exit 1; }
    grep -q "\"result\":\"$target\"" "$work/reply" || { echo "launcher: $(head -c 300 "$work/reply")" >&2; exit 1; }
    echo "$(peak_kib)" >>"$work/peaks"
  fi
  read -r real user sys <"$work/time"
  echo "$(ms "$real") $(($(ms "$user") + $(ms "$sys")))"
}

echo "warm-up run of each (not counted)…"
compare_runs "$runs"
printf 'verified download of %d bytes (median of %d): anchor %.2f s, launcher %.2f s, ratio %.2f (target <= 1.10)\n' \
  "$bytes" "$runs" "$(bc -l <<<"$a_wall / 1000")" "$(bc -l <<<"$l_wall / 1000")" "$(bc -l <<<"$l_wall / $a_wall")"
print_peak_rss "$runs" "$idle" "$work/peaks" "target: flat"
