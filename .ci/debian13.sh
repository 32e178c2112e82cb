#!/usr/bin/env bash
# The shared build on Debian 13 (trixie): a Debian 13 root made with
# debootstrap from this machine's own archive (scripts/apt-archive.sh), and in
# a fresh copy of it for each run, into which a copy of the source tree goes,
# scripts/deps.sh test-native installs what the build and the tests need, the
# default preset is built with its tests (warnings are errors) against
# trixie's libcurl, every ctest test runs (unit and each end-to-end area),
# then the Debian package's test (scripts/package-test.sh deb: built there, it
# depends on libcurl4t64).
#
#   .ci/debian13.sh [cache-dir]        (default: debian13 in scripts/common.sh's cache_home)
#
# The root (cache-dir/root) is made once and never changed: each run works in
# an overlay over it (build-debian13/run in the checkout, emptied at the start
# of a run, removed after a passing one), so every package the tests need is installed by
# deps.sh in every run, and a package missing from its list fails the stage.
# apt's downloaded packages and lists are kept in cache-dir/apt, shared by the
# runs, so nothing is fetched twice. Delete the folder to start from a new
# debootstrap. TARNWICK_DEBIAN13_SUITE names another suite (the default is
# trixie). Needs root (debootstrap, chroot, mounts); without it the stage is
# skipped, except under CI=true (scripts/common.sh); when the archive no
# longer serves the suite it is skipped even then (scripts/roots.sh).
#
# Everything in the copy runs in a mount namespace of its own, so the mounts
# go with it even when the run is killed; on a normal exit they are unmounted
# first. Each step has a time limit.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
suite=${TARNWICK_DEBIAN13_SUITE:-trixie}
root_who=debian13
# shellcheck source=scripts/common.sh
. "$top/scripts/common.sh"
# shellcheck source=scripts/apt-archive.sh
. "$top/scripts/apt-archive.sh"
# shellcheck source=scripts/roots.sh
. "$top/scripts/roots.sh"

# Inside the mount namespace: the fresh copy, the copy of the sources, the
# chroot's steps; the mounts undone on the way out.
if [ "${1:-}" = --inside ]; then
  root=$2 cache=$3 run=$4
  root_fresh "$root" "$run" "$cache/apt"
  # A copy of the working tree (without builds, fetched sources or git's
  # files), so that nothing built in the root lands in the tree.
  mkdir -p "$fresh_root/work/tarnwick"
  tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./third_party \
    --exclude=__pycache__ --exclude=.pytest_cache -cf - . | tar -C "$fresh_root/work/tarnwick" -xf -

  status=0
  root_in "$fresh_root" "deps (scripts/deps.sh test-native)" 2400 'scripts/deps.sh test-native' || exit 1
  # shellcheck disable=SC2016 # expanded inside the root
  root_in "$fresh_root" "build (default preset, tests, -Werror)" 1800 \
    'cmake --preset default -DTARNWICK_TESTS=ON -DTARNWICK_WERROR=ON >/dev/null &&
     cmake --build --preset default -j"$(nproc)" >/dev/null &&
     echo "debian13: $(. /etc/os-release && echo "$PRETTY_NAME"), $(g++ --version | head -n 1), libcurl $(curl-config --version)" >&2' ||
    exit 1
  # shellcheck disable=SC2016 # expanded inside the root
  root_in "$fresh_root" "tests (ctest: unit and every end-to-end area, side by side)" 3000 \
    'ctest --preset default --parallel "$(nproc)"' || status=1
  root_in "$fresh_root" "package test (scripts/package-test.sh deb)" 1200 'scripts/package-test.sh deb' || status=1
  exit "$status"
fi

cache=$(realpath -m "${1:-$(cache_home)/debian13}")
run=$top/build-debian13/run
root_check_host
start=$SECONDS
# Every run installs from the archive: it must still serve the suite.
root_check_served "$suite"
root_make "$suite" "$cache" --include=ca-certificates

status=0
unshare --mount --propagation private "$top/.ci/debian13.sh" --inside "$cache/root" "$cache" "$run" &
root_step_pid=$!
wait "$root_step_pid" || status=$?
root_step_pid=
if [ "$status" -eq 0 ]; then
  root_check_unmounted "$run"
  rm -rf "$run"
else
  root_say "the changes the run made to its copy are kept for a look in $run/changes (the next run removes them)"
fi
root_say "done in $((SECONDS - start)) s"
exit "$status"
