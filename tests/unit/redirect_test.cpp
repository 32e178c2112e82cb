/*
 * Pins down how an HTTP redirect is followed: which statuses count, where the API key may go, what
 * Referer is sent and what the next request looks like. The first three tests ask for one decision
 * at a time. The last two go through redirectedRequest, which yields either the next HttpRequest
 * or a Failure that ends the chain. The tables hold plain URLs, and at() parses them into the
 * Address values these functions take.
 */
#include "rules/redirect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// Parses a URL that a case takes to be valid. If parsing fails, the test is marked failed but runs
// on with an empty Address, so later comparisons may fail too; the first message is the one to
// read.
Address at(const std::string& url) {
  const Outcome<Address> a = parseAddress(url);
  const auto* address = std::get_if<Address>(&a);
  // The message is evaluated only when the check fails. With a parsed address the Outcome holds no
  // Failure, and std::get would throw.
  EXPECT_TRUE(address) << url << ": " << std::get<Failure>(a).cause;
  return address != nullptr ? *address : Address{};
}

TEST(Redirect, FollowsOnlyTheFiveRedirectStatuses) {
  // Covers 100 to 599, so neighbours such as 300, 304 and 306 are shown not to be followed.
  for (int code = 100; code < 600; ++code) {
    const bool expected = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    EXPECT_EQ(followsRedirect(code), expected) << code;
  }
}

TEST(Redirect, KeyGoesOnlyToTheFirstHostOrItsSubdomainsOverHTTPS) {
  struct Case {
    std::string first;
    std::string next;
    bool key;
  };
  // The next host has to equal the first or end in a dot and the first: sub.api.test passes for
  // api.test, while xapi.test lacks the dot. This runs one way, so a key first sent to
  // sub.api.test does not go up to api.test. Case and port make no difference, and [::1] and
  // [0:0::1] spell the same IPv6 address.
  const std::vector<Case> cases = {
      {"https://api.test/a", "https://api.test/b", true},       {"https://api.test/a", "https://sub.api.test/b", true},
      {"https://api.test/a", "https://a.b.api.test/b", true},   {"https://api.test/a", "https://API.Test/b", true},
      {"https://api.test/a", "https://api.test:8443/b", true},  {"https://api.test:8443/a", "https://api.test/b", true},
      {"https://api.test/a", "http://api.test/b", false},       {"https://api.test/a", "http://sub.api.test/b", false},
      {"https://api.test/a", "https://other.test/b", false},    {"https://api.test/a", "https://xapi.test/b", false},
      {"https://api.test/a", "https://api.test.evil/b", false}, {"https://sub.api.test/a", "https://api.test/b", false},
      {"https://10.0.0.1/a", "https://10.0.0.1:444/b", true},   {"https://10.0.0.1/a", "https://10.0.0.2/b", false},
      {"https://[::1]/a", "https://[0:0::1]/b", true},          {"https://[::1]/a", "https://[::2]/b", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keyAllowed(at(c.first), at(c.next)), c.key) << c.first << " -> " << c.next;
  }
  // An IP literal matches only itself, never a name that ends in it.
  const Address ip{"https://1.2.3.4/", "https", "1.2.3.4", 443, "https://1.2.3.4/"};
  // Built by hand, so the check does not depend on how the parser treats such a host. 5.1.2.3.4
  // ends in .1.2.3.4, which a plain comparison of endings would take for a subdomain.
  const Address name{"https://5.1.2.3.4/", "https", "5.1.2.3.4", 443, "https://5.1.2.3.4/"};
  EXPECT_FALSE(keyAllowed(ip, name));
}

