/*
 * Picks the trust store and checks the paths it names before a transfer uses them.
 * environmentTrustStore runs chooseTrustStore on the environment and turns to defaultTrustStore
 * only when that succeeds with neither a file nor a directory. findSystemTrustStore instead walks
 * kSystemTrustPlaces, with SystemSearch holding the checks and the set of directories already
 * looked at. The file system is reached through functions passed in, and the first problem found
 * is returned as a Failure.
 */
#include "rules/trust.h"

#include <optional>
#include <set>

#include "util/text.h"

namespace tw {

namespace {

Failure unusable(std::string_view what, std::string_view problem) {
  return {fillTemplate("trust store unusable: %s: %s", {what, problem}), {}};
}

}  // namespace

// Cuts the front off value at each separator until none is left. "/a::/b" gives "/a" and "/b"; an
// empty value or a lone ":" gives an empty list.
std::vector<std::string> certificateDirectories(std::string_view value, bool windows) {
  const char separator = windows ? ';' : ':';
  std::vector<std::string> dirs;
  for (;;) {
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
  // Turns a null from lookup into an empty string, so unset and empty variables are treated alike
  // below.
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
    // Reached by a value made only of separators, such as ":", which is not empty yet names no
    // directory.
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
        // A hashed name that turns out to be missing fails here as well;
        // SystemSearch::checkEntries passes over such an entry.
        if (kind(std::string(dir).append("/").append(name)) != PathKind::File) {
          return unusable(what, problem(dir, fillTemplate("%q is not a regular file", {name})));
        }
      }
    }
  }
  const std::string config = value("OPENSSL_CONF");
  // Only PathKind::Other is refused, so a missing path or a directory passes.
  if (!config.empty() && kind(config) == PathKind::Other) {
    return Failure{fillTemplate("OpenSSL configuration unusable: OPENSSL_CONF %q: not a regular file", {config}), {}};
  }
  store.nativeCA = windows && store.file.empty() && store.dir.empty();
  return store;
}

namespace {

// The directories a path passes through, the nearest first, up to "/".
std::vector<std::string> directoriesAbove(std::string_view path) {
  // "/etc/ssl/cert.pem" gives "/etc/ssl", "/etc" and "/". A slash at index 0 keeps one character
  // so that the root itself is listed, and the size test then ends the loop, which would otherwise
  // find that same slash forever. A name without a slash gives nothing.
  std::vector<std::string> dirs;
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && path.size() > 1;
       slash = path.rfind('/')) {
    path = path.substr(0, slash == 0 ? 1 : slash);
    dirs.emplace_back(path);
  }
  return dirs;
}

// The checks of findSystemTrustStore on one search; each directory is looked
// at once.
struct SystemSearch {
  // Held by reference, so the function must outlive the search.
  const std::function<PathFacts(const std::string&)>& look;
  // Shared by all checks of one search. Skipping a directory seen before is sound only because a
  // writable one ends the whole search at once, and the links of the others were followed when
  // they were first seen.
  std::set<std::string> directoriesSeen;

  // The first of path (its facts f) and the directories that it and the
  // targets of its links pass through, and theirs in turn, that a user other
  // than its owner may write; empty when none.
  std::string writableByOthers(const std::string& path, const PathFacts& f) {
    if (f.othersMayWrite) return path;
    std::vector<std::string> names{path};
    names.insert(names.end(), f.links.begin(), f.links.end());
    // Goes by index because names grows inside the loop, which would invalidate iterators. It ends
    // even when links form a circle, since a directory adds its links only the first time it is
    // seen.
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (const std::string& dir : directoriesAbove(names[i])) {
        if (!directoriesSeen.insert(dir).second) continue;
        const PathFacts d = look(dir);
        if (d.othersMayWrite) return dir;
        names.insert(names.end(), d.links.begin(), d.links.end());
      }
    }
    return {};
  }

  // A place that exists: readable, of the kind wanted, written by its owner alone.
  std::optional<Failure> check(const std::string& place, const PathFacts& f, PathKind wanted) {
    const std::string what = fillTemplate("%q", {place});
    // Readability is tested before the kind, so a place that fails both is reported as permission
    // denied.
    if (!f.readable) return unusable(what, "permission denied");
    if (f.kind != wanted) return unusable(what, wanted == PathKind::File ? "not a regular file" : "not a directory");
    const std::string writable = writableByOthers(place, f);
    if (writable.empty()) return std::nullopt;
    return unusable(what, writable == place ? std::string("writable by other users")
                                            : fillTemplate("%q is writable by other users", {writable}));
  }

  // The hashed entries of dir, each as OpenSSL may open it in the middle of
  // a handshake.
  std::optional<Failure> checkEntries(const std::string& dir, const std::vector<std::string>& names) {
    const std::string what = fillTemplate("%q", {dir});
    for (const std::string& name : names) {
      const std::string path = std::string(dir).append("/").append(name);
      const PathFacts f = look(path);
      if (f.kind == PathKind::Missing) continue;
      if (f.kind != PathKind::File) return unusable(what, fillTemplate("%q is not a regular file", {name}));
      const std::string writable = writableByOthers(path, f);
      if (!writable.empty()) {
        // The entry itself is given by its short name, as what already names its directory; a
        // directory on its way is given by its full path.
        return unusable(what, fillTemplate("%q is writable by other users", {writable == path ? name : writable}));
      }
    }
    return std::nullopt;
  }
};

}  // namespace

