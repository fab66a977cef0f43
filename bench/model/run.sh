#!/usr/bin/env bash
# Model benchmark: decoding and drawing a 20 000-triangle model.
#
#   bench/model/run.sh [ROUNDS] [FRAME_RUNS]     (defaults: 9, 7)
#
# 1. decode.mjs: parseModel of the model as a type 3 file against
#    JSON.parse of the same geometry as the service's ready mesh, in one
#    node process (ratio decode / JSON.parse; target at most 0.5).
# 2. first_frame.mjs: the 3D preview's first drawn frame of that model in
#    headless Chromium against a bare three.js scene drawing the same
#    triangles (ratio preview / bare; target at most 1.3). Skipped when
#    Chromium is missing.
#
# Needs node and the npm packages (tools/setup.sh); nothing is built. Not a
# pass/fail test: it prints every run, the medians and the ratios.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-9}
frame_runs=${2:-7}

echo "== parseModel against JSON.parse"
node bench/model/decode.mjs "$rounds"

echo
echo "== first drawn frame: preview against bare three.js"
if [[ -x ${CHROMIUM_PATH:-/usr/bin/chromium} ]]; then
  node bench/model/first_frame.mjs "$frame_runs"
else
  echo "skipped: no Chromium at ${CHROMIUM_PATH:-/usr/bin/chromium}"
fi
