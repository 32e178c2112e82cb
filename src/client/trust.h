#pragma once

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

// The failure when no certificate could be read from the trust store in use;
// defaultFile is the bundle libcurl reads when the environment names none.
Failure unreadableTrustStore(const TrustStore& store, const std::string& defaultFile);

}  // namespace tw
