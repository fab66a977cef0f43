#!/usr/bin/env bash
# Installs every Debian and npm package the project needs. Safe to run again:
# when everything is present it only checks and returns within a second or two.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBS=(
  build-essential cmake ninja-build ccache pkg-config clang-16 libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libcurl4-openssl-dev libssl-dev libsecret-1-dev nlohmann-json3-dev libsimdjson-dev libre2-dev
  libzip-dev zlib1g-dev libfmt-dev libcpp-httplib-dev libgtest-dev libgmock-dev openssl
  bubblewrap xdg-dbus-proxy xvfb xauth weston dbus dbus-x11 at-spi2-core python3-gi gir1.2-atspi-2.0 imagemagick chromium zip unzip openjdk-17-jdk strace
  dpkg-dev fakeroot lintian desktop-file-utils appstream
)
# node and npm may come from another source than Debian (they conflict with
# Debian's npm package); only install Debian's when no node is present.
command -v node >/dev/null 2>&1 || DEBS+=(nodejs npm)

missing=()
for p in "${DEBS[@]}"; do
  # dpkg-query is fast; only packages not installed are handed to apt.
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages for the browser tests (Playwright drives Debian's Chromium)
# and the page's font files and three.js, which the build embeds, and esbuild,
# which bundles the page's modules (CMake stops without them).
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ ! -d node_modules/@fontsource/inter/files ] || [ ! -f node_modules/three/build/three.module.js ] || [ ! -f node_modules/esbuild/package.json ] || [ package-lock.json -nt node_modules/.package-lock.json ] || [ package.json -nt node_modules/.package-lock.json ]; then
    echo "setup: npm install"
    npm install --no-audit --no-fund --loglevel=error
  fi
fi
