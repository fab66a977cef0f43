#!/usr/bin/env bash
# Cuts a launcher release: the Debian package and the signed self-update,
# ready to upload.
#
#   tools/release.sh VERSION --service-host HOST --web-host HOST \
#       (--runtime-archive FILE | --runtime-size N --runtime-sha256 HEX) \
#       [--key DIR] [--trust DIR [--trust DIR]] [--out DIR] [--build-dir DIR] [--source-revision REV] \
#       [--released-at RFC3339] [--extra-ca FILE]
#
# The release key never comes from the repository. It is either a key folder
# (--key DIR or $HALVO_RELEASE_KEY_DIR: signing-key.pem, key-id, public-key as
# `halvo-release-signer keygen` makes them) or the environment:
# $HALVO_RELEASE_SIGNING_KEY (the PKCS#8 PEM text) with $HALVO_RELEASE_KEY_ID,
# put in a private temporary folder for the run and removed after it.
#
# The build trusts that key, or the one or two keys named with --trust (key
# folders; only their key-id and public-key are read), and the runtime
# archive pins, and talks to the two hosts; --extra-ca adds a CA besides the
# system's (only for a test service). A release whose build would not trust
# the key it is signed with is refused before it is built: launchers that
# installed it could never update again. Rotating keys (README.md):
# --trust the current and the next key, then sign with the next one and
# trust both, then trust the next one alone.
#
# Written to --out (default: release-VERSION/):
#
#   halvo-launcher_VERSION_ARCH.deb
#   launcher-releases/VERSION/Halvo-Veverovo-Diro.exe                the executable the package installs
#   launcher-releases/VERSION/Halvo-Veverovo-Diro.exe.release.json   its signed manifest
#   launcher-releases/VERSION/Halvo-Veverovo-Diro.exe.release.json.ed25519
#
# launcher-releases/ goes to the service host's root as it is; the launcher
# API then announces VERSION with the executable's size and SHA-256 (printed
# at the end).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

usage() {
  sed -n '4,8p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
die() {
  echo "release: $*" >&2
  exit 1
}

(($#)) || usage
version=$1
shift
[[ $version =~ ^[0-9]+\.[0-9]+$ ]] || die "the version must be MAJOR.MINOR (like 3.11), not \"$version\""
service_host= web_host= runtime_archive= runtime_size= runtime_sha256= key_dir=${HALVO_RELEASE_KEY_DIR:-}
out= build= revision= released_at= extra_ca=
trust=()
while (($#)); do
  (($# >= 2)) || usage
  case "$1" in
    --service-host) service_host=$2 ;;
    --web-host) web_host=$2 ;;
    --runtime-archive) runtime_archive=$2 ;;
    --runtime-size) runtime_size=$2 ;;
    --runtime-sha256) runtime_sha256=$2 ;;
    --key) key_dir=$2 ;;
    --trust) trust+=("$2") ;;
    --out) out=$2 ;;
    --build-dir) build=$2 ;;
    --source-revision) revision=$2 ;;
    --released-at) released_at=$2 ;;
    --extra-ca) extra_ca=$2 ;;
    *) usage ;;
  esac
  shift 2
done
[ -n "$service_host" ] && [ -n "$web_host" ] || die "--service-host and --web-host are required"
out=${out:-release-$version}
build=${build:-build-release}

if [ -n "$runtime_archive" ]; then
  [ -f "$runtime_archive" ] || die "no runtime archive at $runtime_archive"
  runtime_size=$(stat -c %s "$runtime_archive")
  runtime_sha256=$(sha256sum "$runtime_archive" | cut -c1-64)
fi
[[ $runtime_size =~ ^[1-9][0-9]*$ && $runtime_sha256 =~ ^[0-9a-f]{64}$ ]] ||
  die "the runtime archive's pins are needed: --runtime-archive FILE, or --runtime-size and --runtime-sha256"

# The key: a folder, or the environment's PEM in a private folder.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
if [ -z "$key_dir" ]; then
  [ -n "${HALVO_RELEASE_SIGNING_KEY:-}" ] && [ -n "${HALVO_RELEASE_KEY_ID:-}" ] ||
    die "no release key: pass --key DIR, or set HALVO_RELEASE_KEY_DIR, or HALVO_RELEASE_SIGNING_KEY and HALVO_RELEASE_KEY_ID"
  key_dir=$tmp/key
  (umask 077 && mkdir "$key_dir" && printf '%s\n' "$HALVO_RELEASE_SIGNING_KEY" >"$key_dir/signing-key.pem")
  printf '%s\n' "$HALVO_RELEASE_KEY_ID" >"$key_dir/key-id"
  openssl pkey -in "$key_dir/signing-key.pem" -pubout -outform DER | tail -c 32 | openssl base64 -A >"$key_dir/public-key"
  echo >>"$key_dir/public-key"
