#!/bin/sh
# Makes the test CA and one server certificate for every host the tests map to loopback.
#   pki.sh OUTDIR
# OUTDIR gets ca.pem, ca.key, server.pem, server.key and bundle.pem (the system's bundle plus the test CA).
# The product never turns verification off: tests trust this CA through bundle.pem instead.
set -eu
out=$1
mkdir -p "$out"
[ -s "$out/bundle.pem" ] && [ -s "$out/server.pem" ] && exit 0
here=$(cd "$(dirname "$0")" && pwd)
hosts=$(grep -v '^#' "$here/hosts.txt" | tr -s ' \n' ' ')
san="IP:127.0.0.1,IP:127.0.0.2"
for h in $hosts; do san="$san,DNS:$h"; done
umask 077
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Zivek Test CA" \
  -keyout "$out/ca.key" -out "$out/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=zivek test server" \
  -keyout "$out/server.key" -out "$out/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' "$san" > "$out/server.ext"
openssl x509 -req -in "$out/server.csr" -CA "$out/ca.pem" -CAkey "$out/ca.key" -CAcreateserial \
  -days 30 -extfile "$out/server.ext" -out "$out/server.pem" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$out/ca.pem" > "$out/bundle.pem"
chmod 644 "$out/ca.pem" "$out/server.pem" "$out/bundle.pem"
