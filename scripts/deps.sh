#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Usage: scripts/deps.sh build|service|bench|test
#   build:   what building tarnwick needs, including Debian's curl source package
#            for the bundled, reduced libcurl (the default build)
#   service: that, and what the local service needs (scripts/run without
#            arguments, scripts/service)
#   bench:   that, and what bench/run.sh needs
#   test:    all that but bench, and everything the test stages use
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config dpkg-dev zlib1g-dev libssl-dev libnghttp2-dev libcurl4-openssl-dev)
service_pkgs=(python3 python3-h2 openssl)
bench_pkgs=(nghttp2-server curl hyperfine time openssl iproute2 python3)
test_pkgs=(
  libgtest-dev python3-pytest iproute2 curl       # unit and end-to-end tests
  tinyproxy stunnel4 microsocks                   # real proxies for the proxy tests
  mandoc man-db bash zsh fish file                # man page and completion tests, the .deb (file: CPack)
  g++-mingw-w64-x86-64 wine wine64 googletest perl  # the Windows build (GoogleTest and OpenSSL
                                                  # built from source) and its tests under wine
  clang-14 libclang-rt-14-dev llvm-14             # sanitized suite and fuzz targets (llvm: llvm-symbolizer)
)

pkgs=("${build_pkgs[@]}")
case "${1:-build}" in
  build) ;;
  service) pkgs+=("${service_pkgs[@]}") ;;
  bench) pkgs+=("${bench_pkgs[@]}") ;;
  test) pkgs+=("${service_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: scripts/deps.sh build|service|bench|test" >&2; exit 2 ;;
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

need_update=0
# The bundled libcurl is built from Debian's source package: apt needs deb-src lines.
if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "deps: adding deb-src to the apt sources" >&2
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && as_root sed -i -E 's/^Types: deb$/Types: deb deb-src/' "$f"
  done
  if [ -f /etc/apt/sources.list ] && grep -qE '^deb ' /etc/apt/sources.list; then
    as_root sh -c "grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >> /etc/apt/sources.list"
  fi
  need_update=1
fi

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  as_root apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}" >&2
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
