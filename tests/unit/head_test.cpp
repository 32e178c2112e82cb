/*
 * Gives reply heads to readHead as lists of lines and checks what is read from them over HTTP/1.x
 * and HTTP/2. read() flattens either outcome, a failure or a head, into one Read, and ok() and
 * chunked() build the values expected, so that a case is a single comparison. closeDelimited is
 * not part of Read and has a test of its own. The last test needs no lines: it checks by code
 * which replies are followed and which are interim.
 */
#include "rules/head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tw {
namespace {

// A failure and a head in one comparable value. On failure the other fields keep their defaults,
// so a malformed head equals kMalformed whatever its lines held.
struct Read {
  std::string failure;  // empty: the head was read
  int code = 0;
  std::string statusText = {};
  bool gzip = false;
  std::string location = {};
  // Empty means that the head gives no length, which is not the same as 0: a plain 200 without
  // Content-Length has none, while a 204 has 0.
  std::optional<std::uint64_t> bodyLength = {};
  bool chunked = false;
  bool operator==(const Read&) const = default;
};

// Used by gtest when a comparison fails. PrintToString escapes bytes such as 0xff in the status
// text, which would otherwise garble the message.
void PrintTo(const Read& r, std::ostream* os) {
  if (!r.failure.empty()) {
    *os << "failure " << r.failure;
    return;
  }
  *os << r.code << " " << testing::PrintToString(r.statusText) << (r.gzip ? " gzip" : "") << " location "
      << testing::PrintToString(r.location) << " length "
      << (r.bodyLength ? std::to_string(*r.bodyLength) : std::string("none")) << (r.chunked ? " chunked" : "");
}

Read read(const std::vector<std::string>& lines, bool http2) {
  const Outcome<ReplyHead> head = readHead(lines, http2);
  // Sets failure alone; the remaining members take their default values.
  if (const auto* f = std::get_if<Failure>(&head)) return {f->cause};
  const auto& h = std::get<ReplyHead>(head);
  // The values go in by position, so their order must follow the members of Read.
  return {"", h.code, h.statusText, h.gzip, h.location, h.bodyLength, h.chunked};
}

// The head expected from a successful reading. The length comes before gzip and location, so a
// case that needs one of those passes {} to say that there is no length.
Read ok(int code, std::string text, std::optional<std::uint64_t> length = std::nullopt, bool gzip = false,
        std::string location = {}) {
  return {"", code, std::move(text), gzip, std::move(location), length};
}

// Leaves the length empty on purpose: a chunked body carries its own end, and a Content-Length
// sent beside the coding is expected to be dropped.
Read chunked(int code, std::string text) {
  Read r = ok(code, std::move(text));
  r.chunked = true;
  return r;
}

const Read kMalformed{"malformed reply head"};

// The code must be three digits, at least 100, after a single blank and before another blank or
// the line's end: "204" and "200 " are read, while "2000", "200X" and "099" are malformed. 799 is
// read although no standard class covers it. Among the 1xx codes, 101 is malformed where 100 and
// its like are read, because after a switch the bytes that follow would no longer be HTTP/1.x.
TEST(ReplyHead, Reads) {
  // The length fixes where the body ends, so a doubtful one is malformed instead of being settled
  // by a guess: "12, 12" gives 12, but "2,3" fails. A code that has no body outranks what is
  // announced, so a 304 with "Content-Length: 5" gives 0. A coding other than plain chunked fails,
  // even "gzip, chunked".
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    // Given apart from the lines, and it changes the status text: "HTTP/2 200 " becomes "200 OK",
    // while 299, which has no standard phrase, becomes "299 " with its blank kept.
    bool http2;
    Read expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // The status line, over HTTP/1.x as sent, over HTTP/2 from the code.
      {"status text as sent", {"HTTP/1.1 200 Fine"}, false, ok(200, "200 Fine")},
      {"no reason phrase", {"HTTP/1.1 204"}, false, ok(204, "204", 0)},
      {"empty reason phrase", {"HTTP/1.1 200 "}, false, ok(200, "200 ")},
      {"reason phrase with blanks and bytes", {"HTTP/1.0 404 Not  Here \xff"}, false, ok(404, "404 Not  Here \xff")},
      {"HTTP/2 gets the standard phrase", {"HTTP/2 200 "}, true, ok(200, "200 OK")},
      {"HTTP/2 code without a phrase", {"HTTP/2 299 "}, true, ok(299, "299 ")},
      {"code outside 100-599 is still a code", {"HTTP/1.1 799 Odd"}, false, ok(799, "799 Odd")},
      {"two blanks before the code", {"HTTP/1.1  200 OK"}, false, kMalformed},
      {"four digits", {"HTTP/1.1 2000 OK"}, false, kMalformed},
      {"two digits", {"HTTP/1.1 20 OK"}, false, kMalformed},
      {"code glued to the phrase", {"HTTP/1.1 200OK"}, false, kMalformed},
      {"code glued to one byte", {"HTTP/1.1 200X"}, false, kMalformed},
      {"code below 100", {"HTTP/1.1 099 Low"}, false, kMalformed},
      {"switching protocols, never asked for", {"HTTP/1.1 101 Switching Protocols", "Upgrade: h2c"}, false,
       kMalformed},
      {"not HTTP", {"ICY 200 OK"}, false, kMalformed},
      {"no version digit", {"HTTP/ 200 OK"}, false, kMalformed},
      {"empty head", {}, false, kMalformed},

      // The header lines that matter, names in any case, blanks around values dropped.
      {"gzip in any case", {"HTTP/1.1 200 OK", "content-encoding:  GZip "}, false, ok(200, "200 OK", {}, true)},
      {"first Content-Encoding counts", {"HTTP/1.1 200 OK", "Content-Encoding: br", "Content-Encoding: gzip"}, false,
       ok(200, "200 OK")},
      {"other coding", {"HTTP/1.1 200 OK", "Content-Encoding: deflate"}, false, ok(200, "200 OK")},
      {"first Location counts", {"HTTP/1.1 302 Found", "LOCATION:\t/a ", "Location: /b"}, false,
       ok(302, "302 Found", {}, false, "/a")},
      // No whitespace between a field name and its colon, whichever the field.
      {"blank before the colon of a length", {"HTTP/1.1 200 OK", "Content-Length : 2"}, false, kMalformed},
      {"tab before the colon of a coding", {"HTTP/1.1 200 OK", "Transfer-Encoding\t: chunked"}, false, kMalformed},
      {"blank before the colon of any field", {"HTTP/1.1 200 OK", "X-Other : 1", "Content-Length: 2"}, false,
       kMalformed},
      {"blank before the colon of an interim head", {"HTTP/1.1 103 Early Hints", "Link : </a>"}, false, kMalformed},
      {"blank inside a value is fine", {"HTTP/1.1 200 OK", "X-Other: a : b", "Content-Length: 2"}, false,
       ok(200, "200 OK", 2)},
      {"line without a colon is passed over", {"HTTP/1.1 200 OK", "junk", "Content-Length: 2"}, false,
       ok(200, "200 OK", 2)},

      // Content-Length: one decimal number, or a list of equal ones.
      {"length", {"HTTP/1.1 200 OK", "Content-Length: 12"}, false, ok(200, "200 OK", 12)},
      {"length repeated, equal", {"HTTP/1.1 200 OK", "Content-Length: 12", "content-length: 12"}, false,
       ok(200, "200 OK", 12)},
      {"length as a list of equal values", {"HTTP/1.1 200 OK", "Content-Length: 12, 12"}, false,
       ok(200, "200 OK", 12)},
      {"lengths that differ", {"HTTP/1.1 200 OK", "Content-Length: 2", "Content-Length: 3"}, false, kMalformed},
      {"list that differs", {"HTTP/1.1 200 OK", "Content-Length: 2,3"}, false, kMalformed},
      {"negative length", {"HTTP/1.1 200 OK", "Content-Length: -5"}, false, kMalformed},
      {"length with a sign", {"HTTP/1.1 200 OK", "Content-Length: +5"}, false, kMalformed},
      {"length too large for 64 bits", {"HTTP/1.1 200 OK", "Content-Length: 99999999999999999999999"}, false,
       kMalformed},
      {"empty length", {"HTTP/1.1 200 OK", "Content-Length:"}, false, kMalformed},
      {"length with junk", {"HTTP/1.1 200 OK", "Content-Length: 12abc"}, false, kMalformed},
      {"transfer coding overrides the length", {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "Content-Length: 5"},
       false, chunked(200, "200 OK")},
      {"chunked in any case", {"HTTP/1.1 200 OK", "transfer-encoding:  Chunked "}, false, chunked(200, "200 OK")},
      {"no body for 204, whatever its coding", {"HTTP/1.1 204 No Content", "Transfer-Encoding: chunked"}, false,
       ok(204, "204 No Content", 0)},
      {"no body for 304, whatever its coding", {"HTTP/1.1 304 Not Modified", "Transfer-Encoding: chunked"}, false,
       ok(304, "304 Not Modified", 0)},
      {"a transfer coding other than chunked", {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip"}, false, kMalformed},
      {"codings on top of chunked", {"HTTP/1.1 200 OK", "Transfer-Encoding: gzip, chunked"}, false, kMalformed},
      {"no body for 304, whatever is announced", {"HTTP/1.1 304 Not Modified", "Content-Length: 5"}, false,
       ok(304, "304 Not Modified", 0)},
      {"no body for 204", {"HTTP/2 204 "}, true, ok(204, "204 No Content", 0)},
      {"interim head", {"HTTP/1.1 100 Continue"}, false, ok(100, "100 Continue", 0)},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(read(c.lines, c.http2), c.expected) << c.name;
}

// Only an HTTP/1.x body with neither a length nor a transfer coding ends where
// the connection does.
TEST(ReplyHead, CloseDelimited) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    bool http2;
    bool expected;
  };
  // "Connection: close" is not what decides: the first case lacks it and is close-delimited as
  // well. An HTTP/2 reply without a length is not, because there the END_STREAM flag marks the end
  // of the body.
  const std::vector<Case> cases = {
      {"neither length nor coding", {"HTTP/1.1 200 OK"}, false, true},
      {"HTTP/1.0", {"HTTP/1.0 200 OK", "Connection: close"}, false, true},
      {"length", {"HTTP/1.1 200 OK", "Content-Length: 2"}, false, false},
      {"chunked", {"HTTP/1.1 200 OK", "Transfer-Encoding: chunked"}, false, false},
      {"no body", {"HTTP/1.1 204 No Content"}, false, false},
      {"HTTP/2", {"HTTP/2 200 "}, true, false},
  };
  for (const Case& c : cases) {
    const Outcome<ReplyHead> head = readHead(c.lines, c.http2);
    // Stops the test here on a failure; std::get on the next line would throw if the outcome held
    // one.
    ASSERT_TRUE(std::holds_alternative<ReplyHead>(head)) << c.name;
    EXPECT_EQ(std::get<ReplyHead>(head).closeDelimited, c.expected) << c.name;
  }
}

TEST(ReplyHead, FollowedAndInterim) {
  // Builds the head directly instead of reading it, so that a code can be paired freely with a
  // location or with none.
  const auto head = [](int code, std::string location) { return ReplyHead{code, "", false, std::move(location), {}}; };
  // Following takes both one of these codes and a Location that is not empty; either alone is not
  // enough.
  for (int code : {301, 302, 303, 307, 308}) {
    EXPECT_TRUE(isFollowed(head(code, "/x"))) << code;
    EXPECT_FALSE(isFollowed(head(code, ""))) << code << " without Location";
  }
  // The neighbours of the followed codes, each with a Location, so that a test for a range such as
  // 300 to 309 would fail here.
  for (int code : {200, 300, 304, 305, 306, 309}) EXPECT_FALSE(isFollowed(head(code, "/x"))) << code;
  // Both ends of the interim range, 100 and 199, and the first code outside on each side.
  EXPECT_TRUE(isInterim(100));
  EXPECT_TRUE(isInterim(199));
  EXPECT_FALSE(isInterim(200));
  EXPECT_FALSE(isInterim(99));
}

}  // namespace
}  // namespace tw
