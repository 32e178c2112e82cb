#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Usage: scripts/deps.sh build|service|test
#   build    compile tarnwick
#   service  also run the local service (scripts/run without arguments, scripts/service)
#   test     also run every test, the package test included
set -euo pipefail

build_pkgs=(cmake g++ make pkg-config libcurl4-openssl-dev zlib1g-dev)
service_pkgs=(python3 python3-h2 openssl)
test_pkgs=(libgtest-dev python3-pytest iproute2 curl mandoc man-db bash zsh fish dpkg-dev file)

pkgs=("${build_pkgs[@]}")
case "${1:-build}" in
  build) ;;
  service) pkgs+=("${service_pkgs[@]}") ;;
  test) pkgs+=("${service_pkgs[@]}" "${test_pkgs[@]}") ;;
  *) echo "usage: scripts/deps.sh build|service|test" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO=sudo; else
    echo "deps: missing packages (${missing[*]}) and not root" >&2; exit 1
  fi
else
  SUDO=
fi
echo "deps: installing ${missing[*]}" >&2
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
