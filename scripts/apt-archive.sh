# shellcheck shell=bash
# Sourced by the scripts that need Debian's archive: its address is the one
# this machine's apt configuration already uses, never one written here.

# debian_codename: this system's release name (bookworm, trixie, ...).
debian_codename() {
  (. /etc/os-release && echo "${VERSION_CODENAME:-}")
}

# debian_archive: the address of the archive that serves this system's own
# release (the apt source whose suite is the release name), e.g.
# http://<mirror>/debian/; fails when apt has no such source.
debian_archive() {
  local codename uri
  codename=$(debian_codename)
  # shellcheck disable=SC2016 # apt's format fields, not the shell's
  uri=$(apt-get indextargets --format '$(RELEASE) $(REPO_URI)' 'Created-By: Packages' 2>/dev/null |
    awk -v suite="$codename" '$1 == suite { print $2; exit }')
  if [ -z "$codename" ] || [ -z "$uri" ]; then
    echo "no apt source for the release '$codename' in this machine's apt configuration" >&2
    return 1
  fi
  echo "$uri"
}

# apt_has_suite SUITE: whether an apt source of this machine names SUITE.
apt_has_suite() {
  # shellcheck disable=SC2016 # apt's format fields, not the shell's
  apt-get indextargets --format '$(RELEASE)' 'Created-By: Packages' 2>/dev/null | grep -qx "$1"
}
