#!/bin/bash
# End-to-end suite entry (ctest calls it once per module):
#   tests/e2e/run.sh [module.py ...] [pytest args]     (no module: all of them)
#
# Needs TARNWICK_BIN (the built binary) and TARNWICK_SERVICE_URL (its built-in
# base address). Runs pytest inside a network namespace of its own whose hosts
# file maps the service host and a few test names to 127.0.0.1, so the binary
# reaches the test server at its built-in address and nothing leaves loopback.
# Skipped when a prerequisite is missing (scripts/common.sh).
set -u

here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
# shellcheck source=scripts/common.sh
. "$here/../../scripts/common.sh"

# Without a module or folder among the arguments, the whole suite.
paths=()
for arg in "$@"; do
	[ -e "$arg" ] && paths+=("$arg")
done
[ ${#paths[@]} -gt 0 ] || set -- "$here" "$@"

if [ -z "${TARNWICK_BIN:-}" ] || [ ! -x "$TARNWICK_BIN" ]; then
	echo "tests/e2e: TARNWICK_BIN must name the built tarnwick binary" >&2
	exit 1
fi
url=${TARNWICK_SERVICE_URL:-}
host=${url#https://}
if [ -z "$url" ] || [ "$host" = "$url" ] || [ -z "$host" ] || [[ "$host" == */* || "$host" == *:* ]]; then
	echo "tests/e2e: TARNWICK_SERVICE_URL must be an https origin without port or path, got '$url'" >&2
	exit 1
fi

[ "$(id -u)" = 0 ] || skip_test tests/e2e "needs root to create a network namespace"
command -v ip >/dev/null || skip_test tests/e2e "needs ip (iproute2)"
command -v openssl >/dev/null || skip_test tests/e2e "needs the openssl command"
"$python" -c 'import h2, pytest' 2>/dev/null || skip_test tests/e2e "needs $python with python3-h2 and python3-pytest"

ns="tarnwick-e2e-$$-$RANDOM"
cleanup() {
	ip netns delete "$ns" 2>/dev/null
	rm -rf "/etc/netns/$ns"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "/etc/netns/$ns" || skip_test tests/e2e "cannot write /etc/netns"
# Every name the tests use is on a 127.0.0.1 line alone. ::1 has names of its
# own: the machine's /etc/host.conf (Debian's says "multi on") holds here, and
# with it a name on two lines gets both addresses, ::1 first, where no test
# server listens, from glibc and the static program alike
# (docs/development.md).
cat >"/etc/netns/$ns/hosts" <<EOF
127.0.0.1 localhost
::1 ip6-localhost ip6-loopback
127.0.0.1 $host sub.$host www.$host other.test unlisted.test
EOF
# Any other name is asked of 127.0.0.1, where a test may listen and never
# answer; with nothing listening there the look-up fails at once. One attempt
# that waits longer than the run may: the run's limit ends it.
cat >"/etc/netns/$ns/resolv.conf" <<EOF
nameserver 127.0.0.1
options timeout:30 attempts:1
EOF
ip netns add "$ns" || skip_test tests/e2e "cannot create a network namespace"
ip netns exec "$ns" ip link set lo up || skip_test tests/e2e "cannot bring up loopback in the namespace"

TARNWICK_E2E_NETNS=$ns PYTHONDONTWRITEBYTECODE=1 \
	ip netns exec "$ns" "$python" -m pytest -q -p no:cacheprovider --rootdir "$here" "$@"
