#!/usr/bin/env bash
# The Windows build, by the `windows` CMake preset: tarnwick.exe cross-compiled
# with mingw-w64, its libraries built from the Debian sources in third_party/src
# and linked statically; the unit tests and the end-to-end cases marked
# "windows" run under wine; the zip made, and the program in it checked to
# need no DLL but the system's. Installs no package (scripts/deps.sh test
# does); fetches the sources when they are missing (scripts/fetch-sources.sh).
#
#   .ci/windows-cross.sh [build-dir]        (default: build-windows)
#
# The build directory is kept: a later run builds only what changed, and the
# libraries are not built again. CMAKE_BUILD_PARALLEL_LEVEL, when set, is the
# number of compilers (default: one per core).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$root/build-windows}")
cd "$root"

# The DLLs a program may need that every Windows has.
system_dlls="advapi32.dll bcrypt.dll crypt32.dll kernel32.dll msvcrt.dll shell32.dll user32.dll ws2_32.dll"

step() {
	echo "windows-cross: $*"
	"$@"
}
fail() {
	echo "windows-cross: $*" >&2
	exit 1
}
stop_wine() {
	local prefix
	for prefix in "$out/wine" "$out/wine-e2e"; do
		WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
	done
}
trap stop_wine EXIT

step scripts/fetch-sources.sh
step cmake --preset windows -B "$out" -DTARNWICK_WERROR=ON -DTARNWICK_TESTS=ON
step cmake --build "$out" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
step ctest --test-dir "$out" --output-on-failure --parallel "$(nproc)"
step cmake --build "$out" --target package

cached() { sed -n "s/^$1:[A-Z]*=//p" "$out/CMakeCache.txt"; }
version=$(cached CMAKE_PROJECT_VERSION)
objdump=$(cached CMAKE_OBJDUMP)
zip="$out/tarnwick-$version-windows-x86_64.zip"
[ -f "$zip" ] || fail "no $zip"
unpacked="$out/zip-check"
rm -rf "$unpacked"
mkdir -p "$unpacked"
(cd "$unpacked" && cmake -E tar xf "$zip")
exe="$unpacked/tarnwick-$version-windows-x86_64/tarnwick.exe"
[ -f "$exe" ] || fail "no tarnwick.exe in $zip"

echo "windows-cross: the DLLs tarnwick.exe imports:"
mapfile -t dlls < <("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p')
[ "${#dlls[@]}" -gt 0 ] || fail "objdump found no imports in $exe"
for dll in "${dlls[@]}"; do
	echo "  $dll"
	case " $system_dlls " in
	*" ${dll,,} "*) ;;
	*) fail "tarnwick.exe needs $dll, which is not a system DLL" ;;
	esac
done
echo "windows-cross: the zipped tarnwick.exe under wine"
help=$("$root/tests/wine/runner.sh" "$out/wine" "$exe") || fail "the zipped tarnwick.exe failed"
grep -q '^Usage:' <<<"$help" || fail "the zipped tarnwick.exe did not show its help screen"
echo "windows-cross: all done: $zip"
