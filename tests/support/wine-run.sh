#!/bin/sh
# Runs one Windows test program under Debian's Wine. The Wine prefix is the
# one WINEPREFIX names (scripts/test makes a throw-away one), else one in the
# build tree; it is created on first use, once even when tests run in
# parallel. No Mono or Gecko prompts, no Wine chatter, no display.
set -eu
exe=$1
shift
WINE=/usr/lib/wine/wine64
[ -x "$WINE" ] || WINE=$(command -v wine64 || command -v wine)
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(cd "$(dirname "$exe")" && pwd)/wineprefix
fi
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
mkdir -p "$WINEPREFIX"
if [ ! -f "$WINEPREFIX/.prefix-ready" ]; then
  flock "$WINEPREFIX/.init-lock" sh -c '
    [ -f "$WINEPREFIX/.prefix-ready" ] && exit 0
    "$0" wineboot -i </dev/null >/dev/null 2>&1 && touch "$WINEPREFIX/.prefix-ready"' "$WINE"
fi
exec "$WINE" "$exe" "$@"
