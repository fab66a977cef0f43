#!/usr/bin/env bash
# Extraction benchmark: unzipTo of the Java runtime archive against
# `unzip -q` of the same archive.
#
#   bench/extract/run.sh [BUILD_DIR] [RUNS]      (defaults: build, 7)
#
# The archive is the dev service's BUILD_DIR/devservice/runtimes/jre-linux-x64.zip;
# when the build has not made it, one is made here the same way (a jlink
# image of java.base, java.desktop and java.logging, zipped with `zip -qr`).
# Each run extracts it into an empty folder, in turn with:
#
#   anchor    unzip -q ARCHIVE -d DIR
#   launcher  halvo-bench-extract ARCHIVE DIR (unzipTo, with a sink)
#
# Both are timed as whole processes, from exec to exit, in wall and CPU
# (user + system) time; the folders are removed between runs (not timed). It
# prints every run, the medians and the ratios launcher/anchor. Not a
# pass/fail test.
set -euo pipefail

build=$(realpath "${1:-build}")
runs=${2:-7}
driver="$build/bench/extract/halvo-bench-extract"
[[ -x $driver ]] || { echo "missing $driver (build it first)" >&2; exit 1; }
command -v unzip >/dev/null || { echo "missing unzip" >&2; exit 1; }

work=$(mktemp -d /var/tmp/halvo-bench-extract.XXXXXX)
trap 'rm -rf "$work"' EXIT

archive="$build/devservice/runtimes/jre-linux-x64.zip"
if [[ ! -s $archive ]]; then
  for tool in jlink zip; do
    command -v "$tool" >/dev/null || { echo "no $archive, and no $tool to make one" >&2; exit 1; }
  done
  echo "no $archive; making one with jlink…"
  jlink --add-modules java.base,java.desktop,java.logging --no-header-files --no-man-pages \
    --output "$work/image/jdk-17-jre"
  (cd "$work/image" && zip -qr "$work/jre-linux-x64.zip" jdk-17-jre)
  rm -rf "$work/image"
  archive="$work/jre-linux-x64.zip"
fi

source "$(dirname "$0")/../compare.sh"

# run_one KIND -> "WALL_MS CPU_MS" (CPU: user + system time of the process)
run_one() {
  local kind=$1 out="$work/$1" real user sys
  rm -rf "$out"
  if [[ $kind == anchor ]]; then
    { time unzip -q "$archive" -d "$out" 2>"$work/err"; } 2>"$work/time" || { cat "$work/err" >&2; exit 1; }
  else
    { time "$driver" "$archive" "$out" >/dev/null 2>"$work/err"; } 2>"$work/time" || { cat "$work/err" >&2; exit 1; }
  fi
  read -r real user sys <"$work/time"
  rm -rf "$out"
  echo "$(ms "$real") $(($(ms "$user") + $(ms "$sys")))"
}

read -r entries bytes < <(unzip -Z -t "$archive" | awk '{print $1, $3}')
printf '%s: %.1f MiB, %s entries, %.1f MiB unpacked; warm-up run of each (not counted)…\n' \
  "$archive" "$(bc -l <<<"$(stat -c %s "$archive") / 1048576")" "$entries" "$(bc -l <<<"$bytes / 1048576")"
compare_runs "$runs"
printf 'extract (median of %d): anchor %.3f s, launcher %.3f s, ratio %.2f (target <= 0.60)\n' \
  "$runs" "$(bc -l <<<"$a_wall / 1000")" "$(bc -l <<<"$l_wall / 1000")" "$(bc -l <<<"$l_wall / $a_wall")"
print_cpu_ratio "$runs"
