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
#       (defaults: build-release/tarnwick, debian11 in scripts/common.sh's
#       cache_home)
#
# The root (cache-dir/root) is kept and reused, and never changed: each run
# works in a copy. Delete the folder to start from a new debootstrap.
# TARNWICK_DEBIAN11_SUITE names another suite (the default is bullseye). Needs
# root (debootstrap, chroot); without it the stage is skipped, except under
# CI=true (scripts/common.sh). When the root is to be made and the archive no
# longer serves the suite, it is skipped even then (scripts/roots.sh). Each
# step has a time limit.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
suite=${TARNWICK_DEBIAN11_SUITE:-bullseye}
root_who=debian11
# shellcheck source=scripts/common.sh
. "$top/scripts/common.sh"
# shellcheck source=scripts/apt-archive.sh
. "$top/scripts/apt-archive.sh"
# shellcheck source=scripts/roots.sh
. "$top/scripts/roots.sh"

program=$(realpath -m "${1:-$top/build-release/tarnwick}")
cache=$(realpath -m "${2:-$(cache_home)/debian11}")

root_check_host
[ -x "$program" ] || root_fail "no program at $program (build the release preset first)"
build=$(dirname "$program")
service_url=$(cache_value "$build" TARNWICK_SERVICE_URL)
[ -n "$service_url" ] || root_fail "no TARNWICK_SERVICE_URL in $build/CMakeCache.txt"

start=$SECONDS
root_make "$suite" "$cache" --include=ca-certificates

status=0
TARNWICK_BIN=$program TARNWICK_SERVICE_URL=$service_url TARNWICK_DEBIAN11_ROOT=$root \
  timed "the debian11 case of tests/e2e/release/test_roots.py" 600 \
  "$top/tests/e2e/run.sh" "$top/tests/e2e/release/test_roots.py" -k debian11 || status=$?
root_say "done in $((SECONDS - start)) s (status $status)"
exit "$status"
