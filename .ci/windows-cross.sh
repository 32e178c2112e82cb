#!/usr/bin/env bash
# Builds for Windows what can be built here, with Debian's mingw-w64, and runs
# the Windows unit tests under wine. Installs nothing: it needs the Debian
# packages g++-mingw-w64-x86-64, googletest, libcurl4-openssl-dev, zlib1g-dev,
# wine and wine64 (and script, from bsdutils).
#
#   .ci/windows-cross.sh [build-dir]        (default: build-windows)
#
# What is compiled, with the warnings of CMakeLists.txt and -Werror:
#   - every source file under src/ that includes neither libcurl nor zlib, the
#     POSIX platform file aside: compiled to objects;
#   - the files that include libcurl or zlib: checked syntax-only against
#     Debian's libcurl and zlib headers, which are written for Windows too.
#     There is no Windows libcurl or zlib to link, so no tarnwick.exe either;
#   - the style room's unit tests (against the simulated console) and the
#     Win32 platform layer's unit tests: linked and run under wine, the latter
#     with a console of wine's on a pseudo-terminal.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=$(realpath -m "${1:-$root/build-windows}")
cxx=x86_64-w64-mingw32-g++-posix
gtest=/usr/src/googletest/googletest
curl_include=/usr/include/x86_64-linux-gnu

fail() {
  echo "windows-cross: $*" >&2
  exit 1
}
for tool in "$cxx" wine wineserver script timeout; do
  command -v "$tool" >/dev/null || fail "$tool not found"
done
[ -f "$gtest/src/gtest-all.cc" ] || fail "GoogleTest sources not found in $gtest (package googletest)"
[ -f "$curl_include/curl/curl.h" ] || fail "libcurl headers not found (package libcurl4-openssl-dev)"
[ -f /usr/include/zlib.h ] || fail "zlib headers not found (package zlib1g-dev)"

rm -rf "$out"
mkdir -p "$out/obj" "$out/include" "$out/generated"

# The warnings the CMake build uses, so both builds hold the same line.
read -r -a warnings < <(sed -n 's/^ *set(TARNWICK_WARNINGS \(-W.*\))$/\1/p' "$root/CMakeLists.txt")
[ "${#warnings[@]}" -gt 0 ] || fail "no TARNWICK_WARNINGS in CMakeLists.txt"
warnings+=(-Werror)

# config.h as CMake would make it.
version=$(sed -n 's/^project(tarnwick VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
url=$(sed -n 's/^set(TARNWICK_SERVICE_URL "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")
sed -e "s|@PROJECT_VERSION@|$version|" -e "s|@TARNWICK_SERVICE_URL@|$url|" \
  "$root/src/config.h.in" >"$out/generated/config.h"

# Only libcurl's and zlib's headers: the rest of Debian's include directories
# would stand in for the Windows ones.
ln -s "$curl_include/curl" "$out/include/curl"
ln -s /usr/include/zlib.h /usr/include/zconf.h "$out/include/"

flags=(-std=c++20 -O1 "${warnings[@]}" -I"$root/src" -I"$out/generated" -isystem "$out/include"
  -isystem "$gtest/include")

objects=()  # compiled sources, relative to the root
syntax=()   # sources checked syntax-only
while IFS= read -r src; do
  case "$src" in src/platform/platform_posix.cpp) continue ;; esac
  if grep -Eq '^#include <(curl/|zlib\.h)' "$root/$src"; then
    syntax+=("$src")
  else
    objects+=("$src")
  fi
done < <(cd "$root" && find src -name '*.cpp' | sort)
tests=(tests/unit/console_test.cpp tests/unit/console_switch_test.cpp tests/unit/fake_console.cpp
  tests/unit/platform_win32_test.cpp)

obj() { echo "$out/obj/${1%.cpp}.o"; }
compile() {
  mkdir -p "$(dirname "$(obj "$1")")"
  "$cxx" "${flags[@]}" -c "$root/$1" -o "$(obj "$1")"
}
for src in "${objects[@]}" "${tests[@]}"; do
  echo "compile      $src"
  compile "$src"
done
# A failure here is reported at the end, after the tests have had their run.
failed=()
for src in "${syntax[@]}"; do
  echo "syntax only  $src"
  "$cxx" "${flags[@]}" -fsyntax-only "$root/$src" || failed+=("$src")
done

echo "compile      GoogleTest"
"$cxx" -std=c++20 -O1 -isystem "$gtest/include" -I"$gtest" -c "$gtest/src/gtest-all.cc" -o "$out/obj/gtest-all.o"
"$cxx" -std=c++20 -O1 -isystem "$gtest/include" -I"$gtest" -c "$gtest/src/gtest_main.cc" -o "$out/obj/gtest_main.o"

link() {
  local exe=$1
  shift
  echo "link         $exe"
  "$cxx" -static -o "$out/$exe" "$@" "$out/obj/gtest-all.o" "$out/obj/gtest_main.o" -lshell32
}
style=()
for src in "${objects[@]}"; do
  case "$src" in src/style/* | src/util/*) style+=("$(obj "$src")") ;; esac
done
link unit_console.exe "${style[@]}" "$(obj tests/unit/console_test.cpp)" "$(obj tests/unit/console_switch_test.cpp)" \
  "$(obj tests/unit/fake_console.cpp)"
link unit_platform_win32.exe "${style[@]}" "$(obj src/platform/platform_win32.cpp)" \
  "$(obj tests/unit/platform_win32_test.cpp)"

# A prefix of our own, made before the tests so that its set-up time is not
# theirs; the wine server of this prefix is stopped at the end.
export WINEPREFIX="$out/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
echo "wine         making the prefix"
timeout 300 wine wineboot --init </dev/null >/dev/null 2>&1 || fail "wine could not make its prefix"

echo "run          unit_console.exe"
timeout 120 wine "$out/unit_console.exe" --gtest_color=no </dev/null
# On a pseudo-terminal wine gives the program a console, drawn with escape
# sequences of its own, which are taken out of the log.
echo "run          unit_platform_win32.exe (on a console)"
timeout 120 script -qec "wine '$out/unit_platform_win32.exe' --gtest_color=no" /dev/null </dev/null |
  sed -E -e 's/\x1b\[[0-9]*C/ /g' -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' -e 's/\r//g'
[ "${#failed[@]}" -eq 0 ] || fail "not valid for Windows: ${failed[*]}"
echo "windows-cross: all done"
