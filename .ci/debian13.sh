#!/usr/bin/env bash
# The shared build on Debian 13 (trixie): a Debian 13 root made with
# debootstrap from this machine's own archive (scripts/apt-archive.sh), into
# which a copy of the source tree goes; inside it, scripts/deps.sh test-native
# installs what the build and the tests need, the default preset is built with
# its tests (warnings are errors) against trixie's libcurl, every ctest test
# runs (unit and each end-to-end area), then the Debian package's test
# (scripts/package-test.sh deb: built there, it depends on libcurl4t64).
#
#   .ci/debian13.sh [cache-dir]        (default: build-debian13)
#
# The root (cache-dir/root) is kept and reused: the next run only refreshes
# the copy of the sources and builds them afresh. Delete the folder to start
# from a new debootstrap. Needs root (debootstrap, chroot, mounts); without it
# the stage is skipped, except under CI=true (scripts/common.sh).
#
# Everything runs in a mount namespace of its own, so the mounts (the root on
# itself, which `ip netns` needs inside; /proc, /sys, /dev, /run) go with it
# even when the run is killed; on a normal exit they are unmounted first.
# Each step has a time limit.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
suite=trixie
# shellcheck source=scripts/common.sh
. "$top/scripts/common.sh"
# shellcheck source=scripts/apt-archive.sh
. "$top/scripts/apt-archive.sh"

say() { echo "debian13: $*" >&2; }
fail() {
  say "FAILED: $*"
  exit 1
}

# timed NAME LIMIT COMMAND...: runs COMMAND for at most LIMIT seconds and says
# how long it took. timeout puts COMMAND in a process group of its own, out of
# reach of a signal to ours: stop_step passes such a signal on.
step_pid=
timed() {
  local name=$1 limit=$2 start=$SECONDS status=0
  shift 2
  say "$name"
  timeout -k 10 "$limit" "$@" &
  step_pid=$!
  wait "$step_pid" || status=$?
  step_pid=
  say "$name: done in $((SECONDS - start)) s (status $status)"
  [ "$status" -ne 124 ] || say "$name: stopped after $limit s"
  return "$status"
}
# stop_step: ends the running step, if any, and waits for it.
# shellcheck disable=SC2317 # called by the traps
stop_step() {
  if [ -n "$step_pid" ]; then
    kill -TERM "$step_pid" 2>/dev/null || true
    wait "$step_pid" 2>/dev/null || true
    step_pid=
  fi
}
# shellcheck disable=SC2317 # called by the traps
stopped() {
  say "stopped by a signal"
  stop_step
  exit "$1"
}
trap 'stopped 130' INT
trap 'stopped 143' TERM

# Inside the mount namespace: mounts, the chroot's steps, unmounts.
if [ "${1:-}" = --inside ]; then
  root=$2
  mounted=()
  # shellcheck disable=SC2317 # called by the trap
  unmount_all() {
    local i
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount -l "${mounted[i]}" 2>/dev/null || say "could not unmount ${mounted[i]}"
    done
  }
  trap unmount_all EXIT
  mount_in() {
    local target=${*: -1}
    mount "$@"
    mounted+=("$target")
  }
  # `ip netns` bind-mounts namespaces below /run/netns and needs the root to
  # be a mount point of its own for that.
  mount_in --bind "$root" "$root"
  mount_in -t proc proc "$root/proc"
  mount_in -t sysfs sysfs "$root/sys"
  mount_in --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount_in -t tmpfs -o mode=755 tmpfs "$root/run"
  mount_in -t tmpfs -o mode=1777 tmpfs "$root/tmp"
  cp /etc/resolv.conf "$root/etc/resolv.conf"

  # in_root NAME LIMIT SCRIPT: a timed step, SCRIPT run by bash in the copy
  # of the sources inside the root, in a clean environment.
  in_root() {
    timed "$1" "$2" chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI="${CI:-}" \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -c "cd /work/tarnwick && $3"
  }
  status=0
  in_root "deps (scripts/deps.sh test-native)" 2400 'scripts/deps.sh test-native' || exit 1
  # shellcheck disable=SC2016 # expanded inside the root
  in_root "build (default preset, tests, -Werror)" 1800 \
    'cmake --preset default -DTARNWICK_TESTS=ON -DTARNWICK_WERROR=ON >/dev/null &&
     cmake --build --preset default -j"$(nproc)" >/dev/null &&
     echo "debian13: $(. /etc/os-release && echo "$PRETTY_NAME"), $(g++ --version | head -n 1), libcurl $(curl-config --version)" >&2' ||
    exit 1
  in_root "tests (ctest: unit and every end-to-end area)" 3000 'ctest --preset default' || status=1
  in_root "package test (scripts/package-test.sh deb)" 1200 'scripts/package-test.sh deb' || status=1
  exit "$status"
fi

cache=$(realpath -m "${1:-$top/build-debian13}")
root=$cache/root
ready=$cache/root-ready

[ "$(id -u)" -eq 0 ] || skip_test debian13 "needs root (debootstrap, chroot, mounts)"
for tool in debootstrap chroot unshare; do
  command -v "$tool" >/dev/null || skip_test debian13 "needs $tool (scripts/deps.sh test-native installs it)"
done
unshare --mount true 2>/dev/null || skip_test debian13 "cannot make a mount namespace here"

start=$SECONDS
if [ ! -e "$ready" ]; then
  archive=$(debian_archive) || fail "no Debian archive in this machine's apt configuration"
  # A root left half-made by a stopped run is made again.
  if [ -e "$root" ]; then
    findmnt -rn -o TARGET | grep -q "^$root\(/\|$\)" && fail "$root has something mounted in it"
    rm -rf "$root"
  fi
  mkdir -p "$cache"
  log=$cache/debootstrap.log
  # debootstrap's own output goes to the log (sh: the step's timing does not).
  # shellcheck disable=SC2016 # the arguments of sh -c
  timed "debootstrap $suite" 1800 sh -c 'log=$1; shift; exec "$@" >"$log" 2>&1' sh "$log" \
    debootstrap --variant=minbase --include=ca-certificates "$suite" "$root" "$archive" ||
    { tail -n 20 "$log" >&2; fail "debootstrap $suite"; }
  touch "$ready"
else
  say "reusing the $suite root in $root"
fi

# A fresh copy of the working tree (without builds, fetched sources or git's
# files), so that nothing built in the root lands in the tree.
rm -rf "$root/work/tarnwick"
mkdir -p "$root/work/tarnwick"
tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./third_party \
  --exclude=__pycache__ --exclude=.pytest_cache -cf - . | tar -C "$root/work/tarnwick" -xf -

status=0
unshare --mount --propagation private "$top/.ci/debian13.sh" --inside "$root" &
step_pid=$!
wait "$step_pid" || status=$?
step_pid=
say "done in $((SECONDS - start)) s"
exit "$status"
