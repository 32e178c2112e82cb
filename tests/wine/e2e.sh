#!/bin/bash
# The end-to-end cases marked "windows" against a Windows build of tarnwick,
# each run of the program under wine (tests/wine/runner.sh):
#
#   tests/wine/e2e.sh [pytest args]
#
# Needs TARNWICK_BIN (tarnwick.exe), TARNWICK_SERVICE_URL and WINEPREFIX, a
# wine prefix for these runs alone. tests/e2e/run.sh makes the network
# namespace. Wine's server makes the program's sockets, so it must start in
# there: none may run for the prefix when the suite starts, and it is stopped
# when the suite ends. The test CA reaches the program the way a root
# certificate reaches any Windows program, through the system's store, which
# wine builds from the CA bundle the suite adds it to.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
: "${WINEPREFIX:?the wine prefix to use}"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

stop_server() {
	wineserver -k >/dev/null 2>&1 || true
	wineserver -w
}
"$here/prefix.sh"
stop_server
trap stop_server EXIT

export TARNWICK_RUNNER="$(printf '%q ' "$here/runner.sh" "$WINEPREFIX")"
export TARNWICK_E2E_TRUST=system
"$here/../e2e/run.sh" -m windows "$@"
