#!/usr/bin/env bash
# The static x86-64 program on Debian 11 (bullseye), an older C library than
# any it was built with: a minimal Debian 11 root (debootstrap minbase and
# ca-certificates) made from this machine's own archive
# (scripts/apt-archive.sh), and in a copy of it, inside the end-to-end
# suite's network namespace, the program completing a request byte for byte
# against the test server, the test CA added to the root's store by its own
# update-ca-certificates (tests/e2e/release/test_roots.py, its debian11 case).
#
#   .ci/debian11.sh [program] [cache-dir]
#       (defaults: build-release/tarnwick, build-debian11)
#
# The root (cache-dir/root) is kept and reused, and never changed: each run
# works in a copy. Delete the folder to start from a new debootstrap. Needs
# root (debootstrap, chroot); without it the stage is skipped, except under
# CI=true (scripts/common.sh). Each step has a time limit.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
suite=bullseye
# shellcheck source=scripts/common.sh
. "$top/scripts/common.sh"
# shellcheck source=scripts/apt-archive.sh
. "$top/scripts/apt-archive.sh"

say() { echo "debian11: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

program=$(realpath -m "${1:-$top/build-release/tarnwick}")
cache=$(realpath -m "${2:-$top/build-debian11}")
root=$cache/root
ready=$cache/root-ready

[ "$(id -u)" -eq 0 ] || skip_test debian11 "needs root (debootstrap, chroot)"
for tool in debootstrap chroot timeout; do
  command -v "$tool" >/dev/null || skip_test debian11 "needs $tool (scripts/deps.sh test installs it)"
done
[ -x "$program" ] || fail "no program at $program (build the release preset first)"
build=$(dirname "$program")
service_url=$(cache_value "$build" TARNWICK_SERVICE_URL)
[ -n "$service_url" ] || fail "no TARNWICK_SERVICE_URL in $build/CMakeCache.txt"

start=$SECONDS
if [ ! -e "$ready" ]; then
  archive=$(debian_archive) || fail "no Debian archive in this machine's apt configuration"
  # A root left half-made by a stopped run is made again.
  rm -rf "$root"
  mkdir -p "$cache"
  log=$cache/debootstrap.log
  say "debootstrap $suite (its output in $log)"
  timeout -k 10 1200 debootstrap --variant=minbase --include=ca-certificates "$suite" "$root" "$archive" \
    >"$log" 2>&1 || { tail -n 20 "$log" >&2; fail "debootstrap $suite"; }
  # The downloaded packages are not needed again; each run copies the root.
  rm -f "$root"/var/cache/apt/archives/*.deb
  touch "$ready"
  say "debootstrap $suite: done in $((SECONDS - start)) s"
else
  say "reusing the $suite root in $root"
fi

status=0
TARNWICK_BIN=$program TARNWICK_SERVICE_URL=$service_url TARNWICK_DEBIAN11_ROOT=$root \
  timeout -k 10 600 "$top/tests/e2e/run.sh" "$top/tests/e2e/release/test_roots.py" -k debian11 || status=$?
say "done in $((SECONDS - start)) s (status $status)"
exit "$status"
