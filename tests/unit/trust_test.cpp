#include "client/trust.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace tw {
namespace {

struct Case {
  std::string name;
  std::map<std::string, std::string> environment;
  bool windows;
  std::string expected;  // "file|dir|native" or the failure's cause
};

std::string chosen(const Case& c) {
  const std::map<std::string, PathKind> kinds = {
      {"/ca.pem", PathKind::File},         {"/certs", PathKind::Directory},       {"/fifo", PathKind::Other},
      {"/gone", PathKind::Missing},        {"/certs/1a2b3c4d.0", PathKind::File}, {"/odd", PathKind::Directory},
      {"/odd/1a2b3c4d.0", PathKind::File}, {"/odd/5e6f7a8b.0", PathKind::Other},
  };
  const std::map<std::string, std::vector<std::string>> hashed = {
      {"/certs", {"1a2b3c4d.0"}},
      {"/odd", {"1a2b3c4d.0", "5e6f7a8b.0"}},
  };
  const Outcome<TrustStore> store = chooseTrustStore(
      [&](const char* name) {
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
  if (const auto* f = std::get_if<Failure>(&store)) return f->cause;
  const auto& s = std::get<TrustStore>(store);
  return s.file + "|" + s.dir + "|" + (s.nativeCA ? "native" : "");
}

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
// distributions lays it out: what each path names, and the directories
// that hold hashed names.
struct Layout {
  std::string name;
  std::map<std::string, PathKind> paths;  // any other path is missing
  std::vector<std::string> hashed;
  std::string expected;  // "file|dir" or the failure's cause
};

std::string found(const Layout& l) {
  const Outcome<TrustStore> store = findSystemTrustStore(
      [&](const std::string& path) {
        const auto it = l.paths.find(path);
        return it == l.paths.end() ? PathKind::Missing : it->second;
      },
      [&](const std::string& dir) { return std::find(l.hashed.begin(), l.hashed.end(), dir) != l.hashed.end(); });
  if (const auto* f = std::get_if<Failure>(&store)) return f->cause;
  const auto& s = std::get<TrustStore>(store);
  return (s.system ? "" : "not the system's: ") + s.file + "|" + s.dir;
}

TEST(TrustStore, FoundWhereTheSystemKeepsIt) {
  const PathKind file = PathKind::File, dir = PathKind::Directory, other = PathKind::Other;
  // clang-format off
  const std::vector<Layout> layouts = {
      {"Debian: the bundle beside hashed names, read by name",
       {{"/etc/ssl/certs", dir}, {"/etc/ssl/certs/ca-certificates.crt", file}}, {"/etc/ssl/certs"}, "|/etc/ssl/certs"},
      {"Debian without hashed names: the bundle",
       {{"/etc/ssl/certs", dir}, {"/etc/ssl/certs/ca-certificates.crt", file}}, {},
       "/etc/ssl/certs/ca-certificates.crt|"},
      {"Alpine: the bundle, and cert.pem linking to it",
       {{"/etc/ssl/certs", dir}, {"/etc/ssl/certs/ca-certificates.crt", file}, {"/etc/ssl/cert.pem", file}}, {},
       "/etc/ssl/certs/ca-certificates.crt|"},
      {"Fedora and RHEL: the extracted bundle before the one it links from",
       {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", file}, {"/etc/pki/tls/certs/ca-bundle.crt", file},
        {"/etc/ssl/certs", dir}}, {}, "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem|"},
      {"Fedora with hashed names in /etc/ssl/certs: the bundle still comes first",
       {{"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", file}, {"/etc/ssl/certs", dir}}, {"/etc/ssl/certs"},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem|"},
      {"older RHEL: only the bundle in /etc/pki/tls/certs",
       {{"/etc/pki/tls/certs/ca-bundle.crt", file}}, {}, "/etc/pki/tls/certs/ca-bundle.crt|"},
      {"openSUSE: /etc/ssl/ca-bundle.pem",
       {{"/etc/ssl/ca-bundle.pem", file}, {"/var/lib/ca-certificates/ca-bundle.pem", file}, {"/etc/ssl/certs", dir}},
       {"/etc/ssl/certs"}, "/etc/ssl/ca-bundle.pem|"},
      {"SLES: the bundle under /var/lib only",
       {{"/var/lib/ca-certificates/ca-bundle.pem", file}}, {}, "/var/lib/ca-certificates/ca-bundle.pem|"},
      {"cert.pem alone", {{"/etc/ssl/cert.pem", file}}, {}, "/etc/ssl/cert.pem|"},
      {"only the hashed directory", {{"/etc/ssl/certs", dir}}, {"/etc/ssl/certs"}, "|/etc/ssl/certs"},
      {"a FIFO or a directory where a bundle belongs is passed over",
       {{"/etc/ssl/certs/ca-certificates.crt", other}, {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", dir},
        {"/etc/ssl/cert.pem", file}}, {}, "/etc/ssl/cert.pem|"},
      {"nothing at all", {}, {}, "trust store unusable: \"/etc/ssl/certs\": no such directory"},
      {"the directory without hashed names", {{"/etc/ssl/certs", dir}}, {},
       "trust store unusable: \"/etc/ssl/certs\": no certificate could be read from it"},
      {"the directory a file", {{"/etc/ssl/certs", file}}, {},
       "trust store unusable: \"/etc/ssl/certs\": not a directory"},
  };
  // clang-format on
  for (const Layout& l : layouts) EXPECT_EQ(found(l), l.expected) << l.name;
}

// The order the README and the man page give: with a store in every place
// from one of them on, that one is taken.
TEST(TrustStore, SystemPlacesTakenInTheirOrder) {
  const std::vector<std::string> order = {
      "/etc/ssl/certs/ca-certificates.crt",
      "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
      "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem",
      "/var/lib/ca-certificates/ca-bundle.pem",
      "/etc/ssl/cert.pem",
      "/etc/ssl/certs",
  };
  ASSERT_EQ(kSystemTrustPlaces.size(), order.size());
  for (std::size_t first = 0; first < order.size(); ++first) {
    const bool last = first + 1 == order.size();
    Layout l{order[first], {}, {}, last ? "|" + order[first] : order[first] + "|"};
    for (std::size_t i = first; i < order.size(); ++i) {
      l.paths[order[i]] = i + 1 == order.size() ? PathKind::Directory : PathKind::File;
    }
    // Hashed names only where the directory alone holds the store: beside the
    // first bundle they would stand for it.
    if (last) l.hashed = {order[first]};
    EXPECT_EQ(found(l), l.expected) << l.name;
  }
}

TEST(TrustStore, SystemStoreNamedWhenUnreadable) {
  struct Named {
    std::string name;
    std::string file, dir;
    bool system;
    std::string expected;
  };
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
