#!/usr/bin/env bash
# Builds the launcher's Debian package with the release preset (no test
# hooks, warnings are errors) and checks it with lintian.
#
#   tools/package.sh [--build-dir DIR] [--out DIR] -DHALVO_SERVICE_HOST=HOST -DHALVO_WEB_HOST=HOST \
#       -DHALVO_RELEASE_KEY_ID=ID -DHALVO_RELEASE_PUBLIC_KEY=BASE64 \
#       -DHALVO_RUNTIME_ARCHIVE_SIZE=N -DHALVO_RUNTIME_ARCHIVE_SHA256=HEX [-DNAME=VALUE]...
#
# A second trusted key, while a key rotation is under way, is
# -DHALVO_RELEASE_NEXT_KEY_ID=ID -DHALVO_RELEASE_NEXT_PUBLIC_KEY=BASE64.
#
# The -D settings go to CMake as they are (a release passes its version as
# -DHALVO_RELEASE_VERSION; tools/release.sh passes all of them). The build
# folder defaults to build-release/, the package lands in --out (default: the
# build folder) and its path is the only line on standard output (progress
# and lintian's report go to standard error). Exit status is non-zero when
# the build fails or lintian reports an error.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-release
out=
settings=()
while (($#)); do
  case "$1" in
    --build-dir) build=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    -D*) settings+=("$1"); shift ;;
    *) echo "usage: tools/package.sh [--build-dir DIR] [--out DIR] [-DNAME=VALUE]..." >&2; exit 2 ;;
  esac
done
out=${out:-$build}

export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
cmake --preset release -B "$build" -DHALVO_PACKAGE=ON "${settings[@]}" >/dev/null
ninja -C "$build" -j"$(nproc)" halvo-launcher halvo_package_files >&2

mkdir -p "$out"
rm -f "$build"/halvo-launcher_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/halvo-launcher_*.deb)
if [ "$(realpath "$out")" != "$(realpath "$build")" ]; then
  cp "$deb" "$out/"
  deb=$out/$(basename "$deb")
fi

if command -v lintian >/dev/null 2>&1; then
  # Errors fail; what it notes below that is listed in README.md.
  lintian --fail-on error "$deb" >&2
else
  echo "package: lintian not installed; the package was not checked" >&2
fi
echo "$deb"
