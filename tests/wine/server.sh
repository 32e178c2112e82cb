# Sourced by the wine wrappers here.
#
# wine_server SECONDS: makes sure that wine's server for $WINEPREFIX runs, to
# stay SECONDS after the last program ends, with wine's system processes
# started, all with standard streams of their own; makes the prefix first if
# there is none. Left to the first program under test, they would be started
# with that program's standard streams and hold its output pipes open after it
# ends (Debian's wineserver stops when the last program does, and its system
# processes go seconds later): whoever reads the output would wait for them,
# and each program would start them anew. Programs start side by side: a lock
# keeps this to one at a time (not held by the server, which outlives it).
wine_server() {
	export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
	"$(dirname "${BASH_SOURCE[0]}")/prefix.sh"
	flock -o "$WINEPREFIX.lock" sh -c 'wineserver -k0 2>/dev/null || { wineserver -p"$1" && wine cmd /c exit; }' \
		sh "$1" </dev/null >/dev/null 2>&1
}
