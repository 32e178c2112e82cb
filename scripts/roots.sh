# shellcheck shell=bash
# Sourced by the stages that run in a Debian root made with debootstrap
# (.ci/debian11.sh, .ci/debian13.sh), after scripts/common.sh and
# scripts/apt-archive.sh: what the host must have, whether the archive still
# serves a suite, making the root once and keeping it unchanged, a fresh copy
# of it for one run (an overlay), entering it, and undoing the mounts.
#
# The stage sets root_who (its name in messages) first. Every step has a time
# limit; a signal to the stage ends the running step too.

root_say() { echo "${root_who:-root}: $*" >&2; }
root_fail() {
  root_say "FAILED: $*"
  exit 1
}

# root_skip_stage MESSAGE: the stage cannot run for a reason outside the
# project; skipped (77), under CI=true too.
root_skip_stage() {
  root_say "skipped: $*"
  exit 77
}

# timed NAME LIMIT COMMAND...: runs COMMAND for at most LIMIT seconds and says
# how long it took. timeout puts COMMAND in a process group of its own, out of
# reach of a signal to ours: root_stopped passes such a signal on.
root_step_pid=
timed() {
  local name=$1 limit=$2 start=$SECONDS status=0
  shift 2
  root_say "$name"
  timeout -k 10 "$limit" "$@" &
  root_step_pid=$!
  wait "$root_step_pid" || status=$?
  root_step_pid=
  root_say "$name: done in $((SECONDS - start)) s (status $status)"
  [ "$status" -ne 124 ] || root_say "$name: stopped after $limit s"
  return "$status"
}
# shellcheck disable=SC2317 # called by the traps
root_stopped() {
  root_say "stopped by a signal"
  if [ -n "$root_step_pid" ]; then
    kill -TERM "$root_step_pid" 2>/dev/null || true
    wait "$root_step_pid" 2>/dev/null || true
  fi
  exit "$1"
}
trap 'root_stopped 130' INT
trap 'root_stopped 143' TERM

# root_check_host: root, the tools, and a mount namespace, or the stage is
# skipped (failed under CI=true: scripts/common.sh).
root_check_host() {
  local tool
  [ "$(id -u)" -eq 0 ] || skip_test "$root_who" "needs root (debootstrap, chroot, mounts)"
  for tool in debootstrap chroot unshare timeout curl findmnt; do
    command -v "$tool" >/dev/null || skip_test "$root_who" "needs $tool (scripts/deps.sh test installs it)"
  done
  unshare --mount true 2>/dev/null || skip_test "$root_who" "cannot make a mount namespace here"
}

# root_check_served SUITE: returns when this machine's archive serves SUITE;
# when its Release and InRelease files both answer "not found" (the suite has
# left the archive), the stage is skipped, under CI=true too: nothing in the
# project can change that. Any other answer, or none, fails.
root_check_served() {
  local suite=$1 archive file code
  archive=$(debian_archive) || root_fail "no Debian archive in this machine's apt configuration"
  for file in InRelease Release; do
    code=$(curl -sS --retry 2 --max-time 60 -o /dev/null -w '%{http_code}' "${archive%/}/dists/$suite/$file") ||
      root_fail "cannot reach ${archive%/}/dists/$suite/$file"
    case "$code" in
      200) return 0 ;;
      404) ;;
      *) root_fail "${archive%/}/dists/$suite/$file answered HTTP $code" ;;
    esac
  done
  root_skip_stage "the archive no longer serves $suite (${archive%/}/dists/$suite/InRelease and Release: HTTP 404)"
}

# root_check_unmounted DIR: fails when anything is mounted at or below DIR.
root_check_unmounted() {
  if findmnt -rn -o TARGET | grep -q "^$1\(/\|$\)"; then
    root_fail "$1 has something mounted in it"
  fi
}

