#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Usage: scripts/deps.sh build|sources|release|service|bench|test
#   build:   what the default build needs (cmake --preset default, or
#            cmake -S . -B build): the system's shared libcurl, GoogleTest
#   sources: what scripts/fetch-sources.sh needs (curl, dpkg-source)
#   release: build and sources, and the static libraries the release preset
#            links (OpenSSL, nghttp2, zlib)
#   service: build, and what the local service needs (scripts/run without
#            arguments, scripts/service)
#   bench:   release, and what bench/run.sh needs
#   test:    release and service, and everything the test stages use
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config zlib1g-dev libcurl4-openssl-dev libgtest-dev)
sources_pkgs=(curl dpkg-dev)
release_pkgs=("${build_pkgs[@]}" "${sources_pkgs[@]}" libssl-dev libnghttp2-dev perl)
service_pkgs=(python3 python3-h2 openssl)
bench_pkgs=(nghttp2-server nginx-light curl hyperfine time openssl iproute2 util-linux valgrind python3)
test_pkgs=(
  python3-pytest iproute2 curl                    # unit and end-to-end tests
  tinyproxy stunnel4 microsocks                   # real proxies for the proxy tests
  apache2 haproxy                                 # real servers answering a POST early
  mandoc man-db bash zsh fish                     # man page and completion tests
  dpkg-dev file lintian                           # the packages (dpkg-shlibdeps; file: CPack; lintian)
  g++-mingw-w64-x86-64 wine wine64 googletest     # the Windows build (GoogleTest built from source) and its
                                                  # tests under wine
  clang-14 libclang-rt-14-dev llvm-14             # sanitized suite and fuzz targets (llvm: llvm-symbolizer)
)

case "${1:-build}" in
  build) pkgs=("${build_pkgs[@]}") ;;
  sources) pkgs=("${sources_pkgs[@]}") ;;
  release) pkgs=("${release_pkgs[@]}") ;;
  service) pkgs=("${build_pkgs[@]}" "${service_pkgs[@]}") ;;
  bench) pkgs=("${release_pkgs[@]}" "${bench_pkgs[@]}") ;;
  test) pkgs=("${release_pkgs[@]}" "${service_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: scripts/deps.sh build|sources|release|service|bench|test" >&2; exit 2 ;;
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

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}" >&2
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
