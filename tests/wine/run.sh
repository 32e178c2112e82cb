#!/bin/bash
# Runs a Windows program under wine with a console of its own: CMake's
# emulator for the test programs of the Windows build.
#
#   tests/wine/run.sh PROGRAM [ARGUMENTS...]
#
# Standard input is a pseudo-terminal, which makes wine give the program a
# console; standard output and error are the caller's, the line ends of
# standard output as Unix writes them ("\r\n" of the C runtime's text mode
# becomes "\n", which CMake's reading of test lists needs). The wine prefix
# is $WINEPREFIX, made on first use, under a lock, since test programs start
# side by side.
set -euo pipefail
: "${WINEPREFIX:?the wine prefix to use}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [ ! -f "$WINEPREFIX/system.reg" ]; then
	mkdir -p "$(dirname "$WINEPREFIX")"
	flock "$WINEPREFIX.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || wine wineboot --init' \
		</dev/null >/dev/null 2>&1
fi

# What wine draws on the pseudo-terminal is not wanted: the program's own
# output goes to descriptors 3 and 4.
command=$(printf '%q ' wine "$@")
script -qec "$command >&3 2>&4 3>&- 4>&-" /dev/null 3>&1 4>&2 </dev/null >/dev/null | tr -d '\r'
