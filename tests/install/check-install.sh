#!/bin/sh
# Installs a build into a throw-away DESTDIR and checks what the desktop sees of it: the entry
# passes desktop-file-validate, its program is where Exec and TryExec say and can be run, and
# its icon is in the hicolor theme at each size, as a PNG of that size.
#
#   check-install.sh BUILD_DIR
set -eu
build=$1
root=$(mktemp -d /tmp/velmora-install-XXXXXX)
trap 'rm -rf "$root"' EXIT
prefix="/opt/velmora test"   # a space, as a home folder may have
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$root cmake --install "$build" --prefix "$prefix" >"$root.log" 2>&1 || { cat "$root.log"; rm -f "$root.log"; fail "cmake --install"; }
rm -f "$root.log"

entries=$(find "$root$prefix/share/applications" -name '*.desktop')
[ "$(echo "$entries" | wc -l)" -eq 1 ] || fail "expected one desktop entry, found: $entries"
entry=$entries
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"

key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Name)" = "Velmora" ] || fail "Name=$(key Name)"
[ "$(key Comment)" = "Velmora Desktop: chat with your videos" ] || fail "Comment=$(key Comment)"
icon=$(key Icon)
[ "$(basename "$entry" .desktop)" = "$icon" ] || fail "the entry $entry and its icon $icon differ in name"

exec_path=$(key Exec | sed 's/^"\(.*\)"$/\1/')   # quoted when it holds a space
[ "$exec_path" = "$prefix/bin/velmora-desktop" ] || fail "Exec=$(key Exec)"
[ "$(key TryExec)" = "$exec_path" ] || fail "TryExec=$(key TryExec)"
[ -x "$root$exec_path" ] || fail "no program at $root$exec_path"
cmp -s "$root$exec_path" "$build/src/velmora-desktop" || fail "the installed program is not the build's"
[ "$(key StartupWMClass)" = "velmora-desktop" ] || fail "StartupWMClass=$(key StartupWMClass)"

for size in 32 128 256; do
  png="$root$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  [ -f "$png" ] || fail "no icon at $png"
  # PNG signature, then the IHDR chunk's width and height (big-endian) at bytes 16..23.
  dims=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')
  expected="0 0 $((size / 256)) $((size % 256)) 0 0 $((size / 256)) $((size % 256))"
  [ "$dims" = "$expected" ] || fail "$png is not ${size}x${size} ($dims)"
done
echo "installed: $(cd "$root" && find . -type f | sort | tr '\n' ' ')"
