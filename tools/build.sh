#!/usr/bin/env bash
# Configures and builds one flavour of the launcher.
#   tools/build.sh            the default build in build/ (what ./run uses)
#   tools/build.sh asan       unit tests under AddressSanitizer + UBSan in build-asan/
#   tools/build.sh fuzz       libFuzzer targets (clang) in build-fuzz/
# Warnings are errors (one setting for every caller, so ./run and ./test
# share the build without reconfiguring it).
set -euo pipefail
cd "$(dirname "$0")/.."

flavour=${1:-default}
# Clones in other folders (CI) share the compiler cache: paths under the
# project are hashed relative to it.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
werror=ON
jobs=$(nproc)

case "$flavour" in
  default)
    dir=build
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_WERROR=$werror >/dev/null
    ninja -C "$dir" -j"$jobs"
    ;;
  asan)
    dir=build-asan
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DHALVO_SANITIZE=ON -DHALVO_BUILD_GUI=OFF \
      -DHALVO_WERROR=$werror >/dev/null
    ninja -C "$dir" -j"$jobs"
    ;;
  fuzz)
    dir=build-fuzz
    CC=clang-16 CXX=clang++-16 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALVO_FUZZ=ON \
      -DHALVO_BUILD_GUI=OFF >/dev/null
    ninja -C "$dir" -j"$jobs" $(ninja -C "$dir" -t targets all | grep -o '^fuzz_[a-z_]*' | sort -u)
    ;;
  *)
    echo "usage: tools/build.sh [default|asan|fuzz]" >&2
    exit 2
    ;;
esac
