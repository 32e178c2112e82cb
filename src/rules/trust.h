#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "rules/failure.h"

namespace tw {

using platform::PathFacts;
using platform::PathKind;

// Where the trusted certificates come from, for the service and an https
// proxy alike.
struct TrustStore {
  std::string file;       // SSL_CERT_FILE: a bundle read in place of the system's
  std::string dir;        // SSL_CERT_DIR: a hashed directory in place of the system's
  bool nativeCA = false;  // Windows: the system's root store, when neither is set
  // file or dir is the system's store as findSystemTrustStore found it (the
  // static programs, when neither variable is set), not a variable's value.
  bool system = false;
};

// Where the static programs look for the system's trust store, in this order:
// the bundles of Debian, Ubuntu, Arch, Gentoo and Alpine; of Fedora, RHEL and
// CentOS (two); of openSUSE and SLES (two); the name LibreSSL reads, which
// Alpine and Arch keep as a link; then the hashed directory.
inline constexpr std::array<const char*, 7> kSystemTrustPlaces = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/var/lib/ca-certificates/ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/etc/ssl/certs",
};

// The directories an SSL_CERT_DIR value names, as OpenSSL splits it: at each
// ':' (';' on Windows, where ':' follows a drive letter), empty parts passed
// over.
std::vector<std::string> certificateDirectories(std::string_view value, bool windows);

// SSL_CERT_FILE and SSL_CERT_DIR, set and non-empty, name the trust store in
// place of the system's. A value that does not name a regular file (a
// directory whose hashed entries are all regular files) is a failure before
// anything is sent: handed over, a FIFO would stall the run past every limit.
// Each directory of SSL_CERT_DIR is checked so.
// So is an OPENSSL_CONF that names something other than a file or directory
// (OpenSSL reads it as it starts, and passes over one that is missing). kind
// tells what a path names (stat); hashedNames lists a directory's hashed
// entries.
Outcome<TrustStore> chooseTrustStore(const std::function<const char*(const char*)>& lookup,
                                     const std::function<PathKind(const std::string&)>& kind,
                                     const std::function<std::vector<std::string>(const std::string&)>& hashedNames,
                                     bool windows);

// The system's trust store for a program with no libcurl default of its own
// (the static programs), read as the distribution's libcurl reads it: the
// first bundle of kSystemTrustPlaces that exists, and with the bundle inside
// the hashed directory (Debian's, whose libcurl is built with both) that
// directory's hashed names too; the hashed directory alone only when no
// bundle exists. look tells what a path is (pathFacts); hashedNames lists a
// directory's hashed entries.
//
// Before anything is handed over, the place taken is checked; the first
// problem ends the run, naming the place, and the search never moves on past
// a place that exists:
// - it cannot be read (permission denied, also when a directory on the way
//   may not be searched);
// - a bundle is not a regular file, the directory is not a directory;
// - a user other than its owner may write the place itself or a directory
//   that its name, or the target of a link on its way, passes through, up
//   to "/" (a sticky directory counts: anyone could have put the place
//   there while it was missing, and in the hashed directory a new name is a
//   new root);
// - a hashed entry is not a regular file (a FIFO would stall the handshake
//   past every limit), or a user other than its owner may write it or a
//   directory on its way, as above. An entry whose link leads nowhere is
//   passed over, as OpenSSL passes over it.
// Owners are not looked at: the system's root shows as another user inside a
// user namespace. When no place holds a store, the failure names the last.
Outcome<TrustStore> findSystemTrustStore(
    const std::function<PathFacts(const std::string&)>& look,
    const std::function<std::vector<std::string>(const std::string&)>& hashedNames);

// The trust store this process's environment names (SSL_CERT_FILE,
// SSL_CERT_DIR), checked on the file system; without either, defaultTrustStore.
Outcome<TrustStore> environmentTrustStore();

// The trust store when the environment names none (named: what
// chooseTrustStore made of that). One definition per build, the file chosen
// by CMake: the static programs, which carry no default of their own, take
// the system's as findSystemTrustStore finds it (trust_system.cpp); the
// other builds keep libcurl's own default, untouched (trust_libcurl.cpp).
Outcome<TrustStore> defaultTrustStore(const TrustStore& named);

// The failure when no certificate could be read from the trust store in use;
// defaultFile is the bundle libcurl reads when neither the environment nor
// findSystemTrustStore names one.
Failure unreadableTrustStore(const TrustStore& store, const std::string& defaultFile);

}  // namespace tw
