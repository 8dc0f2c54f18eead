#!/usr/bin/env bash
# The stand-ins of two checkouts' test runs do not collide: each build folder gets a port of its
# own from scripts/test-build.env, and both stand-ins listen at once. A port something already
# listens on is passed over, and a configured folder keeps its port (nothing is rebuilt).
#
#   tests/standin/check-ports.sh NODE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
node=$1
tmp=$(mktemp -d)
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; rm -rf "$tmp"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The port test-build.env gives the folder $1, with VELMORA_STANDIN_PORT as in $2 (default unset).
port_of() (
  unset VELMORA_STANDIN_PORT
  [ -z "${2:-}" ] || VELMORA_STANDIN_PORT=$2
  build=$1
  # shellcheck source=../../scripts/test-build.env
  source "$root/scripts/test-build.env"
  echo "$VELMORA_STANDIN_PORT"
)

# Two checkouts, each with its build folder as scripts/test-all makes it.
one=$(port_of "$tmp/one/velmora/build-test")
two=$(port_of "$tmp/two/velmora/build-test")
[ "$one" != "$two" ] || fail "two checkouts' build folders both got port $one"

# Their stand-ins run at once.
"$here/make-certs.sh" "$tmp/certs" >/dev/null 2>&1
for port in "$one" "$two"; do
  "$node" "$here/server.js" --port "$port" --certs "$tmp/certs" >"$tmp/$port.out" 2>"$tmp/$port.err" &
  pids+=($!)
done
for port in "$one" "$two"; do
  for _ in $(seq 200); do
    grep -q "^STANDIN_PORT=$port$" "$tmp/$port.out" && break
    sleep 0.05
  done
  grep -q "^STANDIN_PORT=$port$" "$tmp/$port.out" || fail "the stand-in on port $port did not start: $(cat "$tmp/$port.err")"
done

# A third checkout whose folder would pick a port that is in use gets another.
# (Checkout one's folder, not configured yet, would pick $one again, where its stand-in listens.)
again=$(port_of "$tmp/one/velmora/build-test")
[ "$again" != "$one" ] && [ "$again" != "$two" ] || fail "a port in use was chosen: $again"

# A folder configured for a port keeps it, in use or not, unless VELMORA_STANDIN_PORT moves it;
# one configured for 47443, once every checkout's port, chooses anew.
configured() {  # $1 = folder, $2 = port it was configured for
  mkdir -p "$1"
  echo "VELMORA_SERVICE_ORIGIN:STRING=https://www.velmora.localhost:$2" >"$1/CMakeCache.txt"
}
configured "$tmp/kept" "$one"
configured "$tmp/old" 47443
while read -r folder env expected; do
  [ "$env" = - ] && env=
  got=$(port_of "$tmp/$folder" "$env")
  case "$expected" in
    not-47443) [ "$got" != 47443 ] || fail "$folder: still on 47443" ;;
    *) [ "$got" = "$expected" ] || fail "$folder (VELMORA_STANDIN_PORT=$env): port $got, not $expected" ;;
  esac
done <<EOF
kept - $one
kept 40123 40123
old - not-47443
EOF
echo "ports $one and $two side by side; in use passed over to $again"
