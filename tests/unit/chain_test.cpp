// The whole exchange without a network: a scripted transport stands in for
// libcurl and hands header lines, body pieces and a result to the reply
// reader as the driver would; the checks, proxy choice, redirects, verdicts
// and the reply shown on standard output are the program's own.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "gzip_sample.h"
#include "transport/requests.h"

namespace tw {
namespace {

using namespace std::string_literals;

// One request's worth of what a server and libcurl do.
struct Hop {
  std::vector<std::string> head;  // header lines, without line breaks; "" ends a head
  std::vector<std::string> body;  // body pieces as they come off the wire
  int result = CURLE_OK;          // libcurl's result for the transfer
  bool notProcessed = false;      // the server said it did not process the request
  bool http2 = false;
  bool endStream = true;  // over HTTP/2: the reply's last frame arrived
  bool tlsClosed = true;  // the server ended its TLS session (close_notify)
  // The run's deadline passes before this body piece arrives; -1: never.
  int deadlineBeforePiece = -1;
  bool deadlinePassesAfter = false;  // the run's deadline has passed once this transfer is over
};

// What the transport was asked to send.
struct Sent {
  std::string method;
  std::string url;
  std::string body;
  bool key = false;
  std::string referer;
  bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* os) {
  *os << s.method << " " << s.url << (s.key ? " +key" : "") << " body=" << testing::PrintToString(s.body)
      << " referer=" << s.referer;
}

struct Script {
  std::vector<Hop> hops;
  std::vector<Sent> sent;
  std::vector<std::string> proxies;       // proxyURL of each request, "" direct
  Clock::time_point* deadline = nullptr;  // the exchange's deadline

