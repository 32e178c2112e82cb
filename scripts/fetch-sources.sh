#!/usr/bin/env bash
# Fetches the source packages that the static builds (the `release` and
# `windows` CMake presets) compile, from Debian's archive, at pinned versions,
# into third_party/src/<name>/ with Debian's patches applied.
#
#   scripts/fetch-sources.sh [name...]     (default: every source below)
#
# The archive is the one this machine's apt configuration names for Debian's
# main archive (the URI of a deb822 stanza in /etc/apt/sources.list.d/*.sources
# or of a sources.list line that serves the system's own release), or
# TARNWICK_DEBIAN_ARCHIVE (the URI as apt would take it, ending in /debian on
# Debian's own mirrors); the security archive is the one apt names for the
# release's -security suite, or TARNWICK_DEBIAN_SECURITY_ARCHIVE.
#
# Each package's .dsc is checked against the SHA-256 written here, and
# dpkg-source checks every other file against the .dsc, so nothing unchecked
# is unpacked. A source already unpacked at its pinned version is left alone.
# Beside the unpacked source, .debian-version holds its version and
# .debian-dsc the .dsc's SHA-256 and file name (in sha256sum's format), which
# the release manifest (scripts/release-manifest.py) reports.
# Needs curl and dpkg-dev (dpkg-source); changes no apt configuration.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dest=${TARNWICK_SOURCES_DIR:-$top/third_party/src}

# name  source-package  version (no epoch, as in file names)  pool directory  SHA-256 of the .dsc
# Debian 13's versions: the newest that the archive serves (its newest
# security uploads are sometimes missing from the pool there). A pool
# directory under pool/updates/ is the security archive's.
sources=(
  "c-ares   c-ares   1.34.5-1+deb13u1                 pool/updates/main/c/c-ares  8848358552603070f98f37679a9361b4da8405b841bbf59d002556571670f7f1"
  "curl     curl     8.14.1-2+deb13u5                 pool/main/c/curl     9a9a2c95cdc8b5d76892c70858f25eaf2dc0b0a475a1e43e0b4ad428414752df"
  "nghttp2  nghttp2  1.64.0-1.1+deb13u1               pool/main/n/nghttp2  11f4603a9f417bc3d195be36cb462bb9df0657f52b72dd9276453a31bc0227c7"
  "openssl  openssl  3.5.7-1~deb13u2                  pool/main/o/openssl  25904642004d30c5c3da4642a72a7d09f8d9eb6e5ce62dab53c0371114faf8f2"
  "zlib     zlib     1.3.dfsg+really1.3.1-1           pool/main/z/zlib     ede2791e29c1d3b422f9208bdd7edf040c20445ea1e7453a72037576e64fa197"
)

fail() {
  echo "fetch-sources: $*" >&2
  exit 1
}
for tool in curl dpkg-source sha256sum; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/deps.sh sources installs it)"
done

# The URI of Debian's main archive in apt's configuration: the first enabled
# "deb" or "deb-src" entry with the component main whose suite is the
# system's own release (VERSION_CODENAME in /etc/os-release), so that the
# security archive, backports and other vendors' repositories are passed over.
codename() {
  # shellcheck source=/dev/null
  (. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
}

aptArchive() {
  local codename
  codename=$(codename)
  [ -n "$codename" ] || return 0
  local files=()
  local f
  for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && files+=("$f"); done
  local uri=""
  if [ ${#files[@]} -gt 0 ]; then
    # deb822: stanzas separated by blank lines, comments skipped.
    uri=$(awk -v want="$codename" '
      function flush() {
        if (enabled && types ~ /(^| )deb(-src)?( |$)/ && (" " suites " ") ~ (" " want " ") &&
            (" " comps " ") ~ / main / && uris != "" && found == "") {
          split(uris, u, " "); found = u[1]
        }
        types = ""; uris = ""; suites = ""; comps = ""; enabled = 1
      }
      BEGIN { enabled = 1 }
      FNR == 1 { flush() }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        line = $0; key = line; sub(/:.*/, "", key); val = line; sub(/^[^:]*:[ \t]*/, "", val)
        key = tolower(key)
        if (key == "types") types = val
        else if (key == "uris") uris = val
        else if (key == "suites") suites = val
        else if (key == "components") comps = val
        else if (key == "enabled") enabled = (tolower(val) != "no")
      }
      END { flush(); if (found != "") print found }
    ' "${files[@]}")
  fi
  if [ -n "$uri" ]; then
    echo "$uri"
    return 0
  fi
  # One-line format: deb [options] URI suite component...
  local lists=()
  [ -f /etc/apt/sources.list ] && lists+=(/etc/apt/sources.list)
  for f in /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && lists+=("$f"); done
  [ ${#lists[@]} -gt 0 ] || return 0
  awk -v want="$codename" '
    /^[ \t]*(deb|deb-src)[ \t]/ {
      sub(/[ \t]*#.*/, ""); i = 2
      if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
      uri = $i; suite = $(i + 1); main = 0
      for (j = i + 2; j <= NF; j++) if ($j == "main") main = 1
      if (suite == want && main) { print uri; exit }
    }
  ' "${lists[@]}"
}

archive=${TARNWICK_DEBIAN_ARCHIVE:-$(aptArchive)}
archive=${archive%/}
case "$archive" in
  http://* | https://*) ;;
  "") fail "no Debian archive for the release '$(codename)' in apt's configuration: set TARNWICK_DEBIAN_ARCHIVE to its URI" ;;
  *) fail "the archive's URI must be http or https, got $archive (set TARNWICK_DEBIAN_ARCHIVE)" ;;
esac

# The security archive's URI: the one apt takes the system release's
# -security suite from.
securityArchive() {
  local codename
  codename=$(codename)
  # shellcheck disable=SC2016 # apt's format fields, not the shell's
  apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' 2>/dev/null |
    awk -v suite="$codename-security" '$1 == suite { print $2; exit }'
}

fetch() {
  local name=$1 package=$2 version=$3 pool=$4 sum=$5
  local target="$dest/$name" stamp="$dest/$name/.debian-version"
  local dsc="${package}_${version}.dsc"
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
    # A source unpacked at this version came from the .dsc of this pin; its
    # record is written when missing without touching the version stamp,
    # which the builds depend on.
    [ -f "$target/.debian-dsc" ] || echo "$sum  $dsc" >"$target/.debian-dsc"
    echo "fetch-sources: $name $version is there"
    return
  fi
  local work
  work=$(mktemp -d "$dest/.fetch-$name.XXXXXX")
  # "~" is sent percent-encoded.
  local base="$archive/$pool"
  case "$pool" in
    pool/updates/*)
      local security=${TARNWICK_DEBIAN_SECURITY_ARCHIVE:-$(securityArchive)}
      [ -n "$security" ] || fail "no security archive in apt's configuration: set TARNWICK_DEBIAN_SECURITY_ARCHIVE to its URI"
      base="${security%/}/$pool"
      ;;
  esac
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
  echo "$sum  $dsc" >"$target/.debian-dsc"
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
