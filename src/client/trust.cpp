#include "client/trust.h"

#include "util/text.h"

namespace tw {

namespace {

Failure unusable(std::string_view what, std::string_view problem) {
  return {fillTemplate("trust store unusable: %s: %s", {what, problem}), {}};
}

}  // namespace

Outcome<TrustStore> chooseTrustStore(const std::function<const char*(const char*)>& lookup,
                                     const std::function<PathKind(const std::string&)>& kind,
                                     const std::function<std::vector<std::string>(const std::string&)>& hashedNames,
                                     bool windows) {
  const auto value = [&](const char* name) {
    const char* v = lookup(name);
    return std::string(v == nullptr ? "" : v);
  };
  TrustStore store;
  store.file = value("SSL_CERT_FILE");
  store.dir = value("SSL_CERT_DIR");
  if (!store.file.empty()) {
    const std::string what = fillTemplate("SSL_CERT_FILE %q", {store.file});
    switch (kind(store.file)) {
      case PathKind::File: break;
      case PathKind::Missing: return unusable(what, "no such file");
      default: return unusable(what, "not a regular file");
    }
  }
  if (!store.dir.empty()) {
    const std::string what = fillTemplate("SSL_CERT_DIR %q", {store.dir});
    switch (kind(store.dir)) {
      case PathKind::Directory: break;
      case PathKind::Missing: return unusable(what, "no such directory");
      default: return unusable(what, "not a directory");
    }
    // OpenSSL opens these as a chain needs them, in the middle of the handshake.
    for (const std::string& name : hashedNames(store.dir)) {
      if (kind(store.dir + "/" + name) != PathKind::File) {
        return unusable(what, fillTemplate("%q is not a regular file", {name}));
      }
    }
  }
  const std::string config = value("OPENSSL_CONF");
  if (!config.empty() && kind(config) == PathKind::Other) {
    return Failure{fillTemplate("OpenSSL configuration unusable: OPENSSL_CONF %q: not a regular file", {config}), {}};
  }
  store.nativeCA = windows && store.file.empty() && store.dir.empty();
  return store;
}

Failure unreadableTrustStore(const TrustStore& store, const std::string& defaultFile) {
  const std::string what = !store.file.empty()   ? fillTemplate("SSL_CERT_FILE %q", {store.file})
                           : !store.dir.empty()  ? fillTemplate("SSL_CERT_DIR %q", {store.dir})
                           : store.nativeCA      ? std::string("the system's root store")
                           : defaultFile.empty() ? std::string("the system's trust store")
                                                 : fillTemplate("%q", {defaultFile});
  return unusable(what, "no certificate could be read from it");
}

}  // namespace tw
