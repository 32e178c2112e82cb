#!/usr/bin/env bash
# Fetches the source packages that the static builds (the `release` and
# `windows` CMake presets) compile, from Debian's archive, at pinned versions,
# into third_party/src/<name>/ with Debian's patches applied.
#
#   scripts/fetch-sources.sh [name...]     (default: every source below)
#
# Each package's .dsc is checked against the SHA-256 written here, and
# dpkg-source checks every other file against the .dsc, so nothing unchecked
# is unpacked. A source already unpacked at its pinned version is left alone.
# Needs curl and dpkg-dev (dpkg-source); touches no apt configuration.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dest=${TARNWICK_SOURCES_DIR:-$top/third_party/src}
archive=${DEBIAN_ARCHIVE:-http://deb.debian.org}

# name  source-package  version  pool directory  SHA-256 of the .dsc
# (Versions whose sources the archive still serves: the newest security
# uploads of zlib and openssl are sometimes missing there.)
sources=(
  "curl     curl     7.88.1-10+deb12u15  debian/pool/main/c/curl                2744f12e3aef161c0361743fa1b318296b122e566e47f381e4a63320fbcc23f4"
  "nghttp2  nghttp2  1.52.0-1+deb12u3    debian/pool/main/n/nghttp2             d4fcb364e461616ef63cb0653a71f08a9ae23703d497745e90160ed7d1eda393"
  "openssl  openssl  3.0.20-1~deb12u2    debian-security/pool/updates/main/o/openssl  a614474a2773c23b10c0d65f4eccbcf93fdac4749afb7c26d76e1b0340154d3d"
  "zlib     zlib     1.2.13.dfsg-1       debian/pool/main/z/zlib                3fa1e6b2fc525062aa88207dda52fed8e045373c809d362fe8a2bfbf7cf515a8"
)

fail() {
  echo "fetch-sources: $*" >&2
  exit 1
}
for tool in curl dpkg-source sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/deps.sh sources installs it)"
done

fetch() {
  local name=$1 package=$2 version=$3 pool=$4 sum=$5
  local target="$dest/$name" stamp="$dest/$name/.debian-version"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
    echo "fetch-sources: $name $version is there"
    return
  fi
  local work
  work=$(mktemp -d "$dest/.fetch-$name.XXXXXX")
  # The version in file names has no epoch; "~" is sent percent-encoded.
  local dsc="${package}_${version}.dsc"
  local base="$archive/$pool"
  echo "fetch-sources: $name $version from $base"
  curl -fsS --retry 3 -o "$work/$dsc" "$base/${dsc//\~/%7e}" || fail "cannot download $dsc"
  echo "$sum  $work/$dsc" | sha256sum -c --quiet - || fail "$dsc does not match its pinned SHA-256"
  # Every file the .dsc lists (its Files section), checked by dpkg-source.
  local file
  while read -r file; do
    curl -fsS --retry 3 -o "$work/$file" "$base/${file//\~/%7e}" || fail "cannot download $file"
  done < <(awk '/^Files:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $3 }' "$work/$dsc")
  (cd "$work" && dpkg-source --no-copy -x "$dsc" unpacked >/dev/null 2>"$work/dpkg-source.log") || {
    cat "$work/dpkg-source.log" >&2
    fail "dpkg-source could not unpack $dsc"
  }
  rm -rf "$target"
  mv "$work/unpacked" "$target"
  echo "$version" >"$stamp"
  rm -rf "$work"
}

mkdir -p "$dest"
wanted=("$@")
found=0
for line in "${sources[@]}"; do
  read -r name package version pool sum <<<"$line"
  if [ ${#wanted[@]} -gt 0 ]; then
    case " ${wanted[*]} " in *" $name "*) ;; *) continue ;; esac
  fi
  fetch "$name" "$package" "$version" "$pool" "$sum"
  found=$((found + 1))
done
[ ${#wanted[@]} -eq 0 ] || [ "$found" -eq ${#wanted[@]} ] || fail "unknown source among: ${wanted[*]}"
