/*
 * Pins the exact text of the JSON encoder for strings and for flat objects of string members.
 * Names and values go through the same escaping, and the output has to be valid UTF-8 even when
 * the input is not. Objects are given as a std::map, so the order of members follows from the map
 * and not from the order in which a row lists them.
 */
#include "rules/json.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "util/utf8.h"

namespace tw {
namespace {

using namespace std::string_literals;

// Every row of the escaping table and its edge cases, each as the value of a
// one-member object, the only shape a request body takes.
TEST(JSON, ValueEscaping) {
  struct Case {
    std::string name;
    // The NUL row needs the s suffix: built from a plain literal, the string would end at the NUL
    // and be empty.
    std::string value;
    std::string escaped;  // between the value's quotes
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"printable ASCII unchanged", "azAZ09 !#$%'()*+,-./:;=?@[]^_`{|}~", "azAZ09 !#$%'()*+,-./:;=?@[]^_`{|}~"},
      {"0x7F unchanged", "\x7f", "\x7f"},
      {"quotation mark", "a\"b", "a\\\"b"},
      {"backslash", "a\\b", "a\\\\b"},
      {"quotation mark then backslash", "\"\\", "\\\"\\\\"},
      {"ampersand, less-than, greater-than", "<a&b>", "\\u003ca\\u0026b\\u003e"},
      {"named control escapes", "\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {"NUL", "\0"s, "\\u0000"},
      {"0x01", "\x01", "\\u0001"},
      {"0x07", "\a", "\\u0007"},
      {"0x0B", "\v", "\\u000b"},
      {"0x1B", "\x1b", "\\u001b"},
      {"0x1F", "\x1f", "\\u001f"},
      {"two bytes unchanged", "\xc3\xa9", "\xc3\xa9"},
      {"U+0080 unchanged", "\xc2\x80", "\xc2\x80"},
      {"three bytes unchanged", "\xe2\x82\xac", "\xe2\x82\xac"},
      {"last before the surrogates unchanged", "\xed\x9f\xbf", "\xed\x9f\xbf"},
      {"U+FFFD unchanged", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"four bytes unchanged", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"U+10FFFF unchanged", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"U+2027 unchanged", "\xe2\x80\xa7", "\xe2\x80\xa7"},
      {"U+2028", "\xe2\x80\xa8", "\\u2028"},
      {"U+2029", "\xe2\x80\xa9", "\\u2029"},
      {"lone FF", "\xff", "\\ufffd"},
      {"lone continuation byte", "a\x80z", "a\\ufffdz"},
      {"C1 is no lead byte", "\xc1\xbf", "\\ufffd\\ufffd"},
      {"F5 is no lead byte", "\xf5\x80\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"broken three-byte sequence", "\xe2\x82" "A", "\\ufffd\\ufffdA"},
      {"encoded surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"overlong two bytes", "\xc0\x80", "\\ufffd\\ufffd"},
      {"overlong three bytes", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
      {"overlong four bytes", "\xf0\x8f\xbf\xbf", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"two-byte lead at the end", "a\xc3", "a\\ufffd"},
      {"three-byte sequence cut short", "a\xe2\x82", "a\\ufffd\\ufffd"},
      {"four-byte sequence cut short", "\xf0\x9f\x98", "\\ufffd\\ufffd\\ufffd"},
      {"bad byte then good sequence", "\xff\xc3\xa9", "\\ufffd\xc3\xa9"},
      {"lead byte followed by a lead byte", "\xe2\xe2\x82\xac", "\\ufffd\xe2\x82\xac"},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The member name has nothing to escape, so a mismatch below can only come from the value or
    // the punctuation around it.
    const std::string body = encodeJSONObject({{"password", c.value}});
    EXPECT_EQ(body, "{\"password\":\"" + c.escaped + "\"}") << c.name;
    EXPECT_TRUE(isWellFormedUTF8(body)) << c.name;
  }
}

// Covers what the value rows cannot show: separators, member order, escaping of names and the
// empty object.
TEST(JSON, Objects) {
  struct Case {
    std::string name;
    // Sorted by byte as the map is built: "sha1_hex" comes before "sha512_30" because '1' is less
    // than '5' at the first difference, whatever order the row uses.
    std::map<std::string, std::string> object;
    std::string expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"one member", {{"sha1_hex", "f2a12f18"}}, R"({"sha1_hex":"f2a12f18"})"},
      {"members in byte order of names", {{"sha512_30", "b"}, {"sha1_hex", "a"}, {"password", "p"}},
       R"({"password":"p","sha1_hex":"a","sha512_30":"b"})"},
      {"names escaped like values", {{"a<\"", "v"}}, R"({"a\u003c\"":"v"})"},
      {"no members", {}, "{}"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(encodeJSONObject(c.object), c.expected) << c.name;
}

// The function adds the surrounding quotes itself and must leave the existing "x=" in place, so
// that a caller can build a larger text in one string.
TEST(JSON, AppendsToWhatIsThere) {
  std::string out = "x=";
  appendJSONString(out, "<");
  EXPECT_EQ(out, "x=\"\\u003c\"");
}

}  // namespace
}  // namespace tw
