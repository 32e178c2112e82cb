#!/usr/bin/env bash
# Package test: both packages, checked and run the way a user gets them.
#
#   scripts/package-test.sh [tarball|deb|arm64]      (default: tarball and deb)
#
#   - The release tarball (release preset, build-release/, cpack): unpacked
#     into a temporary folder; its files and licence texts, a stripped binary
#     for this machine's processor that is fully static (no program
#     interpreter, no NEEDED entry, static-pie, full RELRO), then that
#     binary's help screen and one request to the local service.
#   - arm64: the same for the arm64 preset's tarball (build-arm64/), its
#     aarch64 binary run under the build's emulator (qemu in user mode).
#   - The Debian package (deb workflow: the default build for prefix /usr, in
#     build-deb/): its control fields (Depends holds the package of the
#     libcurl it links, libcurl4 or on Debian 13 libcurl4t64, from the build's
#     TARNWICK_LIBCURL_FLOOR on), copyright and changelog, installed
#     with dpkg -i, /usr/bin/tarnwick run (help screen, one request), removed
#     with dpkg -r on every way out, failure included.
#   - Both binaries: full RELRO and no unneeded sections (lintian's
#     hardening-no-bindnow and binary-has-unneeded-section for the .deb).
#
# The release part needs the fetched library sources
# (scripts/fetch-sources.sh); the Debian part needs root and is
# skipped without it (scripts/common.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
deb_build=$top/build-deb
installed=/usr/bin/tarnwick
jobs=$(nproc)

say() { echo "package-test: $*" >&2; }
fail() { say "FAILED: $*"; exit 1; }

# shellcheck source=scripts/local-service.sh
. "$top/scripts/local-service.sh"

# Whether a tarnwick package is installed, or half-way in or out.
package_present() {
  local state
  state=$(dpkg-query -W -f='${db:Status-Status}' tarnwick 2>/dev/null) || return 1
  case "$state" in "" | not-installed | config-files) return 1 ;; esac
}