TEST(Redirect, RefererNamesThePreviousAddressExceptFromHTTPSToHTTP) {
  struct Case {
    std::string previous;
    std::string next;
    std::string referer;  // empty: none
  };
  // The query stays in the Referer even towards another host. The step from https to http drops
  // the header altogether, also when the host stays the same, as in the second row.
  const std::vector<Case> cases = {
      {"https://api.test/a?q=1", "https://other.test/b", "https://api.test/a?q=1"},
      {"https://api.test/a", "http://api.test/b", ""},
      {"http://api.test/a", "https://api.test/b", "http://api.test/a"},
      {"http://api.test/a", "http://other.test/b", "http://api.test/a"},
      // Never credentials or a fragment.
      {"https://u:p@api.test/a#part", "https://api.test/b", "https://api.test/a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refererFor(at(c.previous), at(c.next)).value_or(""), c.referer) << c.previous << " -> " << c.next;
  }
}

TEST(Redirect, NextRequestMethodBodyAndHeaders) {
  const HttpRequest post{"POST",
                         "https://api.test/check",
                         {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"X-Api-Key", "k"}},
                         true,
                         "{\"password\":\"x\"}"};
  const HttpRequest get{
      "GET", "https://api.test/v1/logs", {{"Accept", "application/json"}, {"X-Api-Key", "k"}}, false, ""};
  // Header names are compared without case: the key goes by any spelling.
  const HttpRequest lowerKey{"GET", "https://api.test/v1/logs", {{"x-api-key", "k"}}, false, ""};
  using Headers = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string name;
    const HttpRequest& first;
    int code;
    std::string next;
    std::string method;
    bool hasBody;
    Headers headers;
  };
  // After a POST, 301, 302 and 303 give a GET without a body, yet Content-Type stays among the
  // headers; 307 and 308 keep method and body. The step to http shows two rules at once: the key
  // is removed and no Referer is added, which leaves Accept alone.
  const std::vector<Case> cases = {
      {"302 after POST",
       post,
       302,
       "https://api.test/b",
       "GET",
       false,
       {{"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"X-Api-Key", "k"},
        {"Referer", "https://api.test/check"}}},
      {"301 after POST", post, 301, "https://api.test/b", "GET", false, {}},
      {"303 after POST", post, 303, "https://api.test/b", "GET", false, {}},
      {"307 after POST",
       post,
       307,
       "https://sub.api.test/b",
       "POST",
       true,
       {{"Content-Type", "application/json"},
        {"Accept", "application/json"},
        {"X-Api-Key", "k"},
        {"Referer", "https://api.test/check"}}},
      {"308 after POST to a subdomain", post, 308, "https://a.b.api.test/b", "POST", true, {}},
      {"302 after GET to http", get, 302, "http://api.test/b", "GET", false, {{"Accept", "application/json"}}},
      {"307 after GET", get, 307, "https://api.test/b", "GET", false, {}},
      {"key in lower case, to another host",
       lowerKey,
       302,
       "https://other.test/b",
       "GET",
       false,
       {{"Referer", "https://api.test/v1/logs"}}},
  };
  for (const auto& c : cases) {
    const Address first = at(c.first.address);
    // The same request and address are passed twice, so each row is a chain of one redirect whose
    // first request is also the previous one.
    const Outcome<HttpRequest> following = redirectedRequest(c.first, first, c.first, first, c.code, at(c.next));
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(following)) << c.name;
    const HttpRequest& next = std::get<HttpRequest>(following);
    EXPECT_EQ(next.method, c.method) << c.name;
    EXPECT_EQ(next.address, c.next) << c.name;
    EXPECT_EQ(next.hasBody, c.hasBody) << c.name;
    EXPECT_EQ(next.body, c.hasBody ? c.first.body : "") << c.name;
    // An empty list in a row means that the headers are not compared, not that none are expected.
    // Where they are compared, order counts: Referer comes after the headers that were kept.
    if (!c.headers.empty()) {
      EXPECT_EQ(next.headers, c.headers) << c.name;
    }
  }
}

// The check input goes again only where the key may go: a 307 or 308 that
// would carry it elsewhere ends the chain, naming the address it would have
// gone to; without a body the method is kept wherever the redirect points.
TEST(Redirect, RequestBodyGoesOnlyWhereTheKeyMay) {
  const HttpRequest post{"POST", "https://api.test/check", {{"X-Api-Key", "k"}}, true, "{\"password\":\"pw\"}"};
  const HttpRequest get{"GET", "https://api.test/v1/logs", {{"X-Api-Key", "k"}}, false, {}};
  struct Case {
    std::string name;
    const HttpRequest& first;
    int code;
    std::string next;
    std::string failure;  // empty: followed
  };
  const std::string refused = "redirect would resend the check input to an address outside the service";
  // The body decides, not the status or the host alone: other.test is refused for the 307 of a
  // POST, but reached by a 302, which drops the body, and by the 307 of a GET, which has none.
  const std::vector<Case> cases = {
      {"307 to the same host", post, 307, "https://api.test/again", ""},
      {"308 to a subdomain", post, 308, "https://eu.api.test/check", ""},
      {"307 to another host", post, 307, "https://other.test/check", refused},
      {"308 to a host that merely ends alike", post, 308, "https://evilapi.test/check", refused},
      {"307 to http on the same host", post, 307, "http://api.test/check", refused},
      {"302 to another host: a GET without the body", post, 302, "https://other.test/x", ""},
      {"307 of a GET to another host", get, 307, "https://other.test/x", ""},
  };
  for (const auto& c : cases) {
    const Address first = at(c.first.address);
    const Outcome<HttpRequest> next = redirectedRequest(c.first, first, c.first, first, c.code, at(c.next));
    const auto* failure = std::get_if<Failure>(&next);
    EXPECT_EQ(failure ? failure->cause : "", c.failure) << c.name;
    if (failure != nullptr) {
      EXPECT_EQ(failure->address, c.next) << c.name;
    }
  }
}

}  // namespace
}  // namespace tw
