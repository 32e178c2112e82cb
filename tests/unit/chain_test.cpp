#include "client/chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// A scripted peer: answers each request with the next reply of its list and
// remembers what it was sent.
struct Script {
  struct Answer {
    int code;
    std::string location;
    std::string failure = {};  // non-empty: the hop fails with this cause
  };
  std::vector<Answer> answers;
  std::vector<HttpRequest> sent;

  SendOne sender() {
    return [this](const HttpRequest& request, const Address& address) -> HopOutcome {
      EXPECT_EQ(address.url, request.address);
      sent.push_back(request);
      if (sent.size() > answers.size()) return HttpFailure{request.address, "script ran out"};
      const Answer& a = answers[sent.size() - 1];
      if (!a.failure.empty()) return HttpFailure{request.address, a.failure};
      HopReply hop;
      hop.reply.code = a.code;
      hop.reply.statusText = std::to_string(a.code) + " X";
      hop.reply.address = request.address;
      hop.location = a.location;
      return hop;
    };
  }
};

const HttpRequest kPost{"POST",
                        "https://api.test/check/plain",
                        {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"X-Api-Key", "k"}},
                        true,
                        "{\"password\":\"x\"}"};

bool hasKey(const HttpRequest& r) {
  for (const auto& h : r.headers) {
    if (h.first == "X-Api-Key") return true;
  }
  return false;
}

TEST(Chain, EndsWithTheFirstReplyThatIsNotFollowed) {
  struct Case {
    std::string name;
    std::vector<Script::Answer> answers;
    int deliveredCode;
    std::string deliveredFrom;
    std::size_t requests;
  };
  std::vector<Script::Answer> nine(9, {302, "/again"});
  nine.push_back({200, ""});
  const std::vector<Case> cases = {
      {"no redirect", {{200, ""}}, 200, "https://api.test/check/plain", 1},
      {"error status", {{500, "/ignored"}}, 500, "https://api.test/check/plain", 1},
      {"301 without Location", {{301, ""}}, 301, "https://api.test/check/plain", 1},
      {"300 is not followed", {{300, "/x"}}, 300, "https://api.test/check/plain", 1},
      {"304 is not followed", {{304, "/x"}}, 304, "https://api.test/check/plain", 1},
      {"one redirect", {{303, "/done"}, {200, ""}}, 200, "https://api.test/done", 2},
      {"nine redirects then a reply", nine, 200, "https://api.test/again", 10},
  };
  for (const auto& c : cases) {
    Script script{c.answers, {}};
    const HttpOutcome outcome = followRedirects(kPost, script.sender());
    const auto* reply = std::get_if<HttpReply>(&outcome);
    ASSERT_TRUE(reply) << c.name << ": " << std::get<HttpFailure>(outcome).cause;
    EXPECT_EQ(reply->code, c.deliveredCode) << c.name;
    EXPECT_EQ(reply->address, c.deliveredFrom) << c.name;
    EXPECT_EQ(script.sent.size(), c.requests) << c.name;
  }
}

TEST(Chain, FailuresNameTheirAddress) {
  struct Case {
    std::string name;
    std::vector<Script::Answer> answers;
    std::string address;
    std::string cause;
    std::size_t requests;
  };
  std::vector<Script::Answer> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back({307, "/hop" + std::to_string(i)});
  ten.back().location = "  not resolved/../x ";  // shown exactly as it came
  const std::vector<Case> cases = {
      {"tenth request redirected", ten, "  not resolved/../x ", "stopped after 10 redirects", 10},
      {"unusable Location",
       {{302, "/a"}, {302, "https://api.test:99999/"}},
       "https://api.test/a",
       "failed to parse Location header \"https://api.test:99999/\": invalid port",
       2},
      {"file Location",
       {{302, "file:///etc/passwd"}},
       "https://api.test/check/plain",
       "failed to parse Location header \"file:///etc/passwd\": unsupported scheme \"file\"",
       1},
      {"Location quoted",
       {{302, "https://x\ty/\x7f"}},
       "https://api.test/check/plain",
       "failed to parse Location header \"https://x\\ty/\\x7f\": malformed address",
       1},
      {"hop failure after a redirect",
       {{302, "https://other.test/x"}, {0, "", "could not resolve host"}},
       "https://other.test/x",
       "could not resolve host",
       2},
  };
  for (const auto& c : cases) {
    Script script{c.answers, {}};
    const HttpOutcome outcome = followRedirects(kPost, script.sender());
    const auto* failure = std::get_if<HttpFailure>(&outcome);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(failure->address, c.address) << c.name;
    EXPECT_EQ(failure->cause, c.cause) << c.name;
    EXPECT_EQ(script.sent.size(), c.requests) << c.name;
  }
}

TEST(Chain, EachHopFollowsTheRulesFromTheFirstRequest) {
  // POST -> 307 keeps POST; -> 302 turns it into GET; -> 308 keeps that GET.
  // The key leaves at the foreign host and comes back at the first one's
  // subdomain; Referer is dropped only going from https to http.
  Script script{{{307, "https://sub.api.test/1"},
                 {302, "https://other.test/2"},
                 {308, "http://api.test/3"},
                 {301, "https://www.api.test/4"},
                 {200, ""}},
                {}};
  const HttpOutcome outcome = followRedirects(kPost, script.sender());
  ASSERT_TRUE(std::holds_alternative<HttpReply>(outcome));
  ASSERT_EQ(script.sent.size(), 5u);
  struct Expect {
    std::string method;
    bool body;
    bool key;
    std::string referer;
  };
  const std::vector<Expect> expected = {
      {"POST", true, true, ""},
      {"POST", true, true, "https://api.test/check/plain"},
      {"GET", false, false, "https://sub.api.test/1"},
      {"GET", false, false, ""},
      {"GET", false, true, "http://api.test/3"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const HttpRequest& r = script.sent[i];
    std::string referer;
    for (const auto& h : r.headers) {
      if (h.first == "Referer") referer = h.second;
    }
    EXPECT_EQ(r.method, expected[i].method) << "request " << i + 1;
    EXPECT_EQ(r.hasBody, expected[i].body) << "request " << i + 1;
    EXPECT_EQ(r.body, expected[i].body ? kPost.body : "") << "request " << i + 1;
    EXPECT_EQ(hasKey(r), expected[i].key) << "request " << i + 1;
    EXPECT_EQ(referer, expected[i].referer) << "request " << i + 1;
  }
}

}  // namespace
}  // namespace tw