Outcome<TrustStore> findSystemTrustStore(
    const std::function<PathFacts(const std::string&)>& look,
    const std::function<std::vector<std::string>(const std::string&)>& hashedNames) {
  const std::string dir = kSystemTrustPlaces.back();
  SystemSearch search{look, {}};
  TrustStore store;
  store.system = true;
  // The directory, beside a bundle or alone: its hashed entries checked.
  const auto takeDirectory = [&](const std::vector<std::string>& names) -> std::optional<Failure> {
    if (auto failure = search.checkEntries(dir, names)) return failure;
    store.dir = dir;
    return std::nullopt;
  };
  // Stops one short of the end, because the last place is the hashed directory, which is handled
  // after the loop.
  for (std::size_t i = 0; i + 1 < kSystemTrustPlaces.size(); ++i) {
    const std::string file = kSystemTrustPlaces[i];
    const PathFacts f = look(file);
    if (f.kind == PathKind::Missing) continue;
    if (auto failure = search.check(file, f, PathKind::File)) return *failure;
    store.file = file;
    // Of the listed bundles only "/etc/ssl/certs/ca-certificates.crt" has the hashed directory as
    // its parent. With the others, store.dir stays empty.
    if (file.substr(0, file.rfind('/')) == dir) {
      if (auto failure = search.check(dir, look(dir), PathKind::Directory)) return *failure;
      const std::vector<std::string> names = hashedNames(dir);
      // Beside a bundle, a directory without hashed entries is acceptable and is simply left out
      // of the store; standing alone, it is a failure further down.
      if (!names.empty()) {
        if (auto failure = takeDirectory(names)) return *failure;
      }
    }
    return store;
  }
  const PathFacts d = look(dir);
  const std::string what = fillTemplate("%q", {dir});
  // Reached only when every bundle is missing. This test comes before check, which has no wording
  // of its own for a missing place.
  if (d.kind == PathKind::Missing) return unusable(what, "no such directory");
  if (auto failure = search.check(dir, d, PathKind::Directory)) return *failure;
  const std::vector<std::string> names = hashedNames(dir);
  if (names.empty()) return unusable(what, "no certificate could be read from it");
  if (auto failure = takeDirectory(names)) return *failure;
  return store;
}

Outcome<TrustStore> environmentTrustStore() {
  const auto kind = [](const std::string& path) { return platform::pathKind(path); };
  Outcome<TrustStore> store = chooseTrustStore([](const char* name) { return platform::environmentValue(name); }, kind,
                                               platform::hashedCertificateNames, platform::isWindows());
  const auto* named = std::get_if<TrustStore>(&store);
  // named is null when chooseTrustStore failed, so that failure is returned as it is and never
  // replaced by the default store.
  if (named != nullptr && named->file.empty() && named->dir.empty()) return defaultTrustStore(*named);
  return store;
}

Failure unreadableTrustStore(const TrustStore& store, const std::string& defaultFile) {
  // The order decides what is blamed: the file before the directory when both are set, then the
  // native store, then defaultFile. The variable's name is shown only when the path came from the
  // environment, not from findSystemTrustStore.
  const std::string what = !store.file.empty()   ? fillTemplate(store.system ? "%q" : "SSL_CERT_FILE %q", {store.file})
                           : !store.dir.empty()  ? fillTemplate(store.system ? "%q" : "SSL_CERT_DIR %q", {store.dir})
                           : store.nativeCA      ? std::string("the system's root store")
                           : defaultFile.empty() ? std::string("the system's trust store")
                                                 : fillTemplate("%q", {defaultFile});
  return unusable(what, "no certificate could be read from it");
}

}  // namespace tw
