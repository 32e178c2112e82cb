#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Usage: scripts/deps.sh build|sources|release|service|bench|test|test-native
#   build:   what the default build needs (cmake --preset default, or
#            cmake -S . -B build): the system's shared libcurl, and the
#            package of every header it includes (libcurl, OpenSSL, nghttp2,
#            zlib, GoogleTest), each named, not left to another's dependencies
#   sources: what scripts/fetch-sources.sh needs (curl, dpkg-source)
#   release: build and sources, and perl for OpenSSL's Configure: the release
#            preset builds the static OpenSSL, nghttp2, zlib, c-ares and
#            libcurl it links from third_party/src, not the system's
#   service: build, and what the local service needs (scripts/run without
#            arguments, scripts/service)
#   bench:   release, and what bench/run.sh needs
#   test:    release and service, and everything the test stages use
#   test-native: test without the cross-builds' compilers and emulators (the
#            Debian 13 stage, which builds and tests the native program only)
#
# Works on Debian 12 (bookworm) and 13 (trixie): compilers are the
# distribution's default ones (clang, llvm), never a pinned version. A shared
# build needs libcurl TARNWICK_LIBCURL_FLOOR or later (CMakeLists.txt); where
# the release's own libcurl is older (Debian 12: 7.88.1), its development
# package and libcurl4 come from the release's backports suite, which is
# added to apt's sources first (with the archive address apt already uses)
# when no source names it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/apt-archive.sh
. "$top/scripts/apt-archive.sh"

build_pkgs=(cmake g++ make pkg-config zlib1g-dev libcurl4-openssl-dev libssl-dev libnghttp2-dev libgtest-dev)
sources_pkgs=(curl dpkg-dev)
release_pkgs=("${build_pkgs[@]}" "${sources_pkgs[@]}" perl)
service_pkgs=(python3 python3-h2 openssl)
bench_pkgs=(nghttp2-server nginx-light curl hyperfine time openssl iproute2 util-linux valgrind linux-perf python3)
test_pkgs=(
  python3-pytest iproute2 curl                    # unit and end-to-end tests
  tinyproxy stunnel4 microsocks                   # real proxies for the proxy tests
  apache2 haproxy                                 # real servers answering a POST early
  mandoc man-db bash zsh fish                     # man page and completion tests
  dpkg-dev file lintian                           # the packages (dpkg-shlibdeps; file: CPack; lintian)
  nginx-light                                     # a real server for the end-to-end tests
  debootstrap                                     # the Debian 11 and 13 stages (.ci/debian11.sh, debian13.sh)
  dnsmasq-base                                    # a DNS server for the static program in bare roots
                                                  # (the daemon alone: no service is started)
  clang libclang-rt-dev llvm                      # sanitized suite and fuzz targets (llvm: llvm-symbolizer)
)
cross_pkgs=(
  g++-mingw-w64-x86-64 wine wine64 googletest     # the Windows build (GoogleTest built from source) and its
                                                  # tests under wine
  gcc-aarch64-linux-gnu g++-aarch64-linux-gnu     # the Linux arm64 build (GoogleTest built from source)
  libc6-dev-arm64-cross qemu-user-static          # and its tests under qemu in user mode
)

case "${1:-build}" in
  build) pkgs=("${build_pkgs[@]}") ;;
  sources) pkgs=("${sources_pkgs[@]}") ;;
  release) pkgs=("${release_pkgs[@]}") ;;
  service) pkgs=("${build_pkgs[@]}" "${service_pkgs[@]}") ;;
  bench) pkgs=("${release_pkgs[@]}" "${bench_pkgs[@]}") ;;
  test) pkgs=("${release_pkgs[@]}" "${service_pkgs[@]}" "${test_pkgs[@]}" "${cross_pkgs[@]}") ;;
  test-native) pkgs=("${release_pkgs[@]}" "${service_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: scripts/deps.sh build|sources|release|service|bench|test|test-native" >&2; exit 2 ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO=sudo; else SUDO=; fi
else
  SUDO=
fi
as_root() {
  if [ "$(id -u)" -ne 0 ] && [ -z "$SUDO" ]; then
    echo "deps: need root (or sudo) to: $*" >&2
    exit 1
  fi
  $SUDO "$@"
}

# installed_version PACKAGE: its installed version, empty when not installed.
installed_version() {
  { dpkg-query -W -f='${Status} ${Version}' "$1" 2>/dev/null || true; } | sed -n 's/^install ok installed //p'
}

# The oldest libcurl a shared build accepts, and the suite to take it from
# where the release's own is older.
libcurl_floor=$(sed -n 's/^set(TARNWICK_LIBCURL_FLOOR \([0-9.]*\) .*/\1/p' "$top/CMakeLists.txt")
[ -n "$libcurl_floor" ] || { echo "deps: no TARNWICK_LIBCURL_FLOOR in CMakeLists.txt" >&2; exit 1; }
case "$(debian_codename)" in
  bookworm) libcurl_suite=bookworm-backports ;;
  *) libcurl_suite= ;;
esac
# The packages of curl's source, which must all be of one version: taken from
# that suite together, with those of them already installed.
curl_family=(libcurl4-openssl-dev libcurl4 curl)

missing=()
wanted_family=()
for p in "${pkgs[@]}"; do
  if [ -n "$libcurl_suite" ] && [[ " ${curl_family[*]} " == *" $p "* ]]; then
    wanted_family+=("$p")
    [ "$p" != libcurl4-openssl-dev ] || wanted_family+=(libcurl4)
  elif [ -z "$(installed_version "$p")" ]; then
    missing+=("$p")
  fi
done
libcurl_missing=()
if [ ${#wanted_family[@]} -gt 0 ]; then
  needed=0
  for p in "${wanted_family[@]}"; do
    version=$(installed_version "$p")
    # The command only needs to be there; the library must reach the floor.
    if [ -z "$version" ] || { [ "$p" != curl ] && dpkg --compare-versions "$version" lt "$libcurl_floor"; }; then
      needed=1
    fi
  done
  if [ "$needed" -eq 1 ]; then
    for p in "${curl_family[@]}"; do
      if [[ " ${wanted_family[*]} " == *" $p "* ]] || [ -n "$(installed_version "$p")" ]; then
        libcurl_missing+=("$p/$libcurl_suite")
      fi
    done
  fi
fi

if [ ${#libcurl_missing[@]} -gt 0 ] && ! apt_has_suite "$libcurl_suite"; then
  archive=$(debian_archive)
  sources=/etc/apt/sources.list.d/$libcurl_suite.sources
  echo "deps: adding $libcurl_suite ($archive) to apt's sources: $sources" >&2
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\n' "$archive" "$libcurl_suite"
    [ ! -f "$keyring" ] || printf 'Signed-By: %s\n' "$keyring"
  } | as_root tee "$sources" >/dev/null
fi

if [ $((${#missing[@]} + ${#libcurl_missing[@]})) -gt 0 ]; then
  echo "deps: installing ${missing[*]} ${libcurl_missing[*]}" >&2
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" "${libcurl_missing[@]}" >/dev/null
fi
