#include "rules/name_files.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::unique_ptr<std::FILE, FileCloser> memoryFile(std::string& text) {
  return std::unique_ptr<std::FILE, FileCloser>(fmemopen(text.data(), text.size(), "r"));
}

std::vector<std::string> texts(const std::vector<HostsAddress>& addresses) {
  std::vector<std::string> out;
  for (const auto& address : addresses) {
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(address.family, address.bytes.data(), text, sizeof text);
    out.emplace_back(text);
  }
  return out;
}

// A hosts file as a distribution writes it, with the service's name on a line
// of its own and on lines it shares with other names.
const std::string kHosts =
    "# The following lines are desirable for IPv6 capable hosts\n"
    "127.0.0.1\tlocalhost\n"
    "::1 localhost ip6-localhost\n"
    "127.0.0.5 API.example.com alias.lan # a comment\n"
    "127.0.0.2 alias.lan\n"
    "::2 api.example.com\n"
    "127.0.0.6 api.example.com\n"
    "127.1 short.lan\n"
    "127.0.0.8x bad.lan\n"
    "127.0.0.9 bad.lan\n"
    "::ffff:127.0.0.3 mapped.lan\n"
    "fe80::1%lo scoped.lan scoped6.lan\n"
    "fe80::9 scoped6.lan\n"
    "  127.0.0.10   lead.lan\r\n"
    "#127.0.0.11 commented.lan\n"
    "127.0.0.12 mid.lan#x.lan\n"
    "127.0.0.13 x.lan\n"
    "127.0.0.14 dot.lan.\n";

TEST(HostsFile, GivesTheAddressesGlibcGives) {
  struct Case {
    std::string name;
    int family;
    bool multi;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      // Without multi, the first line that names the host, whatever its family.
      {"api.example.com", AF_UNSPEC, false, {"127.0.0.5"}},
      {"api.example.com", AF_INET, false, {"127.0.0.5"}},
      {"api.example.com", AF_INET6, false, {"::2"}},
      {"localhost", AF_UNSPEC, false, {"127.0.0.1"}},
      {"localhost", AF_INET6, false, {"::1"}},
      // A name shared with another line gives only its own lines' addresses.
      {"alias.lan", AF_UNSPEC, false, {"127.0.0.5"}},
      {"ALIAS.LAN", AF_UNSPEC, true, {"127.0.0.5", "127.0.0.2"}},
      // With multi, every line that names the host, in file order.
      {"api.example.com", AF_UNSPEC, true, {"127.0.0.5", "::2", "127.0.0.6"}},
      {"api.example.com", AF_INET, true, {"127.0.0.5", "127.0.0.6"}},
      {"api.example.com", AF_INET6, true, {"::2"}},
      // For IPv4, ::1 is 127.0.0.1 and a mapped address its IPv4 one.
      {"localhost", AF_INET, true, {"127.0.0.1", "127.0.0.1"}},
      {"mapped.lan", AF_INET, false, {"127.0.0.3"}},
      {"mapped.lan", AF_UNSPEC, false, {"::ffff:127.0.0.3"}},
      // What does not parse as an address in full is skipped.
      {"short.lan", AF_UNSPEC, false, {}},
      {"bad.lan", AF_UNSPEC, false, {"127.0.0.9"}},
      {"scoped.lan", AF_UNSPEC, false, {}},
      {"scoped6.lan", AF_UNSPEC, false, {"fe80::9"}},
      {"lead.lan", AF_UNSPEC, false, {"127.0.0.10"}},
      // Text after '#' is no name.
      {"commented.lan", AF_UNSPEC, false, {}},
      {"x.lan", AF_UNSPEC, false, {"127.0.0.13"}},
      {"mid.lan", AF_UNSPEC, false, {"127.0.0.12"}},
      // Names compare as written: a trailing dot is part of the name.
      {"dot.lan", AF_UNSPEC, false, {}},
      {"dot.lan.", AF_UNSPEC, false, {"127.0.0.14"}},
      {"api.example", AF_UNSPEC, true, {}},
      {"", AF_UNSPEC, true, {}},
  };
  for (const auto& c : cases) {
    std::string text = kHosts;
    auto file = memoryFile(text);
    EXPECT_EQ(texts(hostsAddresses(file.get(), c.name, c.family, c.multi)), c.expected)
        << c.name << " family " << c.family << " multi " << c.multi;
  }
}

TEST(HostsFile, StopsReadingAtTheAnswerWithoutMulti) {
  std::string text = "127.0.0.5 api.example.com\n127.0.0.6 next.lan\n";
  auto file = memoryFile(text);
  ASSERT_EQ(texts(hostsAddresses(file.get(), "api.example.com", AF_UNSPEC, false)),
            std::vector<std::string>{"127.0.0.5"});
  EXPECT_EQ(std::ftell(file.get()), static_cast<long>(std::string("127.0.0.5 api.example.com\n").size()));
}

