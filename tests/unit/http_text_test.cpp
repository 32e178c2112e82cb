/*
 * Pins the exact bytes returned by helpers that put HTTP header names and status texts into their
 * printed form. Each test walks a table of input and expected output with EXPECT_EQ, so a wrong
 * row is reported by its input and the remaining rows still run. The two status tests differ in
 * where the phrase comes from: one helper has only a numeric code and must supply the wording, the
 * other keeps whatever wording the received status line carries. The tests share no state.
 */
#include "rules/http_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// A letter at the start or right after a hyphen becomes upper case and the other letters lower
// case, so "CONTENT-TYPE" gives "Content-Type" and "--a" gives "--A". A digit uses up the word's
// first place: "x-2x" becomes "X-2x", not "X-2X". One byte that is not allowed in a token leaves
// the whole name as it was, including the parts before that byte.
TEST(HTTPText, CanonicalHeaderKey) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"x-api-key", "X-Api-Key"},
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"aCCEPT", "Accept"},
      {"user-agent", "User-Agent"},
      {"x-123-abc", "X-123-Abc"},  // digits are token bytes and not letters
      {"a1b", "A1b"},
      {"x-2x", "X-2x"},
      {"x_api_key", "X_api_key"},  // underscore is a token byte, not a word break
      {"--a", "--A"},
      {"a!#$%&'*+.^`|~b", "A!#$%&'*+.^`|~b"},
      {"", ""},
      {"x api-key", "x api-key"},  // a blank is no token byte: unchanged
      {"x:api", "x:api"},
      {"x-api\tkey", "x-api\tkey"},
      {"x-\xc3\xa9", "x-\xc3\xa9"},
      {"x-api(key)", "x-api(key)"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(canonicalHeaderKey(c.name), c.expected) << c.name;
}

// Phrases are compared letter for letter, so 413 has to read "Request Entity Too Large" and no
// other wording. A code without a phrase keeps the separating blank: 299 gives "299 ", not "299".
TEST(HTTPText, StatusTextHTTP2) {
  struct Case {
    int code;
    std::string expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {100, "100 Continue"},
      {101, "101 Switching Protocols"},
      {102, "102 Processing"},
      {103, "103 Early Hints"},
      {200, "200 OK"},
      {201, "201 Created"},
      {202, "202 Accepted"},
      {203, "203 Non-Authoritative Information"},
      {204, "204 No Content"},
      {205, "205 Reset Content"},
      {206, "206 Partial Content"},
      {207, "207 Multi-Status"},
      {208, "208 Already Reported"},
      {226, "226 IM Used"},
      {300, "300 Multiple Choices"},
      {301, "301 Moved Permanently"},
      {302, "302 Found"},
      {303, "303 See Other"},
      {304, "304 Not Modified"},
      {305, "305 Use Proxy"},
      {307, "307 Temporary Redirect"},
      {308, "308 Permanent Redirect"},
      {400, "400 Bad Request"},
      {401, "401 Unauthorized"},
      {402, "402 Payment Required"},
      {403, "403 Forbidden"},
      {404, "404 Not Found"},
      {405, "405 Method Not Allowed"},
      {406, "406 Not Acceptable"},
      {407, "407 Proxy Authentication Required"},
      {408, "408 Request Timeout"},
      {409, "409 Conflict"},
      {410, "410 Gone"},
      {411, "411 Length Required"},
      {412, "412 Precondition Failed"},
      {413, "413 Request Entity Too Large"},
      {414, "414 Request URI Too Long"},
      {415, "415 Unsupported Media Type"},
      {416, "416 Requested Range Not Satisfiable"},
      {417, "417 Expectation Failed"},
      {418, "418 I'm a teapot"},
      {421, "421 Misdirected Request"},
      {422, "422 Unprocessable Entity"},
      {423, "423 Locked"},
      {424, "424 Failed Dependency"},
      {425, "425 Too Early"},
      {426, "426 Upgrade Required"},
      {428, "428 Precondition Required"},
      {429, "429 Too Many Requests"},
      {431, "431 Request Header Fields Too Large"},
      {451, "451 Unavailable For Legal Reasons"},
      {500, "500 Internal Server Error"},
      {501, "501 Not Implemented"},
      {502, "502 Bad Gateway"},
      {503, "503 Service Unavailable"},
      {504, "504 Gateway Timeout"},
      {505, "505 HTTP Version Not Supported"},
      {506, "506 Variant Also Negotiates"},
      {507, "507 Insufficient Storage"},
      {508, "508 Loop Detected"},
      {510, "510 Not Extended"},
      {511, "511 Network Authentication Required"},
      // Codes without a phrase: the code and a blank.
      {306, "306 "},
      {299, "299 "},
      {999, "999 "},
      {209, "209 "},
      {419, "419 "},
      {427, "427 "},
      {509, "509 "},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(statusTextHTTP2(c.code), c.expected) << c.code;
}

// The result is what follows the first blank of the line, with nothing trimmed or normalised.
// "HTTP/1.1 200" therefore gives "200" while "HTTP/1.1 200 " gives "200 ", and "200 Fine" is not
// replaced by the standard phrase.
TEST(HTTPText, StatusTextHTTP1) {
  struct Case {
    std::string line;
    // The non-ASCII row splits its literal before the "e" because a hex escape takes in every hex
    // digit that follows; unsplit, the "e" would become part of the escape.
    std::string expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"HTTP/1.1 200 Fine", "200 Fine"},
      {"HTTP/1.1 200 OK", "200 OK"},
      {"HTTP/1.1 200", "200"},
      {"HTTP/1.1 200 ", "200 "},
      {"HTTP/1.1 404 Not Found ", "404 Not Found "},
      {"HTTP/1.0 500 Oops  two  blanks", "500 Oops  two  blanks"},
      {"HTTP/1.1 299 Gr\xc3\xbc\xc3\x9f" "e", "299 Gr\xc3\xbc\xc3\x9f" "e"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(statusTextHTTP1(c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace tw
