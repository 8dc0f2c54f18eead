#!/bin/sh
# A stand-in "browser" for runs against the local stand-in service: the stand-in's sign-in
# page signs the demo user in at once and redirects to the app's loopback callback, which this
# follows. Any other address goes to the desktop's real opener, when there is one.
#
#   browser.sh URL        (STANDIN_CA: the test CA; STANDIN_ORIGIN: the stand-in's origin)
set -u
url=$1
case "$url" in
  "$STANDIN_ORIGIN"/desktop/connect*)
    exec curl -s -o /dev/null -L --max-redirs 3 --cacert "$STANDIN_CA" "$url" ;;
esac
if [ -n "${REAL_XDG_DATA_HOME:-}" ] && command -v xdg-open >/dev/null 2>&1; then
  XDG_DATA_HOME=$REAL_XDG_DATA_HOME XDG_CONFIG_HOME=${REAL_XDG_CONFIG_HOME:-} exec xdg-open "$url"
fi
echo "browser.sh: not opening $url" >&2
