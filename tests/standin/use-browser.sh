#!/bin/sh
# Makes browser.sh the default https handler for a run whose XDG folders are DATA_HOME and
# CONFIG_HOME (a test's or a development run's own, never the user's).
#
#   use-browser.sh DATA_HOME CONFIG_HOME
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1/applications" "$2"
cat > "$1/applications/velmora-standin-browser.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Stand-in browser
Exec=$here/browser.sh %u
NoDisplay=true
MimeType=x-scheme-handler/https;x-scheme-handler/http;
DESKTOP
cat > "$2/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/https=velmora-standin-browser.desktop
x-scheme-handler/http=velmora-standin-browser.desktop
LIST
