#!/usr/bin/env bash
# What the launcher's start-up costs before its page does anything: the
# start-up benchmark (run.sh) of the launcher showing reduced pages, next to
# the full page, each against the anchor in the same run.
#
#   bench/startup/floors.sh [BUILD_DIR] [RUNS]      (defaults: build, 5)
#
# The pages (see reduced_pages.mjs): "bare" (the launcher's program with an
# empty page: its own libraries and start-up), "styles" (the page's style
# sheets and fonts), "signin" (the sign-in pane on screen, no page script) and
# "full" (the launcher as it is). A build with test hooks reads a reduced page
# from the folder in HALVO_TEST_FRONTEND_DIR. Not a pass/fail test.
set -euo pipefail

here=$(dirname "$(realpath "$0")")
build=${1:-build}
runs=${2:-5}
pages=$(mktemp -d /tmp/halvo-bench-floors.XXXXXX)
trap 'rm -rf "$pages"' EXIT
node "$here/reduced_pages.mjs" "$pages"

rows=()
for page in bare styles signin full; do
  echo "== $page"
  if [[ $page == full ]]; then
    summary=$(env -u HALVO_TEST_FRONTEND_DIR "$here/run.sh" "$build" "$runs")
  else
    summary=$(HALVO_TEST_FRONTEND_DIR="$pages/$page" "$here/run.sh" "$build" "$runs")
  fi
  grep -E '^first bridge reply|^  (kind|main|web|all) ' <<<"$summary"
  # "  all  ANCHOR LAUNCHER RATIO" and "  main ..." / "  web ..."
  read -r _ a_all l_all r_all < <(grep -E '^  all ' <<<"$summary")
  read -r _ _ l_main _ < <(grep -E '^  main ' <<<"$summary")
  read -r _ _ l_web _ < <(grep -E '^  web ' <<<"$summary")
  time_ratio=$(sed -nE 's/^first bridge reply.*ratio ([0-9.]+).*/\1/p' <<<"$summary")
  rows+=("$(printf '  %-7s %9s %9s %7s %7s %8s %8s' "$page" "$a_all" "$l_all" "$r_all" "$time_ratio" "$l_main" "$l_web")")
done

echo
echo "PSS of all processes and first bridge reply, launcher against the anchor (median of $runs each, MiB):"
printf '  %-7s %9s %9s %7s %7s %8s %8s\n' page anchor launcher ratio time main web
printf '%s\n' "${rows[@]}"
