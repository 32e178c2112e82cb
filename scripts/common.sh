# shellcheck shell=bash
# Sourced by the project's scripts and test entries: the rule for tests that
# cannot run here, and reading a build tree's settings.

# A test that needs what a machine may lack (root, a network namespace, a
# tool) is skipped without it: status 77, which ctest (SKIP_RETURN_CODE) and
# allow_skip count as skipped. Under CI=true it fails instead, since CI must
# run everything.

# skip_test WHO MESSAGE: prints "WHO: MESSAGE" and ends the script, skipped
# (77) or, under CI=true, failed (1).
skip_test() {
  echo "$1: $2" >&2
  if [ "${CI:-}" = true ]; then
    echo "$1: under CI=true a test that cannot run fails" >&2
    exit 1
  fi
  exit 77
}

# allow_skip COMMAND...: runs COMMAND; a skip (77) counts as success.
allow_skip() {
  local status=0
  "$@" || status=$?
  if [ "$status" -eq 77 ]; then
    echo "skipped: $*" >&2
    return 0
  fi
  return "$status"
}

# cache_home: the folder kept between runs and between clones, outside any
# checkout: the bundled libraries' cache (cmake/bundled_cache.cmake) and the
# Debian roots with apt's downloads (scripts/roots.sh) live under it.
cache_home() {
  echo "${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/tarnwick"
}

# cache_value BUILD-DIR NAME: the value of a variable in that build's CMake
# cache (empty when unset).
cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"
}
