#!/usr/bin/env bash
# Checks that the release build is reproducible: builds the program a second
# time from a copy of this tree (sources, fetched libraries included) in
# another folder, with the settings of an existing release build, and compares
# the two stripped binaries byte for byte.
#
#   scripts/reproducible.sh [BUILD-DIR [PRESET]]      (default: build-release release)
#
# BUILD-DIR must hold a finished build of PRESET, release or arm64 (cmake
# --preset PRESET, then cmake --build). The second tree lives in a temporary folder, removed at the
# end. It builds every library from nothing, never from the cache of bundled
# libraries (cmake/bundled_cache.cmake): where the first build took them from
# the cache, the comparison also checks that the cache gives the bytes a
# build from nothing gives. Exit status 0: the same bytes; 1: they differ (the first differing
# bytes are shown, and which build-machine paths either binary holds).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/common.sh
. "$top/scripts/common.sh"
first=$(cd "${1:-$top/build-release}" && pwd)
preset=${2:-release}

fail() {
  echo "reproducible: $*" >&2
  exit 1
}
[ -f "$first/CMakeCache.txt" ] || fail "$first holds no CMake build"
[ "$(cache_value "$first" TARNWICK_BUNDLED_CURL)" = ON ] || fail "$first is not a release build (TARNWICK_BUNDLED_CURL)"
[ -x "$first/tarnwick" ] || fail "$first holds no built tarnwick"

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnwick-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The copy sits at another depth than the original, so relative paths differ
# too; the build folder beside it. Build trees and git's data stay behind.
other_source=$work/a/copy/of/tarnwick
other_build=$work/elsewhere
mkdir -p "$other_source"
tar -C "$top" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$other_source" -xf -

settings=()
for name in CMAKE_BUILD_TYPE TARNWICK_WERROR TARNWICK_SERVICE_URL TARNWICK_OPENSSL_DIR TARNWICK_CURL_CA_BUNDLE \
  TARNWICK_CURL_CA_PATH; do
  value=$(cache_value "$first" "$name")
  [ -z "$value" ] || settings+=("-D$name=$value")
done
start=$SECONDS
TARNWICK_BUNDLED_CACHE=off cmake -S "$other_source" -B "$other_build" --preset "$preset" -DTARNWICK_TESTS=OFF \
  -DTARNWICK_BUNDLED_CACHE=OFF "${settings[@]}" >"$work/configure.log" ||
  { cat "$work/configure.log" >&2; fail "the second tree did not configure"; }
TARNWICK_BUNDLED_CACHE=off cmake --build "$other_build" --target tarnwick -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log" >&2; fail "the second tree did not build"; }
echo "reproducible: second build in $((SECONDS - start)) s" >&2

# The build's own strip: a cross-build's is its toolchain's.
strip=$(cache_value "$first" CMAKE_STRIP)
"$strip" -o "$work/first" "$first/tarnwick"
"$strip" -o "$work/second" "$other_build/tarnwick"
if cmp -s "$work/first" "$work/second"; then
  echo "reproducible: the stripped binaries are identical ($(stat -c %s "$work/first") bytes, sha256 $(sha256sum <"$work/first" | cut -d' ' -f1))"
  exit 0
fi
echo "reproducible: the stripped binaries differ in $(cmp -l "$work/first" "$work/second" | wc -l) bytes:" >&2
cmp -l "$work/first" "$work/second" | head -20 >&2 || true
for binary in first second; do
  strings -n 8 "$work/$binary" | grep -E "$top|$first|$work" | sed "s/^/  $binary holds: /" | head -10 >&2 || true
done
exit 1
