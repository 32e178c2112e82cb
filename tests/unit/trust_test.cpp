#include "client/trust.h"

#include <gtest/gtest.h>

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
