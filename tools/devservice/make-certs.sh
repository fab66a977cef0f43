#!/bin/sh
# Makes the TLS material of the dev service in OUTDIR, with the openssl CLI:
#
#   ca.pem, ca.key                      the dev CA the launcher's dev build trusts
#   server.pem, server.key              a server certificate signed by it for
#                                       IP 127.0.0.1 and DNS localhost
#   untrusted-ca.pem, untrusted-ca.key  a second CA that nothing trusts
#   untrusted-server.pem/.key           a server certificate signed by that one,
#                                       for tests of a certificate the launcher
#                                       must refuse
#
# Existing files are kept while they stay valid for another week, so a
# reconfigure never changes the CA the launcher was built against. Keys are
# readable by the owner only.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: make-certs.sh OUTDIR" >&2
    exit 2
fi
out=$1
mkdir -p "$out"
umask 077

valid_for_a_week() {
    [ -s "$1" ] && openssl x509 -in "$1" -noout -checkend 604800 >/dev/null 2>&1
}

# make_ca NAME SUBJECT
make_ca() {
    openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$out/$1.key" -out "$out/$1.pem" -days 3650 -subj "$2" \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "subjectKeyIdentifier=hash" 2>/dev/null
}

# make_server CA_NAME SERVER_NAME SUBJECT
make_server() {
    ext="$out/$2.ext"
    cat >"$ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$out/$2.key" -out "$out/$2.csr" -subj "$3" 2>/dev/null
    # Browsers refuse server certificates valid for more than 398 days.
    openssl x509 -req -in "$out/$2.csr" -CA "$out/$1.pem" -CAkey "$out/$1.key" \
        -CAcreateserial -out "$out/$2.pem" -days 397 -extfile "$ext" 2>/dev/null
    rm -f "$out/$2.csr" "$ext" "$out/$1.srl"
}

made=""
if ! valid_for_a_week "$out/ca.pem"; then
    make_ca ca "/O=Halvo development/CN=Halvo dev CA"
    rm -f "$out/server.pem"
    made="$made ca"
fi
if ! valid_for_a_week "$out/server.pem"; then
    make_server ca server "/O=Halvo development/CN=127.0.0.1"
    made="$made server"
fi
if ! valid_for_a_week "$out/untrusted-ca.pem"; then
    make_ca untrusted-ca "/O=Nobody trusts this/CN=Untrusted dev CA"
    rm -f "$out/untrusted-server.pem"
    made="$made untrusted-ca"
fi
if ! valid_for_a_week "$out/untrusted-server.pem"; then
    make_server untrusted-ca untrusted-server "/O=Nobody trusts this/CN=127.0.0.1"
    made="$made untrusted-server"
fi
# The certificates are public; only the keys stay private.
chmod 644 "$out"/*.pem
[ -n "$made" ] && echo "make-certs: made$made in $out"
exit 0