work=$(mktemp -d)
cleanup() {
  local status=$?
  stop_service
  if [ -n "${deb_installed:-}" ] && package_present; then
    dpkg -r tarnwick >/dev/null || { say "dpkg -r tarnwick failed"; status=1; }
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# one_file PATTERN: the single file matching PATTERN (a glob), or a failure.
one_file() {
  local found=()
  mapfile -t found < <(compgen -G "$1" || true)
  if [ ${#found[@]} -ne 1 ] || [ ! -f "${found[0]}" ]; then
    fail "expected one file $1, found: ${found[*]}"
  fi
  echo "${found[0]}"
}

# run_program PROGRAM BUILD [RUNNER...]: its help screen, then one request to
# the local service (the address built into BUILD), each in a clean
# environment, the program started by RUNNER where one is given.
run_program() {
  local program=$1 build=$2 help reply
  shift 2
  say "running $program"
  help=$(env -i PATH=/usr/bin:/bin NO_COLOR=1 "$@" "$program") || fail "the help screen ended with status $?"
  [ "$(printf '%s\n' "$help" | sed -n 2p)" = "Usage:" ] || fail "no help screen: $help"
  start_service "$work/service" "$(service_url "$build")" 120
  reply=$(env -i PATH=/usr/bin:/bin HTTPS_PROXY="$HTTPS_PROXY" SSL_CERT_FILE="$SSL_CERT_FILE" \
    "$@" "$program" plan -a "$service_key") || fail "the request ended with status $?: $reply"
  stop_service
  [ "$(printf '%s\n' "$reply" | sed -n 2p)" = "✅ 200 OK" ] || fail "unexpected reply: $reply"
  case "$reply" in *'"plan": "free"'*) ;; *) fail "not the local service's plan reply: $reply" ;; esac
}

# hardened PROGRAM: position-independent (loaded at a random address), full
# RELRO (a GNU_RELRO segment, every symbol bound at start) and no section a
# stripped program has no use for (.comment, .note): what lintian asks of a
# Debian package's binaries, checked with readelf so that it holds for the
# tarballs too.
hardened() {
  readelf -hW "$1" | grep -Eq '^ *Type: +DYN ' || fail "$1 is not a position-independent executable"
  readelf -lW "$1" | grep -q ' GNU_RELRO ' || fail "$1 has no RELRO segment"
  readelf -dW "$1" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$1 is not bound at start (-z now)"
  ! readelf -SW "$1" | grep -Eq ' \.(comment|note) ' || fail "$1 holds a .comment or .note section"
}

# fully_static PROGRAM: no program interpreter (PT_INTERP) and no shared
# library named (NEEDED), position-independent all the same: static-pie, which
# relocates itself at start (hardened checks the rest).
fully_static() {
  ! readelf -lW "$1" | grep -q ' INTERP ' || fail "$1 names a program interpreter"
  ! readelf -dW "$1" | grep -q '(NEEDED)' || fail "$1 names shared libraries: $(readelf -dW "$1" | grep '(NEEDED)')"
  readelf -dW "$1" | grep -Eq '\(FLAGS_1\).* PIE' || fail "$1 is not a static-pie program"
}

# gzip_reproducible FILE: compressed without a file name or time stamp (gzip -9n).
gzip_reproducible() {
  local header
  header=$(od -An -tx1 -N8 "$1" | tr -d ' \n')
  # 1f8b, method 08, flags without FNAME (08), a zero time stamp.
  if [ "${header:0:6}" != 1f8b08 ] || [ $((0x${header:6:2} & 8)) -ne 0 ] || [ "${header:8:8}" != 00000000 ]; then
    fail "$1 is not compressed with gzip -n (header $header)"
  fi
}

# tarball_test PRESET PLATFORM MACHINE [RUNNER...]: the tarball of that preset
# (tarnwick-<version>-PLATFORM.tar.gz), its binary for MACHINE (as readelf
# names it), run by RUNNER where one is given.
tarball_test() {
  local preset=$1 platform=$2 machine=$3 build=$top/build-$1
  shift 3
  say "building the $preset tarball"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" >/dev/null
  rm -f "$build"/tarnwick-*.tar.gz
  cpack --preset "$preset" >/dev/null
  local tarball name root
  tarball=$(one_file "$build/tarnwick-*-$platform.tar.gz")
  name=$(basename "$tarball" .tar.gz)
  say "unpacking ${tarball##*/}"
  mkdir "$work/unpacked"
  tar -xzf "$tarball" -C "$work/unpacked"
  root=$work/unpacked/$name
  [ "$(ls "$work/unpacked")" = "$name" ] || fail "the tarball does not hold the one folder $name"

  local doc=$root/share/doc/tarnwick f
  for f in bin/tarnwick share/man/man1/tarnwick.1.gz share/bash-completion/completions/tarnwick \
    share/doc/tarnwick/README.md share/doc/tarnwick/LICENSE share/doc/tarnwick/licenses/curl/COPYING \
    share/doc/tarnwick/licenses/openssl/LICENSE.txt share/doc/tarnwick/licenses/nghttp2/COPYING \
    share/doc/tarnwick/licenses/zlib/LICENSE share/doc/tarnwick/licenses/c-ares/LICENSE.md; do
    [ -f "$root/$f" ] || fail "the tarball does not hold $f"
  done
  one_file "$doc/licenses/gcc-*/copyright" >/dev/null
  # The C library linked in: glibc's, or for a cross-build the cross
  # toolchain's package of it.
  [ -f "$doc/licenses/glibc/copyright" ] || one_file "$doc/licenses/cross-toolchain-base*/copyright" >/dev/null
  [ -n "$(find "$root/share" -name _tarnwick)" ] || fail "the tarball holds no zsh completion"
  [ -n "$(find "$root/share" -name tarnwick.fish)" ] || fail "the tarball holds no fish completion"
  cmp -s "$doc/LICENSE" LICENSE || fail "LICENSE differs from the source's"
  cmp -s "$doc/licenses/curl/COPYING" third_party/src/curl/COPYING || fail "curl's COPYING is not the fetched source's"
  cmp -s "$doc/licenses/openssl/LICENSE.txt" third_party/src/openssl/LICENSE.txt ||
    fail "OpenSSL's LICENSE.txt is not the fetched source's"
  cmp -s "$doc/licenses/nghttp2/COPYING" third_party/src/nghttp2/COPYING || fail "nghttp2's COPYING is not the fetched source's"
  cmp -s "$doc/licenses/zlib/LICENSE" third_party/src/zlib/LICENSE || fail "zlib's LICENSE is not the fetched source's"
  cmp -s "$doc/licenses/c-ares/LICENSE.md" third_party/src/c-ares/LICENSE.md ||
    fail "c-ares' LICENSE.md is not the fetched source's"
  gzip_reproducible "$root/share/man/man1/tarnwick.1.gz"

  local program=$root/bin/tarnwick
  ! readelf -S "$program" | grep -q '\.symtab' || fail "$program is not stripped"
  readelf -h "$program" | grep -Eq "^ *Machine: +$machine\$" || fail "$program is not a program for $machine"
  fully_static "$program"
  hardened "$program"
  MANPATH=$root/share/man man -w tarnwick | grep -qx "$root/share/man/man1/tarnwick.1.gz" ||
    fail "man does not find the page in the unpacked tree"
  run_program "$program" "$build" "$@"
  say "tarball passed (${tarball##*/}: no interpreter, no NEEDED, static-pie, full RELRO)"
}

deb_test() {
  if [ "$(id -u)" -ne 0 ]; then
    skip_test package-test "the Debian package's test needs root for dpkg -i"
  fi
  if package_present; then
    fail "a tarnwick package is installed already; this test installs and removes its own"
  fi
  say "building the Debian package"
  rm -f "$deb_build"/tarnwick_*.deb
  cmake --preset deb >/dev/null
  cmake --build --preset deb -j"$jobs" >/dev/null
  cpack --preset deb >/dev/null
  local deb
  deb=$(one_file "$deb_build/tarnwick_*.deb")

  local depends floor
  depends=$(dpkg-deb -f "$deb" Depends)
  floor=$(cache_value "$deb_build" TARNWICK_LIBCURL_FLOOR)
  [ -n "$floor" ] || fail "no TARNWICK_LIBCURL_FLOOR in $deb_build/CMakeCache.txt"
  case ", $depends," in
    *", libcurl4 (>= $floor),"* | *", libcurl4t64 (>= $floor),"*) ;;
    *) fail "Depends holds neither libcurl4 nor libcurl4t64 (>= $floor): $depends" ;;
  esac
  case ", $depends," in *", libc6 (>= "*) ;; *) fail "Depends names no libc6: $depends" ;; esac
  [ "$(dpkg-deb -f "$deb" Recommends)" = ca-certificates ] || fail "Recommends is not ca-certificates"

  say "installing ${deb##*/}"
  deb_installed=1
  dpkg -i "$deb" >/dev/null
  local doc=/usr/share/doc/tarnwick f
  for f in "$installed" /usr/share/man/man1/tarnwick.1.gz /usr/share/bash-completion/completions/tarnwick \
    "$doc/copyright" "$doc/changelog.gz" "$doc/README.md"; do
    dpkg -L tarnwick | grep -qx "$f" || fail "the package does not hold $f"
    [ -f "$f" ] || fail "$f is not installed"
  done
  dpkg -L tarnwick | grep -q '/_tarnwick$' || fail "the package holds no zsh completion"
  dpkg -L tarnwick | grep -q '/tarnwick\.fish$' || fail "the package holds no fish completion"
  ! dpkg -L tarnwick | grep -q '/LICENSE$' || fail "the package holds LICENSE besides its copyright file"
  [ "$(man -w tarnwick)" = /usr/share/man/man1/tarnwick.1.gz ] || fail "man does not find the installed page"
  gzip_reproducible /usr/share/man/man1/tarnwick.1.gz
  gzip_reproducible "$doc/changelog.gz"
  [ "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l - -S Version)" = "$(dpkg-deb -f "$deb" Version)" ] ||
    fail "the changelog's newest entry is not the package's version"
  # The copyright file in Debian's format, holding LICENSE's text.
  head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not in Debian's machine-readable format"
  grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no Expat (MIT) licence"
  grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' LICENSE)" "$doc/copyright" ||
    fail "the copyright file does not name LICENSE's holder"
  diff <(sed -n '/^License: Expat$/,$p' "$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//') \
    <(sed '1,/^Copyright (c)/d' LICENSE | sed '1{/^$/d}') >/dev/null ||
    fail "the copyright file's licence text is not LICENSE's"
  ! readelf -S "$installed" | grep -q '\.symtab' || fail "$installed is not stripped"
  hardened "$installed"
  # lintian's own word on the tags of hardening the package could miss.
  local tags
  tags=$(lintian --display-info --tags hardening-no-bindnow,binary-has-unneeded-section "$deb" \
    2>"$work/lintian.log") || fail "lintian failed: $(cat "$work/lintian.log")"
  [ -z "$tags" ] || fail "lintian: $tags"

  run_program "$installed" "$deb_build"
  say "Debian package passed (Depends: $depends)"
}

release_tarball_test() {
  tarball_test release "linux-$(uname -m)" "$(readelf -h /bin/sh | sed -n 's/^ *Machine: *//p')"
}

# The emulator and the target's root of the arm64 build (cmake/aarch64-linux-gnu.cmake).
arm64_tarball_test() {
  local build=$top/build-arm64
  [ -f "$build/CMakeCache.txt" ] || fail "no arm64 build in $build (.ci/arm64-cross.sh makes it)"
  tarball_test arm64 linux-arm64 AArch64 "$(cache_value "$build" TARNWICK_QEMU)" -L "$(cache_value "$build" TARNWICK_CROSS_ROOT)"
}

case "${1:-}" in
  "")
    release_tarball_test
    deb_test
    ;;
  tarball) release_tarball_test ;;
  deb) deb_test ;;
  arm64) arm64_tarball_test ;;
  *) echo "usage: scripts/package-test.sh [tarball|deb|arm64]" >&2; exit 2 ;;
esac
