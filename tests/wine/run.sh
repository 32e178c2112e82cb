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
# is $WINEPREFIX; its server stays for 30 seconds after the last program.
set -euo pipefail
: "${WINEPREFIX:?the wine prefix to use}"
source "$(dirname "$0")/server.sh"
wine_server 30

# What wine draws on the pseudo-terminal is not wanted: the program's own
# output goes to descriptors 3 and 4.
command=$(printf '%q ' wine "$@")
script -qec "$command >&3 2>&4 3>&- 4>&-" /dev/null 3>&1 4>&2 </dev/null >/dev/null | tr -d '\r'
