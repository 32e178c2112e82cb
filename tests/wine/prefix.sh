#!/bin/bash
# Makes the wine prefix $WINEPREFIX when there is none, and waits until wine
# is done setting it up. Programs start side by side: a lock keeps this to one
# at a time.
set -euo pipefail
: "${WINEPREFIX:?the wine prefix to make}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
[ -f "$WINEPREFIX/system.reg" ] && exit 0
mkdir -p "$(dirname "$WINEPREFIX")"
exec flock -o "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { wine wineboot --init && wineserver -w; }' \
	</dev/null >/dev/null 2>&1