TEST(HostsFile, ReadsMultiFromHostConf) {
  struct Case {
    std::string text;
    bool multi;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"multi on\n", true},
      {"# The \"order\" line is only used by old versions of the C library.\norder hosts,bind\nmulti on\n", true},
      {"MULTI On\n", true},
      {"multi off\n", false},
      {"multi on\nmulti off\n", false},
      {"# multi on\n", false},
      {"  multi\ton  \n", true},
      {"multion\n", false},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    auto file = memoryFile(text);
    EXPECT_EQ(hostsMulti(file.get()), c.multi) << c.text;
  }
}

TEST(ResolvConf, GivesTheSearchListGlibcReads) {
  using List = std::optional<std::vector<std::string>>;
  // What the file gives: the list, and ndots.
  std::string fifty;
  std::vector<std::string> fiftyDomains;
  for (int n = 0; n < 50; ++n) {
    fiftyDomains.push_back("domain-" + std::to_string(n) + ".example");
    fifty += " " + fiftyDomains.back();
  }
  struct Case {
    std::string text;
    List expected;
    int ndots = 1;
  };
  const std::vector<Case> cases = {
      {"nameserver 127.0.0.53\n", std::nullopt},
      {"options ndots:5 timeout:1\n", std::nullopt, 5},
      {"options ndots:2\noptions attempts:2 ndots:3\n", std::nullopt, 3},
      {"options ndots:40\n", std::nullopt, 15},
      {"options ndots:x\n# options ndots:4\n", std::nullopt, 1},
      {"search a.example b.example\n", List({"a.example", "b.example"})},
      {"search\ta.example  b.example \r\n", List({"a.example", "b.example"})},
      // The last search or domain line wins; domain gives one domain.
      {"search a.example\nsearch b.example\n", List({"b.example"})},
      {"search a.example\ndomain b.example c.example\n", List({"b.example"})},
      {"domain b.example\nsearch a.example\n", List({"a.example"})},
      // A line without a domain changes nothing.
      {"search a.example\nsearch   \n", List({"a.example"})},
      // Comments, and keywords only at the start of a line.
      {"# search a.example\n; search b.example\n", std::nullopt},
      {" search a.example\n", std::nullopt},
      {"searching a.example\n", std::nullopt},
      // However long the line.
      {"search" + fifty + "\n", List(fiftyDomains)},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    auto file = memoryFile(text);
    const ResolvSearch search = resolvSearch(file.get());
    EXPECT_EQ(search.domains, c.expected) << c.text;
    EXPECT_EQ(search.ndots, c.ndots) << c.text;
  }
}

TEST(NsswitchConf, GivesTheOrderOfFilesAndDNS) {
  struct Case {
    std::string text;
    std::string order;
  };
  const std::vector<Case> cases = {
      {"", "fb"},
      {"passwd: files\n", "fb"},
      {"hosts: files dns\n", "fb"},
      {"hosts:\tfiles mdns4_minimal [NOTFOUND=return] dns myhostname\n", "fb"},
      {"hosts: dns files\n", "bf"},
      {"hosts: files\n", "f"},
      {"hosts: files # dns\n", "f"},
      {"# hosts: dns\nhosts: files dns\n", "fb"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    auto file = memoryFile(text);
    EXPECT_EQ(nsswitchHosts(file.get()), c.order) << c.text;
  }
}

TEST(ResolvConf, MakesTheNamesGlibcAsks) {
  const std::vector<std::string> domains = {"a.example", "b.example"};
  struct Case {
    std::string name;
    int ndots;
    std::vector<std::string> domains;
    std::vector<SearchName> expected;
  };
  const std::vector<Case> cases = {
      // At least ndots dots: as it is first.
      {"api.example.com",
       1,
       domains,
       {{"api.example.com", false}, {"api.example.com.a.example", true}, {"api.example.com.b.example", true}}},
      {"api.example.com",
       2,
       domains,
       {{"api.example.com", false}, {"api.example.com.a.example", true}, {"api.example.com.b.example", true}}},
      // Fewer: the domains first.
      {"api.example.com",
       5,
       domains,
       {{"api.example.com.a.example", true}, {"api.example.com.b.example", true}, {"api.example.com", false}}},
      {"host", 1, domains, {{"host.a.example", true}, {"host.b.example", true}, {"host", false}}},
      {"host", 0, domains, {{"host", false}, {"host.a.example", true}, {"host.b.example", true}}},
      // A trailing dot: the name alone.
      {"api.example.com.", 5, domains, {{"api.example.com.", false}}},
      {"host", 1, {}, {{"host", false}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(searchNames(c.name, c.ndots, c.domains), c.expected) << c.name << " ndots " << c.ndots;
  }
}

}  // namespace
}  // namespace tw
