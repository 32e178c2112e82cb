#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/failure.h"
#include "platform/platform.h"

namespace tw {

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
// Alpine and Arch keep as a link; then the hashed directory. Only fixed, root-owned system paths.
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
// (the static programs): the first bundle of kSystemTrustPlaces that is a
// regular file, else the hashed directory when it holds hashed names. A
// bundle inside the hashed directory is read through the directory's hashed
// names when it has them: update-ca-certificates writes both from the same
// certificates, and by name only the roots a chain needs are read. When no
// place holds a store, the failure names the last one looked in.
Outcome<TrustStore> findSystemTrustStore(const std::function<PathKind(const std::string&)>& kind,
                                         const std::function<bool(const std::string&)>& holdsHashedNames);

// The failure when no certificate could be read from the trust store in use;
// defaultFile is the bundle libcurl reads when neither the environment nor
// findSystemTrustStore names one.
Failure unreadableTrustStore(const TrustStore& store, const std::string& defaultFile);

}  // namespace tw
