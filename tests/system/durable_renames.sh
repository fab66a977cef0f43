#!/usr/bin/env bash
# Every rename on the install path is made durable: traced with strace while
# the client and runtime install tests run, each successful rename must be
# followed, in the same thread, by an fsync of a descriptor opened on the
# destination's folder. Usage: durable_renames.sh UNIT_RELEASE_BINARY
set -euo pipefail
binary=$1
if ! command -v strace >/dev/null; then
  echo "strace is not installed: skipped"
  exit 0
fi
trace=$(mktemp)
trap 'rm -f "$trace"' EXIT
# The leak checker cannot run under ptrace; the sanitizer builds' other
# checks stay on.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -qq -o "$trace" -e trace=rename,renameat,renameat2,openat,fsync \
  "$binary" --gtest_filter='ClientInstall.*:Runtime.*:-*RollbackThatCannotBeRebuilt*' >/dev/null

awk '
  # pid, then the call; strace -f writes "PID call(args) = result".
  function dirname(path) { sub(/\/[^\/]*$/, "", path); return path }
  {
    pid = $1
    line = $0
    # Only moves inside the install root (Halvo) count: the fixtures of the
    # tests build their own files elsewhere.
    if (line ~ / rename(at2?)?\(/ && line ~ /= 0$/ && line ~ /\/Halvo\//) {
      if (pid in pending) { print "not flushed: " pending[pid]; bad++ }
      n = split(line, quoted, "\"")
      to = quoted[n - 1]
      pending[pid] = line
      want[pid] = dirname(to)
      renames++
      next
    }
    if ((pid in pending) && line ~ /openat\(/ && line ~ /O_DIRECTORY/) {
      split(line, quoted, "\"")
      if (quoted[2] == want[pid]) { match(line, /= [0-9]+$/); dirfd[pid] = substr(line, RSTART + 2) }
      next
    }
    if ((pid in pending) && line ~ /fsync\(/) {
      match(line, /fsync\([0-9]+/)
      if (substr(line, RSTART + 6, RLENGTH - 6) == dirfd[pid]) { delete pending[pid]; delete dirfd[pid] }
    }
  }
  END {
    for (pid in pending) { print "not flushed: " pending[pid]; bad++ }
    printf "%d renames traced, %d not flushed\n", renames, bad
    if (renames == 0 || bad > 0) exit 1
  }
' "$trace"
