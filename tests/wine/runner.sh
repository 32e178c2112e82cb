#!/bin/bash
# The end-to-end suite's TARNWICK_RUNNER for a Windows build (tests/wine/e2e.sh):
#
#   tests/wine/runner.sh PREFIX PROGRAM [ARGUMENTS...]
#
# runs the program under wine in that prefix. The first run starts wine's
# server, in the test's network namespace, where the program's sockets are
# made; tests/wine/e2e.sh stops it.
set -euo pipefail
export WINEPREFIX=$1
shift
source "$(dirname "$0")/server.sh"
wine_server 60
# Arguments reach the program as UTF-8 only in a UTF-8 locale.
LC_ALL=C.UTF-8 exec wine "$@"
