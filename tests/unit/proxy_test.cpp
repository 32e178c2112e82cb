#include "rules/proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tw {
namespace {

using Env = std::map<std::string, std::string>;

ProxySettings settingsFrom(const Env& env) {
  return readProxySettings([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(Proxy, ReadsUpperCaseNameFirst) {
  struct Case {
    std::string name;
    Env env;
    std::string https, http;  // "NAME=value" of each pair, "=" alone when unset
    std::string noProxy;
    bool requestMethodSet;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, "HTTPS_PROXY=", "HTTP_PROXY=", "", false},
      {"upper case only",
       {{"HTTPS_PROXY", "a:1"}, {"HTTP_PROXY", "b:2"}, {"NO_PROXY", "c"}},
       "HTTPS_PROXY=a:1",
       "HTTP_PROXY=b:2",
       "c",
       false},
      {"lower case only",
       {{"https_proxy", "a:1"}, {"http_proxy", "b:2"}, {"no_proxy", "c"}},
       "https_proxy=a:1",
       "http_proxy=b:2",
       "c",
       false},
      {"upper case wins",
       {{"HTTPS_PROXY", "A:1"},
        {"https_proxy", "a:1"},
        {"HTTP_PROXY", "B:2"},
        {"http_proxy", "b:2"},
        {"NO_PROXY", "C"},
        {"no_proxy", "c"}},
       "HTTPS_PROXY=A:1",
       "HTTP_PROXY=B:2",
       "C",
       false},
      {"empty upper case falls back",
       {{"HTTPS_PROXY", ""}, {"https_proxy", "a:1"}, {"NO_PROXY", ""}, {"no_proxy", "c"}},
       "https_proxy=a:1",
       "HTTP_PROXY=",
       "c",
       false},
      {"https and http are separate", {{"HTTP_PROXY", "b:2"}}, "HTTPS_PROXY=", "HTTP_PROXY=b:2", "", false},
      {"REQUEST_METHOD set", {{"REQUEST_METHOD", "GET"}}, "HTTPS_PROXY=", "HTTP_PROXY=", "", true},
      {"REQUEST_METHOD empty", {{"REQUEST_METHOD", ""}}, "HTTPS_PROXY=", "HTTP_PROXY=", "", false},
  };
  for (const auto& c : cases) {
    const ProxySettings s = settingsFrom(c.env);
    EXPECT_EQ(s.httpsProxy.name + "=" + s.httpsProxy.value, c.https) << c.name;
    EXPECT_EQ(s.httpProxy.name + "=" + s.httpProxy.value, c.http) << c.name;
    EXPECT_EQ(s.noProxy, c.noProxy) << c.name;
    EXPECT_EQ(s.requestMethodSet, c.requestMethodSet) << c.name;
  }
}

TEST(Proxy, ReadsProxyValuesWithDefaultPorts) {
  struct Case {
    std::string value;
    std::string url;  // proxyURL of the result; empty: the value cannot be read
    std::string user = {};
    std::string password = {};
    bool credentials = false;
  };
  const std::vector<Case> cases = {
      {"http://proxy.test:3128", "http://proxy.test:3128"},
      {"http://proxy.test", "http://proxy.test:80"},
      {"https://proxy.test", "https://proxy.test:443"},
      {"socks5://proxy.test", "socks5://proxy.test:1080"},
      {"socks5h://proxy.test", "socks5h://proxy.test:1080"},
      {"HTTP://Proxy.TEST:8080/", "http://proxy.test:8080"},
      {"http://proxy.test:", "http://proxy.test:80"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"https://[fd00::5]", "https://[fd00::5]:443"},
      {"http://10.0.0.1:3128", "http://10.0.0.1:3128"},
      // Without scheme and host the value is read again as http.
      {"proxy.test:3128", "http://proxy.test:3128"},
      {"proxy.test", "http://proxy.test:80"},
      {"127.0.0.1:3128", "http://127.0.0.1:3128"},
      {"[::1]:8080", "http://[::1]:8080"},
      {"bob:pw@proxy.test:3128", "http://proxy.test:3128", "bob", "pw", true},
      // Credentials are percent-decoded, split at the first colon.
      {"http://bob:p%40ss%3Aw:rd@proxy.test:1", "http://proxy.test:1", "bob", "p@ss:w:rd", true},
      {"http://b%20b@proxy.test:1", "http://proxy.test:1", "b b", "", true},
      {"socks5://u:p@proxy.test", "socks5://proxy.test:1080", "u", "p", true},
      // A path, query or fragment after the address means nothing.
      {"http://proxy.test:3128/x", "http://proxy.test:3128"},
      {"http://bob:pw@proxy.test:3128/x?y#z", "http://proxy.test:3128", "bob", "pw", true},
      {"proxy.test:3128/path", "http://proxy.test:3128"},
      {"http://proxy.test?x", "http://proxy.test:80"},
      // Other schemes are read; whether they can be used is decided later.
      {"ftp://proxy.test", "ftp://proxy.test:0"},
      // Unreadable even with "http://" in front.
      {"", ""},
      {"http://", ""},
      {"http://:3128", ""},
      {"http://proxy.test:0", ""},
      {"http://proxy.test:65536", ""},
      {"http://proxy.test:31a", ""},
      {"http://pro xy.test", ""},
      {"http://[::1", ""},
      {"http://[not-v6]:80", ""},
      {"http://bob:%zz@proxy.test", ""},
      {"http://bob:%4@proxy.test", ""},
      {"://proxy.test", ""},
  };
  for (const auto& c : cases) {
    const auto proxy = parseProxyValue(c.value);
    if (c.url.empty()) {
      EXPECT_FALSE(proxy) << c.value << " read as " << proxyURL(*proxy);
      continue;
    }
    ASSERT_TRUE(proxy) << c.value;
    EXPECT_EQ(proxyURL(*proxy), c.url) << c.value;
    EXPECT_EQ(proxy->hasCredentials, c.credentials) << c.value;
    EXPECT_EQ(proxy->user, c.user) << c.value;
    EXPECT_EQ(proxy->password, c.password) << c.value;
  }
}

TEST(Proxy, NoProxyListMatchesEveryEntryForm) {
  struct Case {
    std::string list;
    std::string host;
    int port;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"", "api.test", 443, false},
      {"*", "api.test", 443, true},
      {"*", "10.0.0.1", 80, true},
      {" * ", "api.test", 443, true},
      // Domains: the host itself and its subdomains.
      {"api.test", "api.test", 443, true},
      {"api.test", "sub.api.test", 443, true},
      {"api.test", "a.b.api.test", 443, true},
      {"api.test", "xapi.test", 443, false},
      {"api.test", "api.test.evil", 443, false},
      {"api.test", "test", 443, false},
      {"API.Test", "api.test", 443, true},
      {"api.test", "API.TEST", 443, true},
      // A leading "." or "*." matches subdomains only.
      {".api.test", "api.test", 443, false},
      {".api.test", "sub.api.test", 443, true},
      {"*.api.test", "api.test", 443, false},
      {"*.api.test", "sub.api.test", 443, true},
      {".", "api.test", 443, false},
      {"*.", "api.test", 443, false},
      // Ports restrict an entry.
      {"api.test:443", "api.test", 443, true},
      {"api.test:8443", "api.test", 443, false},
      {".api.test:443", "x.api.test", 443, true},
      {"api.test:x", "api.test", 443, false},
      // List handling: commas, blanks, empty entries, case.
      {"other.test, api.test", "api.test", 443, true},
      {",,\tapi.test\t,,", "api.test", 443, true},
      {"other.test,,", "api.test", 443, false},
      // IP addresses and ranges.
      {"10.1.2.3", "10.1.2.3", 443, true},
      {"10.1.2.3", "10.1.2.4", 443, false},
      {"10.1.2.3:443", "10.1.2.3", 443, true},
      {"10.1.2.3:80", "10.1.2.3", 443, false},
      {"10.0.0.0/8", "10.200.3.4", 443, true},
      {"10.0.0.0/8", "11.0.0.1", 443, false},
      {"10.0.0.0/8", "ten.test", 443, false},
      {"fd00::/8", "fd12::1", 443, true},
      {"fd00::/8", "[fd12::1]", 443, true},
      {"fd00::/8", "fe12::1", 443, false},
      {"::5", "::5", 443, true},
      {"[::5]", "[::5]", 443, true},
      {"[::5]:443", "::5", 443, true},
      {"[::5]:80", "::5", 443, false},
      {"[::5", "::5", 443, false},
      // A domain entry never matches an IP literal, even by its tail.
      {"3.4", "1.2.3.4", 443, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(noProxyMatches(c.list, c.host, c.port), c.matches)
        << "list \"" << c.list << "\" host " << c.host << " port " << c.port;
  }
}

TEST(Proxy, ChoosesPerAddress) {
  const Env both = {{"HTTPS_PROXY", "secure.proxy.test:3128"}, {"HTTP_PROXY", "http://plain.proxy.test:8080"}};
  struct Case {
    std::string name;
    Env env;
    std::string scheme;
    std::string host;
    int port;
    std::string proxy;    // expected proxyURL; empty: direct
    std::string refusal;  // expected refusal
  };
  const std::vector<Case> cases = {
      {"https uses the https setting", both, "https", "api.test", 443, "http://secure.proxy.test:3128", ""},
      {"http uses the http setting", both, "http", "api.test", 80, "http://plain.proxy.test:8080", ""},
      {"no https setting: direct", {{"HTTP_PROXY", "p:1"}}, "https", "api.test", 443, "", ""},
      {"nothing set", {}, "https", "api.test", 443, "", ""},
      {"localhost is never proxied", both, "https", "localhost", 443, "", ""},
      {"LOCALHOST neither", both, "https", "LOCALHOST", 443, "", ""},
      {"loopback v4", both, "https", "127.0.0.2", 443, "", ""},
      {"loopback v6", both, "https", "[::1]", 443, "", ""},
      {"only localhost itself", both, "https", "localhost.test", 443, "http://secure.proxy.test:3128", ""},
      {"no-proxy list", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "api.test"}}, "https", "api.test", 443, "", ""},
      {"no-proxy star", {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "*"}}, "https", "api.test", 443, "", ""},
      {"no-proxy other port",
       {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "api.test:8443"}},
       "https",
       "api.test",
       443,
       "http://p:1",
       ""},
      {"unreadable value fails, named",
       {{"HTTPS_PROXY", "http://u:secret@p:99999"}},
       "https",
       "api.test",
       443,
       "",
       "the proxy setting HTTPS_PROXY cannot be read as an address"},
      {"unreadable lower-case value fails, named",
       {{"https_proxy", "http://[p"}},
       "https",
       "api.test",
       443,
       "",
       "the proxy setting https_proxy cannot be read as an address"},
      {"unreadable http value fails for http",
       {{"HTTP_PROXY", "p:0"}},
       "http",
       "api.test",
       80,
       "",
       "the proxy setting HTTP_PROXY cannot be read as an address"},
      {"unreadable value, host exempt",
       {{"HTTPS_PROXY", "p:0"}, {"NO_PROXY", "api.test"}},
       "https",
       "api.test",
       443,
       "",
       ""},
      {"unreadable value, localhost", {{"HTTPS_PROXY", "p:0"}}, "https", "localhost", 443, "", ""},
      {"unreadable value for the other scheme", {{"HTTP_PROXY", "p:0"}}, "https", "api.test", 443, "", ""},
      {"value with a path is used",
       {{"HTTPS_PROXY", "http://p:3128/x?y#z"}},
       "https",
       "api.test",
       443,
       "http://p:3128",
       ""},
      {"https proxy", {{"HTTPS_PROXY", "https://p"}}, "https", "api.test", 443, "https://p:443", ""},
      {"socks5h proxy", {{"HTTPS_PROXY", "socks5h://p"}}, "https", "api.test", 443, "socks5h://p:1080", ""},
      {"unknown scheme refused",
       {{"HTTPS_PROXY", "socks4://p"}},
       "https",
       "api.test",
       443,
       "",
       "unsupported proxy scheme \"socks4\""},
      {"REQUEST_METHOD refuses the http proxy",
       {{"HTTP_PROXY", "p:1"}, {"REQUEST_METHOD", "POST"}},
       "http",
       "api.test",
       80,
       "",
       "refusing the http proxy setting because REQUEST_METHOD is set"},
      {"REQUEST_METHOD leaves the https proxy",
       {{"HTTPS_PROXY", "p:1"}, {"REQUEST_METHOD", "POST"}},
       "https",
       "api.test",
       443,
       "http://p:1",
       ""},
      {"REQUEST_METHOD, host exempt",
       {{"HTTP_PROXY", "p:1"}, {"NO_PROXY", "api.test"}, {"REQUEST_METHOD", "GET"}},
       "http",
       "api.test",
       80,
       "",
       ""},
  };
  for (const auto& c : cases) {
    const ProxyChoice choice = chooseProxy(settingsFrom(c.env), c.scheme, c.host, c.port);
    const auto* failure = std::get_if<Failure>(&choice);
    const auto* proxy = std::get_if<std::optional<ProxyAddress>>(&choice);
    EXPECT_EQ(proxy && *proxy ? proxyURL(**proxy) : "", c.proxy) << c.name;
    EXPECT_EQ(failure ? failure->cause : "", c.refusal) << c.name;
  }
}

}  // namespace
}  // namespace tw