# root_make SUITE CACHE-DIR [DEBOOTSTRAP-OPTION...]: the root of SUITE in
# CACHE-DIR/root (debootstrap --variant=minbase from this machine's archive),
# made once and kept: CACHE-DIR/root-ready names the suite it holds. A root
# left half-made by a stopped run, or of another suite, is made again. Its
# downloaded packages are removed: each run works in a copy.
root_make() {
  local suite=$1 cache=$2 log
  shift 2
  root=$cache/root
  if [ -f "$cache/root-ready" ] && [ "$(cat "$cache/root-ready")" = "$suite" ]; then
    root_say "reusing the $suite root in $root"
    return 0
  fi
  root_check_served "$suite"
  if [ -e "$root" ]; then
    root_check_unmounted "$root"
    rm -rf "$root"
  fi
  rm -f "$cache/root-ready"
  mkdir -p "$cache"
  log=$cache/debootstrap.log
  # debootstrap's own output goes to the log (sh: the step's timing does not).
  # shellcheck disable=SC2016 # the arguments of sh -c
  timed "debootstrap $suite (its output in $log)" 1800 sh -c 'log=$1; shift; exec "$@" >"$log" 2>&1' sh "$log" \
    debootstrap --variant=minbase "$@" "$suite" "$root" "$(debian_archive)" ||
    { tail -n 20 "$log" >&2; root_fail "debootstrap $suite"; }
  rm -f "$root"/var/cache/apt/archives/*.deb
  echo "$suite" >"$cache/root-ready"
}

# The rest runs in a mount namespace of the stage's own (unshare --mount
# --propagation private), so that its mounts go with it even when it is
# killed; root_unmount_all, on its exit, undoes them first.
root_mounted=()
root_mount() {
  mount "$@"
  root_mounted+=("${*: -1}")
}
# shellcheck disable=SC2317 # called by the trap
root_unmount_all() {
  local i
  for ((i = ${#root_mounted[@]} - 1; i >= 0; i--)); do
    umount -l "${root_mounted[i]}" 2>/dev/null || root_say "could not unmount ${root_mounted[i]}"
  done
  root_mounted=()
}

# root_fresh ROOT RUN-DIR APT-CACHE: a fresh copy of ROOT for this run at
# RUN-DIR/root, an overlay whose changes go to RUN-DIR (emptied first), so
# that the kept root never changes; apt's downloaded packages and lists in
# APT-CACHE, shared by the runs, so that a package is fetched once; and what
# a root needs to run builds and network namespaces: /proc, /sys, /dev, and a
# fresh /run and /tmp (`ip netns` also needs the root to be a mount point of
# its own, which the overlay is). Sets fresh_root.
root_fresh() {
  local root=$1 run=$2 apt=$3
  root_check_unmounted "$run"
  rm -rf "$run"
  mkdir -p "$run/changes" "$run/overlay-work" "$run/root" "$apt/archives/partial" "$apt/lists/partial"
  trap root_unmount_all EXIT
  root_mount -t overlay overlay -o "lowerdir=$root,upperdir=$run/changes,workdir=$run/overlay-work" "$run/root"
  fresh_root=$run/root
  root_mount --bind "$apt/archives" "$fresh_root/var/cache/apt/archives"
  root_mount --bind "$apt/lists" "$fresh_root/var/lib/apt/lists"
  root_mount -t proc proc "$fresh_root/proc"
  root_mount -t sysfs sysfs "$fresh_root/sys"
  root_mount --rbind /dev "$fresh_root/dev"
  mount --make-rslave "$fresh_root/dev"
  root_mount -t tmpfs -o mode=755 tmpfs "$fresh_root/run"
  root_mount -t tmpfs -o mode=1777 tmpfs "$fresh_root/tmp"
  cp /etc/resolv.conf "$fresh_root/etc/resolv.conf"
}

# root_in ROOT NAME LIMIT SCRIPT: a timed step, SCRIPT run by bash in ROOT by
# chroot, in /work/tarnwick, in a clean environment.
root_in() {
  timed "$2" "$3" chroot "$1" /usr/bin/env -i HOME=/root LANG=C.UTF-8 CI="${CI:-}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /work/tarnwick && $4"
}
