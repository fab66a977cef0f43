#!/usr/bin/env bash
# How the staff tools' cost grows with the world: every paged list and
# search the staff views use, opening a record, the version history paged
# to its end, the server log tail and a raw sprite import, each measured
# through the whole path (bridge -> App -> the dev service) against a
# small-world and a large-world dev service in the same run.
#
#   bench/scale/run.sh [BUILD_DIR] [RUNS]        (defaults: build, 7)
#
# It starts `halvo-devservice --world small` and `--world large` on free
# loopback ports and one `halvo-webshell` against each, signs both in as
# the staff seed account and calls the bridge as the page does. Per
# operation it prints the median of RUNS calls on each world and the ratio
# large/small with its target (paged operations <= 1.2x). The raw import
# sends 5 000 and then 50 000 small sprites through the scripted folder
# dialog on the small world and prints the time per sprite and the peak
# RSS of halvo-webshell + halvo-devservice during each (imports linear with
# flat RSS). Not a pass/fail test.
set -euo pipefail
build=$(realpath "${1:-build}")
runs=${2:-7}
exec node "$(dirname "$0")/scale.mjs" "$build" "$runs"
