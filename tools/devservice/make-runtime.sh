#!/bin/sh
# Makes the Linux Java runtime archive the dev service publishes at
# "/runtimes/jre-linux-x64.zip": a jlink image of the machine's JDK with the
# modules a desktop game client uses, under one top folder named like a
# vendor's JRE ("jdk-17.0.15+6-jre"), zipped.
#
# The image is not compressed by jlink and carries its class-data-sharing
# archive, so the unpacked tree looks like a real runtime (about 150 MiB in
# some 100 files; the archive is about 50 MiB).
#
# An existing archive is kept: the launcher is built with its size and
# SHA-256. Prints a line only when it made the archive.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: make-runtime.sh ARCHIVE.zip" >&2
    exit 2
fi
out=$1
[ -s "$out" ] && exit 0

jlink=$(command -v jlink) || {
    echo "make-runtime: no jlink on PATH (install openjdk-17-jdk)" >&2
    exit 1
}
command -v zip >/dev/null || {
    echo "make-runtime: no zip on PATH" >&2
    exit 1
}
java_home=$(dirname "$(dirname "$(readlink -f "$jlink")")")
# "17.0.15+6-Debian-1deb12u1" -> "17.0.15+6"
version=$(sed -n 's/^JAVA_RUNTIME_VERSION="\([^"-]*\).*/\1/p' "$java_home/release")
[ -n "$version" ] || version=$(sed -n 's/^JAVA_VERSION="\([^"]*\)"/\1/p' "$java_home/release")
top="jdk-$version-jre"

# java.se is java.base, java.desktop, java.logging and the rest of the SE
# API; the jdk.* modules are the ones a vendor JRE adds that clients rely on
# (TLS with EC keys, charsets, locales, Unsafe, zip file systems, JFR).
modules=java.se,jdk.unsupported,jdk.unsupported.desktop,jdk.crypto.ec,jdk.crypto.cryptoki,jdk.charsets
modules=$modules,jdk.localedata,jdk.zipfs,jdk.net,jdk.jfr,jdk.management,jdk.httpserver,jdk.accessibility
modules=$modules,jdk.security.auth,jdk.security.jgss,jdk.naming.dns,jdk.xml.dom,jdk.jsobject

dir=$(dirname "$out")
mkdir -p "$dir"
work=$(mktemp -d "$dir/.runtime.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$jlink" --add-modules "$modules" --no-header-files --no-man-pages --compress=0 \
    --generate-cds-archive --output "$work/$top" >/dev/null
(cd "$work" && zip -qrX runtime.zip "$top")
mv "$work/runtime.zip" "$out"
echo "make-runtime: made $out ($top)"