  Transport transport() {
    return [this](const HopPlan& plan, ReplyReader& reader) {
      Sent s{plan.request.method, plan.request.address, plan.request.hasBody ? plan.request.body : "", false, ""};
      for (const auto& [name, value] : plan.request.headers) {
        if (name == "X-Api-Key") s.key = true;
        if (name == "Referer") s.referer = value;
      }
      sent.push_back(s);
      proxies.push_back(plan.proxy ? proxyURL(*plan.proxy) : "");
      TransferFacts facts;
      if (sent.size() > hops.size()) {
        facts.result = CURLE_COULDNT_CONNECT;
        return facts;
      }
      const Hop& hop = hops[sent.size() - 1];
      bool going = true;
      for (const std::string& line : hop.head) {
        if (!(going = readHeaderLine(reader, line + "\r\n", hop.http2))) break;
      }
      for (std::size_t i = 0; going && i < hop.body.size(); ++i) {
        if (static_cast<int>(i) == hop.deadlineBeforePiece) reader.deadline = Clock::now();
        facts.bodyBytes += hop.body[i].size();
        going = readBody(reader, hop.body[i]);
      }
      // A callback that says stop ends the transfer with a write error.
      facts.result = going ? hop.result : CURLE_WRITE_ERROR;
      facts.resultText = curl_easy_strerror(static_cast<CURLcode>(facts.result));
      facts.notProcessed = hop.notProcessed;
      facts.tlsClosed = hop.tlsClosed;
      facts.http2 = hop.http2;
      facts.h2Watched = hop.http2;
      facts.h2EndStream = hop.http2 && hop.endStream;
      if (hop.deadlinePassesAfter) *deadline = Clock::now();
      return facts;
    };
  }
};

const std::string kURL = "https://api.test/check/plain";
const HttpRequest kPost{"POST",
                        kURL,
                        {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"X-Api-Key", "k"}},
                        true,
                        "{\"password\":\"pw\"}"};

struct Shown {
  std::string out;
  int status;
  std::vector<Sent> sent;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << "\n  stdout: " << testing::PrintToString(s.out) << "\n  status: " << s.status
      << "\n  sent:   " << testing::PrintToString(s.sent);
}

ExchangeSettings settings(ProxySettings proxies = {}, Outcome<TrustStore> trust = TrustStore{}) {
  return {std::move(proxies), std::move(trust), Clock::now() + std::chrono::seconds(20)};
}

Shown run(Script& script, const HttpRequest& request = kPost, const ExchangeSettings& s = settings(),
          const StylingFacts& facts = test::plainOutput()) {
  ExchangeSettings live = s;
  script.deadline = &live.deadline;
  const test::Captured c = test::capture([&] { return sendAndShow(request, "Post", live, script.transport()); }, facts);
  EXPECT_EQ(c.err, "");
  return {c.out, c.status, script.sent};
}

std::string ok(const std::string& status, const std::string& body) { return "\n\u2705 " + status + "\n" + body + "\n"; }
std::string bad(const std::string& status, const std::string& body) {
  return "\n\u274c " + status + "\n" + body + "\n";
}
std::string failed(const std::string& url, const std::string& cause) {
  return "Request failed: Post \"" + url + "\": " + cause + "\n";
}

Sent post(std::string url, bool key = true, std::string referer = {}) {
  return {"POST", std::move(url), kPost.body, key, std::move(referer)};
}
Sent get(std::string url, bool key = true, std::string referer = {}) {
  return {"GET", std::move(url), "", key, std::move(referer)};
}

Hop notProcessed() { return {{}, {}, CURLE_COULDNT_CONNECT, true}; }

// A body in chunked framing, one chunk.
std::string chunked(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n0\r\n\r\n";
}

Hop reply(std::string status, std::string body, std::vector<std::string> more = {}) {
  std::vector<std::string> head{"HTTP/1.1 " + status, "Content-Length: " + std::to_string(body.size())};
  head.insert(head.end(), more.begin(), more.end());
  head.push_back("");
  return {head, {std::move(body)}};
}

Hop redirect(int code, std::string location) {
  return {{"HTTP/1.1 " + std::to_string(code) + " Moved", "Location: " + std::move(location), "Content-Length: 5", ""},
          {"moved"}};
}

struct Case {
  std::string name;
  std::vector<Hop> hops;
  Shown expected;
};

TEST(Exchange, RepliesAsShown) {
  const std::string body = "{\"found\":true}";
  const std::string gzip = test::gzipOf(body);
  std::vector<Hop> nine(9, redirect(302, "/again"));
  nine.push_back(reply("200 OK", body));
  std::vector<Hop> ten(10, redirect(302, "/again"));
  std::vector<Sent> tenSent{post(kURL)};
  for (int i = 0; i < 9; ++i)
    tenSent.push_back(get("https://api.test/again", true, i == 0 ? kURL : "https://api.test/again"));
  std::vector<Sent> nineSent = tenSent;
  std::vector<std::string> manyLines{"HTTP/1.1 200 OK"};
  manyLines.resize(4001, "A: b");
  manyLines.push_back("");
  // Lines of a head, the empty one included, counted with their CRLF.
  const auto lines = [](std::size_t n) {
    std::vector<std::string> head{"HTTP/1.1 200 OK"};
    head.resize(n - 1, "A: b");
    head.push_back("");
    return head;
  };
  const auto bytes = [](std::size_t n) {
    const std::string status = "HTTP/1.1 200 OK", field = "X-Big: ";
    return std::vector<std::string>{status, field + std::string(n - status.size() - field.size() - 3 * 2, 'a'), ""};
  };
  Hop interimThenNotProcessed = notProcessed();
  interimThenNotProcessed.head = {"HTTP/1.1 103 Early", "Link: x", ""};
  Hop notProcessedLate = notProcessed();
  notProcessedLate.deadlinePassesAfter = true;
  std::vector<std::string> interimFlood;
  for (int i = 0; i < 1400; ++i) interimFlood.insert(interimFlood.end(), {"HTTP/1.1 103 Early Hints", "Link: x", ""});
  interimFlood.insert(interimFlood.end(), {"HTTP/1.1 200 OK", ""});

  // clang-format off
  const std::vector<Case> cases = {
      {"a reply", {reply("200 OK", body)}, {ok("200 OK", body), 0, {post(kURL)}}},
      {"reason phrase as sent", {reply("200 Fine", body)}, {ok("200 Fine", body), 0, {post(kURL)}}},
      {"HTTP/2 phrase from the code", {{{"HTTP/2 299 ", ""}, {"x"}, CURLE_OK, false, true}},
       {ok("299 ", "x"), 0, {post(kURL)}}},
      {"failure status, still exit 0", {reply("404 Not Found", "{}")}, {bad("404 Not Found", "{}"), 0, {post(kURL)}}},
      {"empty body", {reply("200 OK", "")}, {ok("200 OK", ""), 0, {post(kURL)}}},
      {"body in many pieces", {{{"HTTP/1.1 200 OK", ""}, {"a", "", "bc", std::string("\0\xff", 2)}}},
       {ok("200 OK", "abc"s + std::string("\0\xff", 2)), 0, {post(kURL)}}},
      {"interim heads are passed over", {{{"HTTP/1.1 100 Continue", "", "HTTP/1.1 103 Early", "Link: x", "",
        "HTTP/1.1 200 OK", ""}, {"x"}}}, {ok("200 OK", "x"), 0, {post(kURL)}}},
      {"chunked framing decoded, trailers are not a head", {{{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""},
        {"1\r\nx", "\r\n3;ext=1\r\nyz", "z\r\n0\r\nLink: x\r\n", "\r\n"}}},
       {ok("200 OK", "xyzz"), 0, {post(kURL)}}},
      {"chunked gzip body", {{{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Encoding: gzip", ""},
        {chunked(gzip)}}}, {ok("200 OK", body), 0, {post(kURL)}}},
      {"gzip body decoded", {reply("200 OK", gzip, {"Content-Encoding: gzip"})},
       {ok("200 OK", body), 0, {post(kURL)}}},
      {"other codings as received", {reply("200 OK", "zz", {"Content-Encoding: br"})},
       {ok("200 OK", "zz"), 0, {post(kURL)}}},

      // Cut short: what arrived, the line break, the message.
      {"body cut", {{{"HTTP/1.1 200 OK", "Content-Length: 10", ""}, {"part"}, CURLE_PARTIAL_FILE}},
       {ok("200 OK", "part") + failed(kURL, "reply body ended before its announced length"), 1, {post(kURL)}}},
      {"gzip stream cut though the transfer ended", {reply("200 OK", gzip.substr(0, gzip.size() - 4),
        {"Content-Encoding: gzip"})},
       {ok("200 OK", body) + failed(kURL, "gzip: the reply body ends inside a compressed stream"), 1, {post(kURL)}}},
      {"gzip that is not gzip", {reply("200 OK", "plain", {"Content-Encoding: gzip"})},
       {ok("200 OK", "") + failed(kURL, "gzip: corrupt compressed data in the reply body"), 1, {post(kURL)}}},
      {"body up to the end of a connection without close_notify", {{{"HTTP/1.1 200 OK", ""}, {"par"}, CURLE_OK, false,
        false, true, false}},
       {ok("200 OK", "par") + failed(kURL, "connection lost while reading the reply body"), 1, {post(kURL)}}},
      {"chunked framing broken", {{{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""}, {"2\r\nab\r\nzz\r\n"}}},
       {ok("200 OK", "ab") + failed(kURL, "malformed chunked framing"), 1, {post(kURL)}}},
      {"chunked body without its last chunk", {{{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", ""},
        {"2\r\nab\r\n"}}},
       {ok("200 OK", "ab") + failed(kURL, "connection lost while reading the reply body"), 1, {post(kURL)}}},
      {"HTTP/2 stream ended without its last frame", {{{"HTTP/2 200 ", ""}, {"par"}, CURLE_OK, false, true, false,
        false}},
       {ok("200 OK", "par") + failed(kURL, "HTTP/2 protocol error"), 1, {post(kURL)}}},
      {"HTTP/2 reply whole, then the stream reset", {{{"HTTP/2 200 ", ""}, {"all"}, CURLE_HTTP2_STREAM, false, true}},
       {ok("200 OK", "all"), 0, {post(kURL)}}},

      // No reply: the message alone.
      {"malformed head shows nothing", {{{"HTTP/1.1  200 OK", ""}, {"x"}}},
       {failed(kURL, "malformed reply head"), 1, {post(kURL)}}},
      {"head over the size limit", {{{"HTTP/1.1 200 OK", "X-Big: " + std::string(64 * 1024, 'a'), ""}, {"x"}}},
       {failed(kURL, "reply head too large"), 1, {post(kURL)}}},
      {"head of too many lines", {{manyLines, {"x"}}}, {failed(kURL, "reply head too large"), 1, {post(kURL)}}},
      {"head of exactly 64 KiB", {{bytes(64 * 1024), {"x"}}}, {ok("200 OK", "x"), 0, {post(kURL)}}},
      {"head of 64 KiB and a byte", {{bytes(64 * 1024 + 1), {"x"}}},
       {failed(kURL, "reply head too large"), 1, {post(kURL)}}},
      {"head of exactly 4000 lines", {{lines(4000), {"x"}}}, {ok("200 OK", "x"), 0, {post(kURL)}}},
      {"head of 4001 lines", {{lines(4001), {"x"}}}, {failed(kURL, "reply head too large"), 1, {post(kURL)}}},
      {"interim head, then the connection's end", {{{"HTTP/1.1 100 Continue", ""}, {}, CURLE_PARTIAL_FILE}},
       {failed(kURL, "server closed the connection without a reply"), 1, {post(kURL)}}},
      {"interim heads count toward the limit", {{interimFlood, {"x"}}},
       {failed(kURL, "reply head too large"), 1, {post(kURL)}}},
      {"transport failure", {{{}, {}, CURLE_COULDNT_RESOLVE_HOST}}, {failed(kURL, "could not resolve host"), 1,
       {post(kURL)}}},

      // Redirects.
      {"302 after POST: GET, key kept on the same host", {redirect(302, "/next"), reply("200 OK", body)},
       {ok("200 OK", body), 0, {post(kURL), get("https://api.test/next", true, kURL)}}},
      {"307 keeps method and body", {redirect(307, "https://sub.api.test/x"), reply("200 OK", body)},
       {ok("200 OK", body), 0, {post(kURL), post("https://sub.api.test/x", true, kURL)}}},
      {"303 to another host: no key", {redirect(303, "https://other.test/x"), reply("200 OK", body)},
       {ok("200 OK", body), 0, {post(kURL), get("https://other.test/x", false, kURL)}}},
      {"307 to another host: nothing sent there", {redirect(307, "https://other.test/x"), reply("200 OK", body)},
       {failed("https://other.test/x", "redirect would resend the check input to an address outside the service"), 1,
        {post(kURL)}}},
      {"308 to http on the same host: nothing sent there", {redirect(308, "http://api.test/x")},
       {failed("http://api.test/x", "redirect would resend the check input to an address outside the service"), 1,
        {post(kURL)}}},
      {"credentials in Location dropped", {redirect(302, "https://user:pw@other.test/p"), reply("200 OK", body)},
       {ok("200 OK", body), 0, {post(kURL), get("https://other.test/p", false, kURL)}}},
      {"Location without a host", {redirect(302, "https:///p")},
       {failed(kURL, "failed to parse Location header \"https:///p\": missing host"), 1, {post(kURL)}}},
      {"Location with an invalid percent-escape", {redirect(302, "/r/%zz"), reply("200 OK", body)},
       {failed(kURL, "failed to parse Location header \"/r/%zz\": invalid percent-escape"), 1, {post(kURL)}}},
      {"301 without Location is the reply", {{{"HTTP/1.1 301 Moved", ""}, {"m"}}},
       {bad("301 Moved", "m"), 0, {post(kURL)}}},
      {"nine redirects, then the reply", nine, {ok("200 OK", body), 0, nineSent}},
      {"ten redirects", ten, {failed("/again", "stopped after 10 redirects"), 1, tenSent}},

      // A request the server did not process goes once more, and only once.
      {"not processed, then answered", {notProcessed(), reply("200 OK", body)},
       {ok("200 OK", body), 0, {post(kURL), post(kURL)}}},
      {"interim head, then not processed", {interimThenNotProcessed, reply("200 OK", body)},
       {ok("200 OK", body), 0, {post(kURL), post(kURL)}}},
      {"not processed, and the time is up", {notProcessedLate, reply("200 OK", body)},
       {failed(kURL, "deadline exceeded (the overall time limit ran out while awaiting the reply headers)"), 1,
        {post(kURL)}}},
      {"not processed twice", {notProcessed(), notProcessed(), reply("200 OK", body)},
       {failed(kURL, "server did not process the request"), 1, {post(kURL), post(kURL)}}},
      {"not processed after a redirect", {redirect(302, "/next"), notProcessed(), reply("200 OK", body)},
       {ok("200 OK", body), 0, {post(kURL), get("https://api.test/next", true, kURL),
        get("https://api.test/next", true, kURL)}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Script script{c.hops, {}, {}};
    EXPECT_EQ(run(script), c.expected) << c.name;
  }
}

// No piece of a body is shown once the run's time is up, however much a
// piece decodes to: what came before it, the line break, the message.
TEST(Exchange, NothingShownAfterTheDeadline) {
  const std::string gzip = test::gzipOf(std::string(4 << 20, '0'));
  const std::string cut = failed(kURL, "deadline exceeded while reading the reply body");
  const auto deadlineBefore = [](Hop hop, int piece, bool http2 = false) {
    hop.deadlineBeforePiece = piece;
    hop.http2 = http2;
    return hop;
  };
  const std::vector<Case> cases = {
      {"plain body",
       {deadlineBefore({{"HTTP/1.1 200 OK", ""}, {"ab", "cd"}}, 1)},
       {ok("200 OK", "ab") + cut, 1, {post(kURL)}}},
      {"gzip body",
       {deadlineBefore({{"HTTP/1.1 200 OK", "Content-Encoding: gzip", ""}, {gzip}}, 0)},
       {ok("200 OK", "") + cut, 1, {post(kURL)}}},
      {"HTTP/2",
       {deadlineBefore({{"HTTP/2 200 ", ""}, {"ab", "cd"}}, 1, true)},
       {ok("200 OK", "ab") + cut, 1, {post(kURL)}}},
  };
  for (const Case& c : cases) {
    Script script{c.hops, {}, {}};
    EXPECT_EQ(run(script), c.expected) << c.name;
  }
}

// A redirect's body is never read, and a reply never shown before its head is
// complete and final.
TEST(Exchange, RedirectBodyIsNotRead) {
  Script script{{redirect(302, "/next"), reply("200 OK", "x")}, {}, {}};
  const Shown shown = run(script);
  EXPECT_EQ(shown.out.find("moved"), std::string::npos);
}

// A request whose key makes its head exactly the given size, as checked.
HttpRequest withHeadOf(std::size_t size) {
  HttpRequest request = kPost;
  std::size_t rest = request.method.size() + request.address.size() + std::string("api.test").size() + kClientHeadBytes;
  for (const auto& [name, value] : request.headers) rest += name.size() + 4;
  for (std::size_t i = 0; i + 1 < request.headers.size(); ++i) rest += request.headers[i].second.size();
  request.headers.back().second = std::string(size - rest, 'k');
  return request;
}

// Nothing is sent when the request or the environment forbids it.
TEST(Exchange, NothingSent) {
  struct NotSent {
    std::string name;
    HttpRequest request;
    ExchangeSettings settings;
    std::string cause;  // empty: the request is sent
  };
  HttpRequest controlKey = kPost;
  controlKey.headers[2].second = "k\n";
  HttpRequest hugeKey = kPost;
  hugeKey.headers[2].second = std::string(70 * 1024, 'k');
  ASSERT_EQ(kPost.headers.back().first, "X-Api-Key");
  ProxySettings unreadable;
  unreadable.httpsProxy = {"https_proxy", "http://user:secret@proxy.test:0"};
  ExchangeSettings late = settings();
  late.deadline = Clock::now() - std::chrono::seconds(1);
  const std::vector<NotSent> cases = {
      {"key with a line feed", controlKey, settings(), "invalid value for header \"X-Api-Key\""},
      {"request head too large", hugeKey, settings(), "request head too large"},
      {"request head of the largest key that fits", withHeadOf(kMaxRequestHead), settings(), ""},
      {"request head one byte over", withHeadOf(kMaxRequestHead + 1), settings(), "request head too large"},
      {"proxy setting unreadable", kPost, settings(unreadable),
       "the proxy setting https_proxy cannot be read as an address"},
      {"trust store unusable", kPost,
       settings({}, Failure{"trust store unusable: SSL_CERT_FILE \"/x\": no such file", {}}),
       "trust store unusable: SSL_CERT_FILE \"/x\": no such file"},
      {"deadline passed", kPost, late,
       "deadline exceeded (the overall time limit ran out while awaiting the reply headers)"},
  };
  for (const NotSent& c : cases) {
    Script script{{reply("200 OK", "x")}, {}, {}};
    const Shown expected =
        c.cause.empty() ? Shown{ok("200 OK", "x"), 0, {post(kURL)}} : Shown{failed(kURL, c.cause), 1, {}};
    EXPECT_EQ(run(script, c.request, c.settings), expected) << c.name;
  }
}

// The proxy is chosen per request: a redirect to a host the no-proxy list
// exempts goes there directly.
TEST(Exchange, ProxyPerRequest) {
  ProxySettings proxies;
  proxies.httpsProxy = {"HTTPS_PROXY", "proxy.test:3128/ignored"};
  proxies.noProxy = "other.test";
  Script script{{redirect(302, "https://other.test/x"), reply("200 OK", "x")}, {}, {}};
  run(script, kPost, settings(proxies));
  EXPECT_EQ(script.proxies, (std::vector<std::string>{"http://proxy.test:3128", ""}));
}

// On a terminal the server's text is shown with its controls made visible,
// judged across the pieces it came in; a carriage return at the very end
// passes, since the line feed after the body follows it.
TEST(Exchange, TerminalShowsServerControls) {
  const std::string green = "\x1b[32m", end = "\x1b[0m";
  struct TerminalCase {
    std::string name;
    std::vector<std::string> pieces;
    std::string shown;
  };
  const std::vector<TerminalCase> cases = {
      {"escape cut from its sequence", {"a\x1b", "[2J"}, "a\\x1b[2J"},
      {"character cut in two", {"\xc3", "\xa9"}, "\xc3\xa9"},
      {"carriage return before a line feed in the next piece", {"a\r", "\nb"}, "a\r\nb"},
      {"carriage return at the very end", {"a\r"}, "a\r"},
      {"lone carriage return", {"a\rb"}, "a\\x0db"},
      {"C1 introducer cut in two",
       {"\xc2",
        "\x9b"
        "2J"},
       "\\xc2\\x9b2J"},
      {"sequence cut short at the end", {"\xe2\x82"}, "\\xe2\\x82"},
  };
  for (const TerminalCase& c : cases) {
    Script script{{{{"HTTP/1.1 200 \x1b]0;title\x07", ""}, c.pieces}}, {}, {}};
    const Shown shown = run(script, kPost, settings(), test::terminalOutput());
    EXPECT_EQ(shown.out, green + "\n\u2705 200 \\x1b]0;title\\x07\n" + end + c.shown + "\n") << c.name;
  }
}

}  // namespace
}  // namespace tw
