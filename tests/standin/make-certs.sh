#!/bin/sh
# Makes a throw-away test certificate authority and a server certificate signed by it for
# the stand-in service, in the folder given (created when missing). Writes ca.pem,
# server.pem and server-key.pem there; the CA's key is deleted once the server certificate
# is signed. Never point this at a folder inside the repository.
#
# usage: make-certs.sh DIR [EXTRA_DNS_NAME...]
set -eu
dir=${1:?usage: make-certs.sh DIR [EXTRA_DNS_NAME...]}
shift
mkdir -p "$dir"
chmod 700 "$dir"
cd "$dir"

names="DNS:www.velmora.localhost,DNS:velmora.localhost,DNS:*.velmora.localhost,DNS:*.s3.velmora.localhost,DNS:localhost,IP:127.0.0.1"
for extra in "$@"; do names="$names,DNS:$extra"; done

umask 077
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -sha256 \
  -subj "/CN=Velmora Stand-in Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca-key.pem -out ca.pem 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -sha256 \
  -subj "/CN=www.velmora.localhost" \
  -keyout server-key.pem -out server.csr 2>/dev/null
cat > server.ext <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=$names
EXT
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial \
  -days 2 -sha256 -extfile server.ext -out server.pem 2>/dev/null
rm -f ca-key.pem server.csr server.ext ca.srl
chmod 644 ca.pem server.pem
