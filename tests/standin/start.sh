#!/bin/sh
# Starts the stand-in service on the fixed port 47443 and prints the path of the test CA
# to configure a test build with:
#
#   tests/standin/start.sh [PORT] [CERTS_DIR]      (keeps running; Ctrl-C stops it)
#   cmake -S . -B build-test -G Ninja \
#     -DVELMORA_SERVICE_ORIGIN=https://www.velmora.localhost:47443 \
#     -DVELMORA_TEST_CA=<the printed ca.pem> -DVELMORA_UPDATE_PUBKEY=<the printed key>
#
# Without CERTS_DIR the certificates are made in a fresh temporary folder that is removed
# when the stand-in stops (a new CA each time: reconfigure the build). With CERTS_DIR
# (outside the repository) they are made there once and reused, so one configured test
# build keeps trusting the stand-in across restarts.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# The pinned Node.js of scripts/deps, where it is installed.
PATH="$here/../../.tools/node/bin:$PATH"
port=${1:-47443}
if [ -n "${2:-}" ]; then
  certs=$2
  [ -f "$certs/ca.pem" ] && [ -f "$certs/server.pem" ] && [ -f "$certs/server-key.pem" ] || "$here/make-certs.sh" "$certs"
else
  certs=$(mktemp -d /tmp/velmora-standin-XXXXXX)
  trap 'rm -rf "$certs"' EXIT INT TERM
  "$here/make-certs.sh" "$certs"
fi
[ -f "$certs/update.pub" ] || "$here/make-update-key.sh" "$certs"
echo "VELMORA_TEST_CA=$certs/ca.pem"
echo "VELMORA_UPDATE_PUBKEY=$(base64 -w0 "$certs/update.pub")"
echo "VELMORA_SERVICE_ORIGIN=https://www.velmora.localhost:$port"
node "$here/server.js" --port "$port" --certs "$certs"
