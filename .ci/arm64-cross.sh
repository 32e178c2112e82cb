#!/usr/bin/env bash
# The Linux arm64 build, by the `arm64` CMake preset: the release build
# cross-compiled for aarch64 with Debian's cross compilers, its libraries built
# from the Debian sources in third_party/src and linked statically; the unit
# tests and the end-to-end cases marked "arm64" run under qemu in user mode,
# among them the program by chroot in two bare roots, qemu copied in beside
# it, with no library of the target's (tests/e2e/release/test_roots.py);
# the tarball made, unpacked and checked like the x86-64 one
# (scripts/package-test.sh arm64: its files and licences, a stripped aarch64
# binary with no interpreter, no NEEDED entry, static-pie and full RELRO, run
# under qemu: the help screen and one request); a second build from a copy of the
# tree in another folder, whose stripped binary must be the same bytes
# (scripts/reproducible.sh); and the help screen and a parse error compared
# byte for byte with the x86-64 release build's, where one is built
# (build-release/, or TARNWICK_REFERENCE_BIN). Installs no package
# (scripts/deps.sh test does); fetches the sources when they are missing
# (scripts/fetch-sources.sh).
#
#   .ci/arm64-cross.sh
#
# The build directory, build-arm64, is kept: a later run builds only what
# changed, and the libraries are not built again; a new one takes them from
# the cache of bundled libraries where it holds them (cmake/bundled_cache.cmake).
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of compilers (default:
# one per core).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$root/build-arm64
cd "$root"

step() {
	echo "arm64-cross: $*"
	"$@"
}
fail() {
	echo "arm64-cross: $*" >&2
	exit 1
}

step scripts/fetch-sources.sh
step cmake --preset arm64 -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON
step cmake --build --preset arm64 --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
step ctest --preset arm64 --parallel "$(nproc)"
step scripts/package-test.sh arm64
step scripts/reproducible.sh "$out" arm64

cached() { sed -n "s/^$1:[A-Z]*=//p" "$out/CMakeCache.txt"; }
emulator=("$(cached TARNWICK_QEMU)" -L "$(cached TARNWICK_CROSS_ROOT)")
reference=${TARNWICK_REFERENCE_BIN:-$root/build-release/tarnwick}
if [ -x "$reference" ]; then
	echo "arm64-cross: the help screen and a parse error against $reference"
	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	# record NAME ARGUMENTS COMMAND...: COMMAND's standard output, standard
	# error and exit status, run with ARGUMENTS (words) in a clean environment.
	record() {
		local name=$1 args=$2 status=0
		shift 2
		# shellcheck disable=SC2086 # the words of the case
		env -i PATH=/usr/bin:/bin "$@" $args >"$work/$name.stdout" 2>"$work/$name.stderr" || status=$?
		echo "$status" >"$work/$name.status"
	}
	for args in "" "check -x"; do
		record x86-64 "$args" "$reference"
		record arm64 "$args" "${emulator[@]}" "$out/tarnwick"
		for part in stdout stderr status; do
			cmp "$work/x86-64.$part" "$work/arm64.$part" ||
				fail "tarnwick $args: the arm64 build's $part differs from the x86-64 build's"
		done
	done
else
	echo "arm64-cross: no x86-64 release build at $reference to compare with (the end-to-end cases compared the bytes)"
fi
echo "arm64-cross: all done: $(ls "$out"/tarnwick-*-linux-arm64.tar.gz)"
