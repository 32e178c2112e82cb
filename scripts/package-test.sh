#!/usr/bin/env bash
# Package test: builds the Debian package of the default build (CPack), installs
# it with dpkg -i, runs the installed /usr/bin/tarnwick (help screen; one request
# to the local service through HTTPS_PROXY and SSL_CERT_FILE) and removes it with
# dpkg -r on every way out, failure included. Needs root; exits 77 (skipped)
# without it, unless CI=true, where that is a failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build-package
installed=/usr/bin/tarnwick

say() { echo "package-test: $*" >&2; }
fail() { say "FAILED: $*"; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
  say "needs root for dpkg -i"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
# Whether a tarnwick package is installed, or half-way in or out.
package_present() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' tarnwick 2>/dev/null) || return 1
  case "$state" in "" | not-installed | config-files) return 1 ;; esac
}
if package_present; then
  fail "a tarnwick package is installed already; this test installs and removes its own"
fi

# shellcheck source=scripts/local-service.sh
. "$top/scripts/local-service.sh"
work=$(mktemp -d)
cleanup() {
  local status=$?
  stop_service
  if package_present; then
    dpkg -r tarnwick >/dev/null || { say "dpkg -r tarnwick failed"; status=1; }
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "building the package"
cmake -S "$top" -B "$build" -DTARNWICK_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/tarnwick_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tarnwick_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $build"

say "installing ${debs[0]##*/}"
dpkg -i "${debs[0]}" >/dev/null
depends=$(dpkg-query -W -f='${Depends}' tarnwick)
case "$depends" in *libc6*) ;; *) fail "Depends names no libc6: '$depends'" ;; esac
for f in "$installed" /usr/share/man/man1/tarnwick.1 /usr/share/bash-completion/completions/tarnwick \
  /usr/share/zsh/vendor-completions/_tarnwick /usr/share/fish/vendor_completions.d/tarnwick.fish; do
  dpkg -L tarnwick | grep -qx "$f" || fail "the package does not hold $f"
  [ -f "$f" ] || fail "$f is not installed"
done
[ "$(man -w tarnwick)" = /usr/share/man/man1/tarnwick.1 ] || fail "man does not find the installed page"

say "running $installed"
help=$(env -i PATH=/usr/bin:/bin NO_COLOR=1 "$installed") || fail "the help screen ended with status $?"
[ "$(printf '%s\n' "$help" | sed -n 2p)" = "Usage:" ] || fail "no help screen: $help"

start_service "$work/service" "$(service_url "$build")" 120
reply=$(env -i PATH=/usr/bin:/bin HTTPS_PROXY="$HTTPS_PROXY" SSL_CERT_FILE="$SSL_CERT_FILE" \
  "$installed" plan -a "$service_key") || fail "the request ended with status $?: $reply"
[ "$(printf '%s\n' "$reply" | sed -n 2p)" = "✅ 200 OK" ] || fail "unexpected reply: $reply"
case "$reply" in *'"plan": "free"'*) ;; *) fail "not the local service's plan reply: $reply" ;; esac

say "passed (Depends: $depends)"
