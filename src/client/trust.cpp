/*
 * Settles where trusted certificates come from and words the failure when that source can't be
 * used. chooseTrustStore goes by environment variables, findSystemTrustStore by a fixed list of
 * paths; both see the file system only through the callables passed in, and return a filled
 * TrustStore or a Failure. unreadableTrustStore later reads the store's fields back to name the
 * source in its message.
 */
#include "client/trust.h"

#include "util/text.h"

namespace tw {

namespace {

Failure unusable(std::string_view what, std::string_view problem) {
  return {fillTemplate("trust store unusable: %s: %s", {what, problem}), {}};
}

}  // namespace

std::vector<std::string> certificateDirectories(std::string_view value, bool windows) {
  const char separator = windows ? ';' : ':';
  std::vector<std::string> dirs;
  for (;;) {
    // At the last part end is npos and substr takes all that remains, so that part is added before
    // the loop returns. "/a::/b" gives "/a" and "/b".
    const std::size_t end = value.find(separator);
    const std::string_view dir = value.substr(0, end);
    if (!dir.empty()) dirs.emplace_back(dir);
    if (end == std::string_view::npos) return dirs;
    value.remove_prefix(end + 1);
  }
}

Outcome<TrustStore> chooseTrustStore(const std::function<const char*(const char*)>& lookup,
                                     const std::function<PathKind(const std::string&)>& kind,
                                     const std::function<std::vector<std::string>(const std::string&)>& hashedNames,
                                     bool windows) {
  // An unset variable and an empty one both come out as "", so the checks below treat them alike.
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
    const std::vector<std::string> dirs = certificateDirectories(store.dir, windows);
    // A value of separators alone, such as ":", is not empty yet names no directory; the loop
    // below would check nothing and let it pass.
    if (dirs.empty()) return unusable(what, "no such directory");
    // With more than one, the problem names the directory it is in.
    const auto problem = [&](const std::string& dir, std::string_view text) {
      return dirs.size() == 1 ? std::string(text) : fillTemplate("%q: %s", {dir, text});
    };
    for (const std::string& dir : dirs) {
      switch (kind(dir)) {
        case PathKind::Directory: break;
        case PathKind::Missing: return unusable(what, problem(dir, "no such directory"));
        default: return unusable(what, problem(dir, "not a directory"));
      }
      // OpenSSL opens these as a chain needs them, in the middle of the handshake.
      for (const std::string& name : hashedNames(dir)) {
        if (kind(std::string(dir).append("/").append(name)) != PathKind::File) {
          return unusable(what, problem(dir, fillTemplate("%q is not a regular file", {name})));
        }
      }
    }
  }
  const std::string config = value("OPENSSL_CONF");
  if (!config.empty() && kind(config) == PathKind::Other) {
    return Failure{fillTemplate("OpenSSL configuration unusable: OPENSSL_CONF %q: not a regular file", {config}), {}};
  }
  // Either variable turns the Windows root store off, so what it names replaces the system's roots
  // and does not add to them.
  store.nativeCA = windows && store.file.empty() && store.dir.empty();
  return store;
}

Outcome<TrustStore> findSystemTrustStore(const std::function<PathKind(const std::string&)>& kind,
                                         const std::function<bool(const std::string&)>& holdsHashedNames) {
  const std::string dir = kSystemTrustPlaces.back();
  TrustStore store;
  store.system = true;
  // The last entry of kSystemTrustPlaces is the hashed directory, not a bundle, so the loop stops
  // one short of it. A new bundle has to go before that entry.
  for (std::size_t i = 0; i + 1 < kSystemTrustPlaces.size(); ++i) {
    const std::string file = kSystemTrustPlaces[i];
    if (kind(file) != PathKind::File) continue;
    // "/etc/ssl/certs/ca-certificates.crt" cut at its last slash is the hashed directory itself;
    // "/etc/ssl/cert.pem" leaves "/etc/ssl" and is read as a file. Just one of file and dir is set
    // on return.
    const bool inDir = file.substr(0, file.rfind('/')) == dir;
    if (inDir && holdsHashedNames(dir)) {
      store.dir = dir;
    } else {
      store.file = file;
    }
    return store;
  }
  const std::string what = fillTemplate("%q", {dir});
  // Reached only when none of the bundles is a regular file, so the directory is the last resort
  // and its problem is the one reported.
  switch (kind(dir)) {
    case PathKind::Directory: break;
    case PathKind::Missing: return unusable(what, "no such directory");
    default: return unusable(what, "not a directory");
  }
  if (!holdsHashedNames(dir)) return unusable(what, "no certificate could be read from it");
  store.dir = dir;
  return store;
}

// The order of the tests decides which source is named: with both variables set, only
// SSL_CERT_FILE is. For a store found on the system the path stands without a variable's name, and
// defaultFile counts only when the store names nothing itself.
Failure unreadableTrustStore(const TrustStore& store, const std::string& defaultFile) {
  const std::string what = !store.file.empty()   ? fillTemplate(store.system ? "%q" : "SSL_CERT_FILE %q", {store.file})
                           : !store.dir.empty()  ? fillTemplate(store.system ? "%q" : "SSL_CERT_DIR %q", {store.dir})
                           : store.nativeCA      ? std::string("the system's root store")
                           : defaultFile.empty() ? std::string("the system's trust store")
                                                 : fillTemplate("%q", {defaultFile});
  return unusable(what, "no certificate could be read from it");
}

}  // namespace tw
