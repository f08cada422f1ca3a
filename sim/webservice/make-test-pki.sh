#!/usr/bin/env bash
# Makes the test certificates of the local web service in the folder given: a test CA (ca.pem),
# a server certificate for localhost and 127.0.0.1 signed by it (server.pem, server.key), one
# signed by another CA (other-ca.pem, other-ca.key) and one for another name (other-name.pem,
# other-name.key).
set -euo pipefail
out=${1:?usage: make-test-pki.sh <folder>}
mkdir -p "$out"
cd "$out"
days=3650

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

ca() { # name subject
    key "$1.key"
    openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days $days -sha256 \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -out "$1.pem"
}

server() { # name ca subjectAltName
    key "$1.key"
    openssl req -new -key "$1.key" -subj "/CN=${3%%,*}" -out "$1.csr"
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$4" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days $days -sha256 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.csr" "$1.ext"
}

ca ca "Kx Test CA"
ca stranger-ca "Kx Stranger CA"
server server ca localhost "DNS:localhost,IP:127.0.0.1"
server other-ca stranger-ca localhost "DNS:localhost,IP:127.0.0.1"
server other-name ca other.invalid "DNS:other.invalid"
