/*
 * Runs the trust store rules against made-up environments and file systems, so no real variable or
 * path affects the result. The first helper wraps a row's variables and a fixed set of paths in
 * callbacks for chooseTrustStore; the second does the same for findSystemTrustStore with the paths
 * the row itself lays out. Both flatten the Outcome into one string, a store's fields joined by
 * bars or a failure's cause, so a table can hold successes and failures side by side. The
 * remaining tests check the order of the system's places, the wording for a store that yields no
 * certificate, and the splitting of SSL_CERT_DIR.
 */
#include "rules/trust.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tw {
namespace {

// One environment and the store or failure it must lead to. The paths it names are looked up in
// the fixed file system inside chosen(), so a row using a new path may need an entry there too.
struct Case {
  std::string name;
  // A name left out is an unset variable, while one mapped to "" is set but empty. The rules must
  // treat the two alike, and a row covers each.
  std::map<std::string, std::string> environment;
  // Decides two things: whether an empty environment means the native root store, and whether ';'
  // or ':' separates the directories in SSL_CERT_DIR.
  bool windows;
  std::string expected;  // "file|dir|native" or the failure's cause
};

// Asks chooseTrustStore for this row's store and writes the answer in the form the row expects.
// The three callbacks stand in for reading a variable, asking what a path is, and listing a
// directory's hashed names.
std::string chosen(const Case& c) {
  // Hashed entries stand here under their full path, since the kind callback is given whole paths.
  // A path not listed counts as missing, so "/a\nb" needs no entry and gets the same answer as
  // "/gone".
  const std::map<std::string, PathKind> kinds = {
      {"/ca.pem", PathKind::File},         {"/certs", PathKind::Directory},       {"/fifo", PathKind::Other},
      {"/gone", PathKind::Missing},        {"/certs/1a2b3c4d.0", PathKind::File}, {"/odd", PathKind::Directory},
      {"/odd/1a2b3c4d.0", PathKind::File}, {"/odd/5e6f7a8b.0", PathKind::Other},
  };
  // Bare names by directory. Each needs its full path in the map above: without "/odd/5e6f7a8b.0"
  // there as Other, the FIFO rows would have nothing to refuse.
  const std::map<std::string, std::vector<std::string>> hashed = {
      {"/certs", {"1a2b3c4d.0"}},
      {"/odd", {"1a2b3c4d.0", "5e6f7a8b.0"}},
  };
  const Outcome<TrustStore> store = chooseTrustStore(
      [&](const char* name) {
        // An unset variable has to come back as a null pointer, not as "", or the rows for the two
        // cases would test the same thing. The pointer handed out for a set one points into the
        // row's own map, which outlives the call.
        const auto it = c.environment.find(name);
        return it == c.environment.end() ? nullptr : it->second.c_str();
      },
      [&](const std::string& path) {
        const auto it = kinds.find(path);
        return it == kinds.end() ? PathKind::Missing : it->second;
      },
      [&](const std::string& dir) {
        const auto it = hashed.find(dir);
        return it == hashed.end() ? std::vector<std::string>{} : it->second;
      },
      c.windows);
  // The failure has to be ruled out first, because std::get throws when the variant holds the
  // other alternative.
  if (const auto* f = std::get_if<Failure>(&store)) return f->cause;
  const auto& s = std::get<TrustStore>(store);
  // Both bars are written even when fields are empty, so a path cannot pass for the wrong field:
  // "/ca.pem||" is a bundle, "|/certs|" a directory, and "||" a store that names nothing and
  // leaves the choice to the system.
  return s.file + "|" + s.dir + "|" + (s.nativeCA ? "native" : "");
}

// Failures name the variable, its whole value in quotes, then the part at fault. For "/certs:/odd"
// the first directory passes, the second holds 5e6f7a8b.0 of kind Other, and so the cause quotes
// "/certs:/odd", "/odd" and "5e6f7a8b.0" in turn; with "/odd" alone the middle part drops out. An
// accepted value is kept as it was given: ":/certs::/certs:" comes back with its empty pieces.
// OPENSSL_CONF never shows in a store, so its rows expect either "||" or a failure.
TEST(TrustStore, ChosenFromTheEnvironment) {
  // clang-format off
  const std::vector<Case> cases = {
      {"nothing set: the system's", {}, false, "||"},
      {"nothing set on Windows: its root store", {}, true, "||native"},
      {"empty values are unset", {{"SSL_CERT_FILE", ""}, {"SSL_CERT_DIR", ""}}, false, "||"},
      {"a bundle", {{"SSL_CERT_FILE", "/ca.pem"}}, false, "/ca.pem||"},
      {"a directory", {{"SSL_CERT_DIR", "/certs"}}, false, "|/certs|"},
      {"both", {{"SSL_CERT_FILE", "/ca.pem"}, {"SSL_CERT_DIR", "/certs"}}, false, "/ca.pem|/certs|"},
      {"on Windows the variables replace its root store", {{"SSL_CERT_FILE", "/ca.pem"}}, true, "/ca.pem||"},
      {"on Windows a directory alone replaces it too", {{"SSL_CERT_DIR", "/certs"}}, true, "|/certs|"},
      {"bundle missing", {{"SSL_CERT_FILE", "/gone"}}, false,
       "trust store unusable: SSL_CERT_FILE \"/gone\": no such file"},
      {"bundle is a FIFO", {{"SSL_CERT_FILE", "/fifo"}}, false,
       "trust store unusable: SSL_CERT_FILE \"/fifo\": not a regular file"},
      {"bundle is a directory", {{"SSL_CERT_FILE", "/certs"}}, false,
       "trust store unusable: SSL_CERT_FILE \"/certs\": not a regular file"},
      {"directory missing", {{"SSL_CERT_DIR", "/gone"}}, false,
       "trust store unusable: SSL_CERT_DIR \"/gone\": no such directory"},
      {"directory is a file", {{"SSL_CERT_DIR", "/ca.pem"}}, false,
       "trust store unusable: SSL_CERT_DIR \"/ca.pem\": not a directory"},
      {"directory holding a FIFO under a hashed name", {{"SSL_CERT_DIR", "/odd"}}, false,
       "trust store unusable: SSL_CERT_DIR \"/odd\": \"5e6f7a8b.0\" is not a regular file"},
      {"directories as OpenSSL splits them", {{"SSL_CERT_DIR", ":/certs::/certs:"}}, false, "|:/certs::/certs:|"},
      {"the second directory holds a FIFO", {{"SSL_CERT_DIR", "/certs:/odd"}}, false,
       "trust store unusable: SSL_CERT_DIR \"/certs:/odd\": \"/odd\": \"5e6f7a8b.0\" is not a regular file"},
      {"the second directory missing", {{"SSL_CERT_DIR", "/certs:/gone"}}, false,
       "trust store unusable: SSL_CERT_DIR \"/certs:/gone\": \"/gone\": no such directory"},
      {"the first directory a FIFO", {{"SSL_CERT_DIR", "/fifo:/certs"}}, false,
       "trust store unusable: SSL_CERT_DIR \"/fifo:/certs\": \"/fifo\": not a directory"},
      {"separators alone name no directory", {{"SSL_CERT_DIR", "::"}}, false,
       "trust store unusable: SSL_CERT_DIR \"::\": no such directory"},
      {"on Windows ';' separates", {{"SSL_CERT_DIR", "/certs;/odd"}}, true,
       "trust store unusable: SSL_CERT_DIR \"/certs;/odd\": \"/odd\": \"5e6f7a8b.0\" is not a regular file"},
      {"path shown quoted", {{"SSL_CERT_FILE", "/a\nb"}}, false,
       "trust store unusable: SSL_CERT_FILE \"/a\\nb\": no such file"},
      {"OpenSSL configuration a FIFO", {{"OPENSSL_CONF", "/fifo"}}, false,
       "OpenSSL configuration unusable: OPENSSL_CONF \"/fifo\": not a regular file"},
      {"OpenSSL configuration missing: OpenSSL passes over it", {{"OPENSSL_CONF", "/gone"}}, false, "||"},
      {"OpenSSL configuration a file", {{"OPENSSL_CONF", "/ca.pem"}}, false, "||"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(chosen(c), c.expected) << c.name;
}

// The system's store found in a file system laid out as a family of
// distributions lays it out: what each path is, and the hashed names each
// directory holds.
struct Layout {
  std::string name;
  std::map<std::string, PathFacts> paths;  // any other path is missing
  // A name listed here without its full path in paths acts as a link that leads nowhere, which is
  // how the Debian row for passed-over names is built.
  std::map<std::string, std::vector<std::string>> hashed;
  std::string expected;  // "file|dir" or the failure's cause
};

// Runs findSystemTrustStore over one layout. Unlike chosen(), it takes the whole file system from
// the row and expects a single bar, as the native root store plays no part here.
std::string found(const Layout& l) {
  const Outcome<TrustStore> store = findSystemTrustStore(
      [&](const std::string& path) {
        // A default PathFacts has to describe a missing path, since it answers for everything the
        // layout leaves out, parent directories such as "/etc" included.
        const auto it = l.paths.find(path);
        return it == l.paths.end() ? PathFacts{} : it->second;
      },
      [&](const std::string& dir) {
        const auto it = l.hashed.find(dir);
        return it == l.hashed.end() ? std::vector<std::string>{} : it->second;
      });
  if (const auto* f = std::get_if<Failure>(&store)) return f->cause;
  const auto& s = std::get<TrustStore>(store);
  // The prefix appears in no expected string, so a store that comes back without its system mark
  // fails the row even when its paths are right.
  return (s.system ? "" : "not the system's: ") + s.file + "|" + s.dir;
}

// What a path is: readable and written by its owner alone unless said.
PathFacts is(PathKind kind, std::vector<std::string> links = {}) { return {kind, true, false, std::move(links)}; }
// The values after the kind are readable, writable by others, and the links passed on the way. The
// two flags are neighbouring bools, so swapping them would still compile and quietly change what
// the rows test.
PathFacts unreadable(PathKind kind) { return {kind, false, false, {}}; }
PathFacts writable(PathKind kind) { return {kind, true, true, {}}; }

// Write access is checked on the path, on the directories above it and on those its links lead
// through. In the row with Root.pem, the entry links to /etc/ssl/certs/Root.pem and on to
// /usr/share/ca-certificates/mozilla/Root.crt; that last directory is writable, so the store is
// refused and the directory named. Paths are matched as plain strings, so "/etc/ssl/../../var/lib"
// must be spelled with the same dots in the link and in the map.
TEST(TrustStore, FoundWhereTheSystemKeepsIt) {
  const PathKind file = PathKind::File, dir = PathKind::Directory, other = PathKind::Other;
  const std::string debian = "/etc/ssl/certs/ca-certificates.crt", certs = "/etc/ssl/certs";
  // These are the certs directory joined to the bare names in the two maps below. Change one and
  // the other must follow, or the listed name no longer has any facts.
  const std::string entry = "/etc/ssl/certs/1a2b3c4d.0", fifo = "/etc/ssl/certs/5e6f7a8b.0";
  const std::map<std::string, std::vector<std::string>> hashed = {{certs, {"1a2b3c4d.0"}}};
  const std::map<std::string, std::vector<std::string>> withFIFO = {{certs, {"1a2b3c4d.0", "5e6f7a8b.0"}}};
  const std::string unusable = "trust store unusable: ";
  // clang-format off
  const std::vector<Layout> layouts = {
      {"Debian: the bundle, and the hashed names beside it as its libcurl reads them",
       {{debian, is(file)}, {certs, is(dir)}, {entry, is(file)}}, hashed, debian + "|" + certs},
      {"Debian without hashed names: the bundle alone",
       {{debian, is(file)}, {certs, is(dir)}}, {}, debian + "|"},
      {"Debian with hashed names that lead nowhere: passed over, as OpenSSL passes over them",
       {{debian, is(file)}, {certs, is(dir)}}, hashed, debian + "|" + certs},
      {"Alpine: the bundle, and cert.pem linking to it",
       {{certs, is(dir)}, {debian, is(file)}, {"/etc/ssl/cert.pem", is(file, {debian})}}, {}, debian + "|"},
      {"Fedora and RHEL: the extracted bundle before the one it links from",
       {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", is(file)}, {"/etc/pki/tls/certs/ca-bundle.crt", is(file)},
        {certs, is(dir)}}, {}, "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem|"},
      {"Fedora with hashed names in /etc/ssl/certs: its bundle alone",
       {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", is(file)}, {certs, is(dir)}, {entry, is(file)}}, hashed,
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem|"},
      {"older RHEL: only the bundle in /etc/pki/tls/certs",
       {{"/etc/pki/tls/certs/ca-bundle.crt", is(file)}}, {}, "/etc/pki/tls/certs/ca-bundle.crt|"},
      {"openSUSE: /etc/ssl/ca-bundle.pem",
       {{"/etc/ssl/ca-bundle.pem", is(file)}, {"/var/lib/ca-certificates/ca-bundle.pem", is(file)}, {certs, is(dir)}},
       hashed, "/etc/ssl/ca-bundle.pem|"},
      {"SLES: the bundle under /var/lib only",
       {{"/var/lib/ca-certificates/ca-bundle.pem", is(file)}}, {}, "/var/lib/ca-certificates/ca-bundle.pem|"},
      {"cert.pem alone", {{"/etc/ssl/cert.pem", is(file)}}, {}, "/etc/ssl/cert.pem|"},
      {"only the hashed directory", {{certs, is(dir)}, {entry, is(file)}}, hashed, "|" + certs},
      {"nothing at all", {}, {}, unusable + "\"/etc/ssl/certs\": no such directory"},
      {"the directory without hashed names", {{certs, is(dir)}}, {},
       unusable + "\"/etc/ssl/certs\": no certificate could be read from it"},
      {"the directory a file", {{certs, is(file)}}, {}, unusable + "\"/etc/ssl/certs\": not a directory"},
      // A place that exists is the store: the search stops there, whatever is wrong with it.
      {"a FIFO where a bundle belongs",
       {{debian, is(other)}, {"/etc/ssl/cert.pem", is(file)}}, {}, unusable + "\"" + debian + "\": not a regular file"},
      {"a directory where a bundle belongs",
       {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", is(dir)}, {"/etc/ssl/cert.pem", is(file)}}, {},
       unusable + "\"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem\": not a regular file"},
      {"a bundle that cannot be read",
       {{debian, unreadable(file)}, {"/etc/ssl/cert.pem", is(file)}}, {}, unusable + "\"" + debian + "\": permission denied"},
      {"a bundle behind a directory that may not be searched",
       {{"/etc/pki/tls/certs/ca-bundle.crt", unreadable(other)}, {"/etc/ssl/cert.pem", is(file)}}, {},
       unusable + "\"/etc/pki/tls/certs/ca-bundle.crt\": permission denied"},
      {"the hashed directory that cannot be listed", {{certs, unreadable(dir)}}, hashed,
       unusable + "\"/etc/ssl/certs\": permission denied"},
      {"the hashed directory beside the bundle that cannot be listed",
       {{debian, is(file)}, {certs, unreadable(dir)}}, hashed, unusable + "\"/etc/ssl/certs\": permission denied"},
      // What a second user could have changed.
      {"a bundle others may write", {{debian, writable(file)}, {certs, is(dir)}}, {},
       unusable + "\"" + debian + "\": writable by other users"},
      {"a bundle in a directory others may write (sticky or not)", {{debian, is(file)}, {certs, writable(dir)}}, {},
       unusable + "\"" + debian + "\": \"/etc/ssl/certs\" is writable by other users"},
      {"a bundle below a directory others may write", {{"/etc/ssl/cert.pem", is(file)}, {"/etc", writable(dir)}}, {},
       unusable + "\"/etc/ssl/cert.pem\": \"/etc\" is writable by other users"},
      {"a bundle whose link leads into a directory others may write",
       {{"/etc/ssl/ca-bundle.pem", is(file, {"/etc/ssl/../../var/lib/ca-certificates/ca-bundle.pem"})},
        {"/etc/ssl/../../var/lib", writable(dir)}}, {},
       unusable + "\"/etc/ssl/ca-bundle.pem\": \"/etc/ssl/../../var/lib\" is writable by other users"},
      {"a bundle whose directory links to one below a directory others may write",
       {{"/etc/pki/tls/certs/ca-bundle.crt", is(file)}, {"/etc/pki/tls/certs", is(dir, {"/srv/pki/certs"})},
        {"/srv", writable(dir)}}, {},
       unusable + "\"/etc/pki/tls/certs/ca-bundle.crt\": \"/srv\" is writable by other users"},
      {"the hashed directory others may write", {{certs, writable(dir)}, {entry, is(file)}}, hashed,
       unusable + "\"/etc/ssl/certs\": writable by other users"},
      {"a hashed entry others may write", {{certs, is(dir)}, {entry, writable(file)}}, hashed,
       unusable + "\"/etc/ssl/certs\": \"1a2b3c4d.0\" is writable by other users"},
      {"a hashed entry beside the bundle whose link leads into a directory others may write",
       {{debian, is(file)}, {certs, is(dir)}, {entry, is(file, {"/etc/ssl/certs/Root.pem", "/usr/share/ca-certificates/mozilla/Root.crt"})},
        {"/usr/share/ca-certificates/mozilla", writable(dir)}}, hashed,
       unusable + "\"/etc/ssl/certs\": \"/usr/share/ca-certificates/mozilla\" is writable by other users"},
      // A FIFO or device under a hashed name, as SSL_CERT_DIR's.
      {"a FIFO among the hashed names beside the bundle",
       {{debian, is(file)}, {certs, is(dir)}, {entry, is(file)}, {fifo, is(other)}}, withFIFO,
       unusable + "\"/etc/ssl/certs\": \"5e6f7a8b.0\" is not a regular file"},
      {"a FIFO among the hashed names of the directory alone",
       {{certs, is(dir)}, {entry, is(file)}, {fifo, is(other)}}, withFIFO,
       unusable + "\"/etc/ssl/certs\": \"5e6f7a8b.0\" is not a regular file"},
      {"a directory under a hashed name", {{certs, is(dir)}, {entry, is(dir)}}, hashed,
       unusable + "\"/etc/ssl/certs\": \"1a2b3c4d.0\" is not a regular file"},
      {"a FIFO beside another family's bundle is not read",
       {{"/etc/ssl/ca-bundle.pem", is(file)}, {certs, is(dir)}, {fifo, is(other)}}, withFIFO,
       "/etc/ssl/ca-bundle.pem|"},
  };
  // clang-format on
  for (const Layout& l : layouts) EXPECT_EQ(found(l), l.expected) << l.name;
}

// The order the README and the man page give: with a store in every place
// from one of them on, that one is taken.
TEST(TrustStore, SystemPlacesTakenInTheirOrder) {
  // Written out again instead of read from kSystemTrustPlaces, so that reordering that table fails
  // here.
  const std::vector<std::string> order = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem",
      "/var/lib/ca-certificates/ca-bundle.pem",
      "/etc/ssl/cert.pem",
      "/etc/ssl/certs",
  };
  // A place added to the table but not to this list would otherwise go untested. The assertion
  // ends the test, as the rounds below mean little with differing lists.
  ASSERT_EQ(kSystemTrustPlaces.size(), order.size());
  // Each round removes one more place from the front. In the first all seven exist and Debian's
  // bundle must win; in the last only /etc/ssl/certs is left and must be taken as a directory.
  for (std::size_t first = 0; first < order.size(); ++first) {
    const bool last = first + 1 == order.size();
    Layout l{order[first], {}, {}, last ? "|" + order[first] : order[first] + "|"};
    for (std::size_t i = first; i < order.size(); ++i) {
      // The final place is the one directory in the list; as a file it would be refused with "not
      // a directory".
      l.paths[order[i]] = is(i + 1 == order.size() ? PathKind::Directory : PathKind::File);
    }
    // Hashed names only where the directory alone holds the store: beside
    // Debian's bundle they are read too.
    if (last) l.hashed[order[first]] = {"1a2b3c4d.0"};
    EXPECT_EQ(found(l), l.expected) << l.name;
  }
}

// The words depend on where the store came from: one found by the search is named by path alone,
// one from the environment by its variable and path, and one with no path by the default file
// passed in.
TEST(TrustStore, SystemStoreNamedWhenUnreadable) {
  struct Named {
    std::string name;
    std::string file, dir;
    bool system;
    std::string expected;
  };
  // Starts with the closing quote, so each row's text opens a quote and stops right after the
  // path.
  const std::string unreadable = "\": no certificate could be read from it";
  // clang-format off
  const std::vector<Named> cases = {
      {"a bundle found", "/etc/ssl/ca-bundle.pem", "", true, "trust store unusable: \"/etc/ssl/ca-bundle.pem" + unreadable},
      {"the directory found", "", "/etc/ssl/certs", true, "trust store unusable: \"/etc/ssl/certs" + unreadable},
      {"the variable's bundle", "/ca.pem", "", false, "trust store unusable: SSL_CERT_FILE \"/ca.pem" + unreadable},
      {"the variable's directory", "", "/certs", false, "trust store unusable: SSL_CERT_DIR \"/certs" + unreadable},
      {"nothing found: libcurl's default", "", "", false, "trust store unusable: \"/lib/default.pem" + unreadable},
  };
  // clang-format on
  for (const Named& c : cases) {
    TrustStore store;
    store.file = c.file;
    store.dir = c.dir;
    store.system = c.system;
    EXPECT_EQ(unreadableTrustStore(store, "/lib/default.pem").cause, c.expected) << c.name;
  }
}

// Empty pieces are dropped: ":/a::/b:" splits into "", "/a", "", "/b" and "", which leaves two
// directories, and ":" leaves none. On Windows a colon must not split, or "C:\\certs" would break
// after its drive letter; elsewhere a semicolon is part of the name.
TEST(TrustStore, CertificateDirectoriesSplitAsOpenSSLDoes) {
  struct Split {
    std::string value;
    bool windows;
    std::vector<std::string> expected;
  };
  const std::vector<Split> cases = {
      {"/certs", false, {"/certs"}},         {"/a:/b", false, {"/a", "/b"}},
      {":/a::/b:", false, {"/a", "/b"}},     {":", false, {}},
      {"/a;/b", false, {"/a;/b"}},           {"C:\\certs;D:\\more", true, {"C:\\certs", "D:\\more"}},
      {";;C:\\certs;", true, {"C:\\certs"}},
  };
  for (const Split& c : cases) {
    EXPECT_EQ(certificateDirectories(c.value, c.windows), c.expected) << c.value << (c.windows ? " (Windows)" : "");
  }
}

}  // namespace
}  // namespace tw
