#!/bin/sh
# Fetches Debian's source package of curl, with Debian's own patches applied,
# into the directory named by $1 (created or emptied). Needs "deb-src" lines in
# the apt sources and an "apt-get update" after adding them; nothing else is
# downloaded.
set -eu

dest=$1
work="$dest.download"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
if ! apt-get source --only-source curl >apt-source.log 2>&1; then
  cat apt-source.log >&2
  echo "fetch-curl-source: 'apt-get source curl' failed; the apt sources need deb-src lines (then apt-get update)" >&2
  exit 1
fi
unpacked=$(find . -mindepth 1 -maxdepth 1 -type d -name 'curl-*')
if [ -z "$unpacked" ] || [ ! -f "$unpacked/CMakeLists.txt" ]; then
  echo "fetch-curl-source: no unpacked curl source tree in $work" >&2
  exit 1
fi
rm -rf "$dest"
mv "$unpacked" "$dest"
echo "fetch-curl-source: $(ls ./*.dsc) unpacked into $dest"
