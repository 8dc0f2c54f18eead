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

# scripts/install-files, as scripts/install runs it on ~/.local: after an install and an
# uninstall a home is as the install found it, the desktop's caches refreshed meanwhile. Once a
# fresh home, with nothing under it; once a home that has the folders, another program, another
# entry and the caches already.
source=$(cd "$(dirname "$0")/../.." && pwd)
install_files="$source/scripts/install-files"
home="$root/home"
listing() { (cd "$home" && find . -printf '%p %y %s\n' | LC_ALL=C sort); }
for kind in fresh lived-in; do
  rm -rf "$home" "$build/install-created"
  mkdir -p "$home"
  if [ "$kind" = lived-in ]; then
    mkdir -p "$home/.local/bin" "$home/.local/share/applications" "$home/.local/share/icons/hicolor/32x32/apps"
    echo 'another program' >"$home/.local/bin/another"
    printf '[Desktop Entry]\nType=Application\nName=Another\nExec=another\n' >"$home/.local/share/applications/another.desktop"
    cp "$source/icons/32x32.png" "$home/.local/share/icons/hicolor/32x32/apps/another.png"
    update-desktop-database -q "$home/.local/share/applications"
    gtk-update-icon-cache -q -t -f "$home/.local/share/icons/hicolor"
  fi
  listing >"$root/before"
  "$install_files" "$build" "$home/.local" >"$root/log" 2>&1 || { cat "$root/log"; fail "$kind home: install-files"; }
  [ -x "$home/.local/bin/velmora-desktop" ] || fail "$kind home: no program installed"
  [ -f "$home/.local/share/applications/mimeinfo.cache" ] || fail "$kind home: the entries' cache was not refreshed"
  [ -f "$home/.local/share/icons/hicolor/icon-theme.cache" ] || fail "$kind home: the icon cache was not refreshed"
  "$install_files" --uninstall "$build" "$home/.local" >"$root/log" 2>&1 || { cat "$root/log"; fail "$kind home: install-files --uninstall"; }
  listing >"$root/after"
  diff "$root/before" "$root/after" >"$root/diff" || { cat "$root/diff"; fail "$kind home: the uninstall did not leave it as it was"; }
done
echo "installed and uninstalled in a fresh home and in a lived-in one"