fi
for file in signing-key.pem key-id public-key; do
  [ -s "$key_dir/$file" ] || die "the key folder $key_dir has no $file"
done
if git -C "$repo" ls-files --error-unmatch "$(realpath "$key_dir/signing-key.pem")" >/dev/null 2>&1; then
  die "$key_dir/signing-key.pem is tracked by git: a release key never lives in the repository"
fi
key_id=$(head -n1 "$key_dir/key-id")
# The signing key's public half, from the private key itself: what every
# launcher that installs this release must trust.
signing_public_key=$(openssl pkey -in "$key_dir/signing-key.pem" -pubout -outform DER | tail -c 32 | openssl base64 -A)

# The keys the build trusts: the signing key's folder, or the --trust folders.
((${#trust[@]})) || trust=("$key_dir")
((${#trust[@]} <= 2)) || die "a build trusts one or two release keys, not ${#trust[@]}"
trusted_ids=() trusted_keys=()
for dir in "${trust[@]}"; do
  [ -s "$dir/key-id" ] && [ -s "$dir/public-key" ] || die "the key folder $dir has no key-id and public-key"
  trusted_ids+=("$(head -n1 "$dir/key-id")")
  trusted_keys+=("$(head -n1 "$dir/public-key")")
done

# What the release is built from: the commit, and its time for every date
# the package carries (the same commit gives the same package).
if [ -z "$revision" ]; then
  revision=$(git -C "$repo" rev-parse HEAD)
  if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
    echo "release: warning: the working tree has changes that are not in $revision" >&2
  fi
fi
[[ $revision =~ ^[0-9a-f]{40}$ ]] || die "the source revision must be 40 hex digits, not \"$revision\""
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$repo" log -1 --format=%ct "$revision" 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

echo "release: building $version for https://$service_host with key $key_id"
settings=(
  -DHALVO_RELEASE_VERSION="$version"
  -DHALVO_SERVICE_HOST="$service_host"
  -DHALVO_WEB_HOST="$web_host"
  -DHALVO_RELEASE_KEY_ID="${trusted_ids[0]}"
  -DHALVO_RELEASE_PUBLIC_KEY="${trusted_keys[0]}"
  -DHALVO_RELEASE_NEXT_KEY_ID="${trusted_ids[1]:-}"
  -DHALVO_RELEASE_NEXT_PUBLIC_KEY="${trusted_keys[1]:-}"
  -DHALVO_RUNTIME_ARCHIVE_SIZE="$runtime_size"
  -DHALVO_RUNTIME_ARCHIVE_SHA256="$runtime_sha256"
  -DHALVO_EXTRA_CA_FILE="$extra_ca"
)
# Never a dead end: the keys the configured build compiles in (its generated
# list, the same settings as its key source) must hold the signing key, ID
# and public key, before anything is built.
cmake --preset release -B "$build" -DHALVO_PACKAGE=ON "${settings[@]}" >/dev/null
trusted_list=$build/generated/halvo/trusted-release-keys
if ! grep -qxF "$key_id $signing_public_key" "$trusted_list"; then
  die "the build would trust $(cut -d' ' -f1 "$trusted_list" | paste -sd' ' -) but its updates are signed with" \
    "$key_id: launchers that installed it could never update again (--trust the signing key too)"
fi
echo "release: the build trusts $(cut -d' ' -f1 "$trusted_list" | paste -sd' ' -)"

mkdir -p "$out"
deb=$(tools/package.sh --build-dir "$build" --out "$out" "${settings[@]}" | tail -n1)
CCACHE_BASEDIR="$repo" CCACHE_NOHASHDIR=1 ninja -C "$build" halvo-release-signer >/dev/null

# The self-update artifact is the executable the package installs.
release_dir=$out/launcher-releases/$version
rm -rf "$release_dir"
mkdir -p "$release_dir"
dpkg-deb -x "$deb" "$tmp/root"
install -m 0755 "$tmp/root/usr/games/halvo-launcher" "$release_dir/Halvo-Veverovo-Diro.exe"
sign=("$build/bin/halvo-release-signer" sign-launcher --key "$key_dir" --out "$release_dir"
  --executable "$release_dir/Halvo-Veverovo-Diro.exe" --version "$version"
  --base-url "https://$service_host" --source-revision "$revision" --trusted-keys "$trusted_list")
[ -n "$released_at" ] && sign+=(--released-at "$released_at")
"${sign[@]}"

echo "release: $version ready in $out"
echo "  package:  $deb"
echo "  upload:   $out/launcher-releases/ to https://$service_host/launcher-releases/"
echo "  announce: version $version, size $(stat -c %s "$release_dir/Halvo-Veverovo-Diro.exe")," \
  "sha256 $(sha256sum "$release_dir/Halvo-Veverovo-Diro.exe" | cut -c1-64)"
