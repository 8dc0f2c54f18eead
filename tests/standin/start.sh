#!/bin/sh
# Starts the stand-in service on the fixed port 47443 with certificates made into a fresh
# temporary folder, and prints the path of the test CA to configure a test build with:
#
#   tests/standin/start.sh            (keeps running; Ctrl-C stops it)
#   cmake -S . -B build-test -G Ninja \
#     -DVELMORA_SERVICE_ORIGIN=https://www.velmora.localhost:47443 \
#     -DVELMORA_TEST_CA=<the printed ca.pem>
#
# usage: start.sh [PORT]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
port=${1:-47443}
certs=$(mktemp -d /tmp/velmora-standin-XXXXXX)
trap 'rm -rf "$certs"' EXIT INT TERM
"$here/make-certs.sh" "$certs"
echo "VELMORA_TEST_CA=$certs/ca.pem"
echo "VELMORA_SERVICE_ORIGIN=https://www.velmora.localhost:$port"
node "$here/server.js" --port "$port" --certs "$certs"
