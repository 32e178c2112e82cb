/*
 * Checks how a Location value is resolved against a base address, and how an address is split into
 * scheme, host and port. Both functions return either an Address or a Failure, and the tests
 * compare the failure's cause as exact text, so rewording a message breaks them. Resolved
 * addresses carry no user name or password, and escapes are checked in every part of the input,
 * even in parts that are then dropped.
 */
#include "rules/location.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// With this base, "profile" replaces only the last path segment, "../logs" also removes "user",
// "?y=2" keeps the path and replaces the query, and "//other.test/p" takes over nothing but the
// scheme.
TEST(Location, ResolvesAgainstTheAddressThatReceivedIt) {
  // std::get throws if the base does not parse, which ends the test before any row runs.
  const Address base = std::get<Address>(parseAddress("https://api.test/v1/user/plan?x=1"));
  struct Case {
    std::string location;
    std::string url;  // empty: refused with reason
    std::string reason = {};
  };
  const std::vector<Case> cases = {
      {"/v2/plan", "https://api.test/v2/plan"},
      {"profile", "https://api.test/v1/user/profile"},
      {"../logs", "https://api.test/v1/logs"},
      {"?y=2", "https://api.test/v1/user/plan?y=2"},
      {"//other.test/p", "https://other.test/p"},
      {"https://other.test:8443/p", "https://other.test:8443/p"},
      {"http://api.test/p", "http://api.test/p"},
      {"HTTPS://API.test/p", "https://API.test/p"},
      {"https://[::1]:444/p", "https://[::1]:444/p"},
      {"file:///etc/passwd", "", "unsupported scheme \"file\""},
      {"ftp://api.test/x", "", "unsupported scheme \"ftp\""},
      {"gopher://api.test/x", "", "unsupported scheme \"gopher\""},
      {"javascript:alert(1)", "", "malformed address"},
      {"https://api.test:99999/", "", "invalid port"},
      {"https://api.test:x/", "", "invalid port"},
      {"https://[::1/", "", "invalid host"},
      {"https://:443/p", "", "missing host"},
      {"https://", "", "missing host"},
      {"https:///p", "", "missing host"},
      {"http:///p", "", "missing host"},
      {"///p", "", "missing host"},
      {"https://@/p", "", "missing host"},
      {"https://u:p@/p", "", "missing host"},
      {"https://[]/p", "", "missing host"},
      {"https:/p", "", "missing host"},
      {"https:p", "", "missing host"},
      // A user name and password are no part of the address requested.
      {"https://u:p@other.test/p", "https://other.test/p"},
      {"https://u@other.test:8443/p#f", "https://other.test:8443/p#f"},
      {"//u:p@other.test/p", "https://other.test/p"},
      // A "%" must begin a percent-escape (two hex digits), in every part.
      {"/r/%7e%7E%41", "https://api.test/r/%7e%7E%41"},
      {"/r/%zz", "", "invalid percent-escape"},
      {"/r/%", "", "invalid percent-escape"},
      {"/r/%4", "", "invalid percent-escape"},
      {"/r/%4g", "", "invalid percent-escape"},
      {"/r?q=%g1", "", "invalid percent-escape"},
      {"/r#%%41", "", "invalid percent-escape"},
      {"https://%zz/", "", "invalid percent-escape"},
      {"https://api.test%/", "", "invalid percent-escape"},
      {"https://u%zz@other.test/", "", "invalid percent-escape"},
      {"https://u:p%@other.test/", "", "invalid percent-escape"},
      {"https://[fe80::1%eth0]/", "", "invalid percent-escape"},
      // An escape in the host must not give a control character.
      {"//67%7filh", "", "invalid host"},
      {"https://x%7Fy/", "", "invalid host"},
      {"https://x%01y/", "", "invalid host"},
      {"https://x%41y/p", "https://xAy/p"},
      {"https://api.test/\x01", "", "malformed address"},
      {std::string("https://api.test/\0x", 19), "", "malformed address"},
  };
  for (const auto& c : cases) {
    const Outcome<Address> r = resolveLocation(base, c.location);
    const auto* address = std::get_if<Address>(&r);
    if (c.url.empty()) {
      // The streamed text is evaluated only when the check fails, which is when address is not
      // null.
      EXPECT_FALSE(address) << c.location << " gave " << address->url;
      // Without this test, std::get would throw for a row that was wrongly accepted, and hide the
      // remaining rows.
      if (address == nullptr) {
        EXPECT_EQ(std::get<Failure>(r).cause, c.reason) << c.location;
      }
      continue;
    }
    // Here too the message is built only on failure, when the result does hold a Failure.
    ASSERT_TRUE(address) << c.location << ": " << std::get<Failure>(r).cause;
    EXPECT_EQ(address->url, c.url) << c.location;
    // Applies to every accepted row, so a new row cannot have an '@' in its path or query either.
    EXPECT_EQ(address->url.find('@'), std::string::npos) << c.location;
  }
}

// The escape check belongs to parseAddress itself and needs no base. The rows put the bad escape
// in the path, the host, the user name and the query, the last being a lone "%" at the end.
TEST(Location, RefusesAnAddressWithAnInvalidPercentEscape) {
  for (const char* url : {"https://api.test/%zz", "https://%zz/", "https://u%zz@api.test/", "https://api.test/?%"}) {
    const Outcome<Address> r = parseAddress(url);
    ASSERT_TRUE(std::holds_alternative<Failure>(r)) << url;
    EXPECT_EQ(std::get<Failure>(r).cause, "invalid percent-escape") << url;
  }
}

// The host field is lowered and loses its IPv6 brackets, so "[FD00::1]" gives "fd00::1", although
// the url keeps the host's case. An address without a port gets its scheme's default, 443 or 80.
TEST(Location, TakesAddressesApart) {
  struct Case {
    std::string url;
    std::string scheme;
    std::string host;
    int port;
  };
  const std::vector<Case> cases = {
      {"https://api.test/v1/logs", "https", "api.test", 443}, {"http://api.test/", "http", "api.test", 80},
      {"https://API.Test:8443/", "https", "api.test", 8443},  {"https://[FD00::1]/", "https", "fd00::1", 443},
      {"http://10.0.0.1:8080/x", "http", "10.0.0.1", 8080},
  };
  for (const auto& c : cases) {
    const Outcome<Address> r = parseAddress(c.url);
    // Stops the test on a Failure, since the std::get below would throw.
    ASSERT_TRUE(std::holds_alternative<Address>(r)) << c.url << ": " << std::get<Failure>(r).cause;
    const auto& a = std::get<Address>(r);
    EXPECT_EQ(a.scheme, c.scheme) << c.url;
    EXPECT_EQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
  }
}

}  // namespace
}  // namespace tw
