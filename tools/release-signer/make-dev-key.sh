#!/bin/sh
# Makes the dev build's release signing key in OUTDIR with the openssl CLI,
# in the key-folder layout halvo-release-signer reads:
#
#   signing-key.pem   Ed25519 private key (PKCS#8 PEM), readable by the owner only
#   key-id            "halvo-release-" + YYYYMMDD + "-" + the first 12 hex digits
#                     of the SHA-256 of the raw 32-byte public key
#   public-key        standard Base64 of the raw 32-byte public key
#
# An existing key is kept, so a reconfigure never changes the key the
# launcher trusts; a missing key-id or public-key file is made again from it
# (dated by the key file). Prints a line only when it made something.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: make-dev-key.sh OUTDIR" >&2
    exit 2
fi
out=$1
key=$out/signing-key.pem
mkdir -p "$out"
umask 077

made=""
if [ ! -s "$key" ]; then
    openssl genpkey -algorithm ed25519 -out "$key.tmp"
    mv "$key.tmp" "$key"
    rm -f "$out/key-id" "$out/public-key"
    made=" signing-key"
fi
chmod 600 "$key"

# The raw public key is the last 32 bytes of its DER SubjectPublicKeyInfo.
raw_public_key() {
    openssl pkey -in "$key" -pubout -outform DER | tail -c 32
}

public_key=$(raw_public_key | openssl base64 -A)
if [ ! -s "$out/public-key" ] || [ "$(cat "$out/public-key")" != "$public_key" ]; then
    printf '%s\n' "$public_key" >"$out/public-key"
    made="$made public-key"
fi

fingerprint=$(raw_public_key | openssl dgst -sha256 -r | cut -c1-12)
if ! grep -Eq "^halvo-release-[0-9]{8}-$fingerprint\$" "$out/key-id" 2>/dev/null; then
    printf 'halvo-release-%s-%s\n' "$(date -u -r "$key" +%Y%m%d)" "$fingerprint" >"$out/key-id"
    made="$made key-id"
fi
# Only the private key is secret.
chmod 644 "$out/public-key" "$out/key-id"
[ -n "$made" ] && echo "make-dev-key: made$made in $out"
exit 0
