/*
 * Checks the text helpers behind the program's messages: filling templates, quoting, and making
 * control bytes visible for a terminal. Quoting and terminal output share the table kHexEscapes,
 * since both write those bytes alike, and each adds a table for what it does differently. The last
 * two tests feed text in pieces through a TerminalSafeStream, which carries undecided bytes from
 * one terminalSafeAppend to the next until terminalSafeFinish settles what is left.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

using namespace std::string_literals;

// Templates are read once from left to right. In %%s the first two characters give a percent sign
// and the s is plain text, so the argument goes unused. Inserted text is not scanned again: %s-%s
// with the arguments %s and b gives %s-b.
TEST(FillTemplate, Verbs) {
  struct Case {
    std::string name;
    std::string tmpl;
    std::vector<std::string> args;  // up to three
    std::string expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"%s", "<%s>", {"a"}, "<a>"},
      {"%v", "<%v>", {"a"}, "<a>"},
      {"%d", "<%d>", {"42"}, "<42>"},
      {"%q quotes", "<%q>", {"a\"b"}, "<\"a\\\"b\">"},
      {"%% is one percent", "100%%", {}, "100%"},
      {"%% takes no argument", "%% %s", {"a"}, "% a"},
      {"%%s is a percent and an s", "%%s", {"a"}, "%s"},
      {"arguments in order", "%s-%v-%d-%q", {"a", "b", "c"}, "a-b-c-%q"},
      {"missing argument leaves the verb", "%s and %s", {"a"}, "a and %s"},
      {"no arguments at all", "%s %v %d %q", {}, "%s %v %d %q"},
      {"unknown verb copied, takes no argument", "%x %s", {"a"}, "%x a"},
      {"percent at the end", "50%", {"a"}, "50%"},
      {"percent before a blank", "% s", {"a"}, "% s"},
      {"arguments are not templates", "%s-%s", {"%s", "b"}, "%s-b"},
      {"%% inside an argument stays", "%s", {"%%"}, "%%"},
      {"extra arguments ignored", "plain", {"a", "b"}, "plain"},
      {"NUL bytes kept", "a\0%s"s, {"b\0c"s}, "a\0b\0c"s},
      {"empty template", "", {"a"}, ""},
  };
  // clang-format on
  for (const Case& c : cases) {
    const auto arg = [&](std::size_t i) { return i < c.args.size() ? std::string_view(c.args[i]) : ""; };
    std::string got;
    // The length of a braced list is fixed when the code is compiled, so each number of arguments
    // needs its own call. The default passes three; a row with four would lose its last one.
    switch (c.args.size()) {
      case 0: got = fillTemplate(c.tmpl, {}); break;
      case 1: got = fillTemplate(c.tmpl, {arg(0)}); break;
      case 2: got = fillTemplate(c.tmpl, {arg(0), arg(1)}); break;
      default: got = fillTemplate(c.tmpl, {arg(0), arg(1), arg(2)}); break;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Both quoting for messages and showing server text on a terminal write these
// bytes as \x and two hex digits.
struct Escape {
  std::string name;
  std::string in;
  // Without surrounding quotes, so that the same rows serve both tests; the Quote test adds the
  // quotes when it compares.
  std::string expected;
};
// clang-format off
const std::vector<Escape> kHexEscapes = {
    {"NUL", "a\0b"s, "a\\x00b"},
    {"other controls", "\x01\x06\x0e\x1b\x1f", "\\x01\\x06\\x0e\\x1b\\x1f"},
    {"DEL", "\x7f", "\\x7f"},
    {"lone FF", "\xff", "\\xff"},
    {"lone continuation byte", "\x80", "\\x80"},
    {"broken sequence then ASCII", "\xe2\x82" "A", "\\xe2\\x82A"},
    {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"overlong", "\xc0\x80", "\\xc0\\x80"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"cut short at the end", "a\xf0\x9f\x98", "a\\xf0\\x9f\\x98"},
    {"hex digits lower case", "\xab\xcd", "\\xab\\xcd"},
};
// clang-format on

TEST(Quote, Escaping) {
  using Case = Escape;  // expected: between the quotes
  // clang-format off
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"printable ASCII", "https://h.example/v1/logs?a=b c~", "https://h.example/v1/logs?a=b c~"},
      {"quote and backslash", "\"\\", "\\\"\\\\"},
      {"0x07 to 0x0D", "\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {"blank and tilde unchanged", " ~", " ~"},
      {"U+0080", "\xc2\x80", "\\u0080"},
      {"U+009F", "\xc2\x9f", "\\u009f"},
      {"U+00A0 unchanged", "\xc2\xa0", "\xc2\xa0"},
      {"e acute unchanged", "\xc3\xa9", "\xc3\xa9"},
      {"U+2027 unchanged", "\xe2\x80\xa7", "\xe2\x80\xa7"},
      {"U+2028", "\xe2\x80\xa8", "\\u2028"},
      {"U+2029", "\xe2\x80\xa9", "\\u2029"},
      {"U+202A unchanged", "\xe2\x80\xaa", "\xe2\x80\xaa"},
      {"U+FFFD unchanged", "\xef\xbf\xbd", "\xef\xbf\xbd"},
      {"four bytes unchanged", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"U+10FFFF unchanged", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  // clang-format on
  for (const auto* table : {&cases, &kHexEscapes}) {
    for (const Case& c : *table) EXPECT_EQ(quote(c.in), "\"" + c.expected + "\"") << c.name;
  }
}

TEST(TerminalSafe, ControlsMadeVisible) {
  using Case = Escape;
  // clang-format off
  const std::vector<Case> cases = {
      {"plain text, blank, tilde, backslash", "{\"a\": 1} ~\\", "{\"a\": 1} ~\\"},
      {"tab and line feed pass", "a\tb\nc", "a\tb\nc"},
      {"carriage return before line feed passes", "a\r\nb", "a\r\nb"},
      {"lone carriage return", "a\rb", "a\\x0db"},
      {"carriage return at the end", "a\r", "a\\x0d"},
      {"carriage return before carriage return and line feed", "\r\r\n", "\\x0d\r\n"},
      {"0x01 to 0x08", "\x01\x07\x08", "\\x01\\x07\\x08"},
      {"0x0B to 0x1F", "\v\f\x0e\x1b\x1f", "\\x0b\\x0c\\x0e\\x1b\\x1f"},
      {"screen clear", "\x1b[2J", "\\x1b[2J"},
      {"title and clipboard", "\x1b]0;t\x07\x1b]52;c;eA==\x1b\\", "\\x1b]0;t\\x07\\x1b]52;c;eA==\\x1b\\"},
      {"U+0080", "\xc2\x80", "\\xc2\\x80"},
      {"C1 control sequence introducer", "\xc2\x9b" "2J", "\\xc2\\x9b2J"},
      {"U+009F", "\xc2\x9f", "\\xc2\\x9f"},
      {"U+00A0 passes", "\xc2\xa0", "\xc2\xa0"},
      {"e acute passes", "\xc3\xa9", "\xc3\xa9"},
      {"U+2028 passes", "\xe2\x80\xa8", "\xe2\x80\xa8"},
      {"four bytes pass", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  // clang-format on
  for (const auto* table : {&cases, &kHexEscapes}) {
    for (const Case& c : *table) EXPECT_EQ(terminalSafe(c.in), c.expected) << c.name;
  }
}

// Text that arrives in pieces: cut at every position, or fed a byte at a
// time, it shows as it does whole; a sequence cut by a piece boundary is
// judged whole.
TEST(TerminalSafe, SameWhereverTheTextIsCut) {
  // The literal is split before A, which would otherwise count as a hex digit of \x82. The last
  // text gives its length because it contains NUL bytes.
  const std::string texts[] = {
      "a\r\nb\rc\r",
      "\xe2\x9c\x85 ok \xf0\x9f\x98\x80\xc3\xa9\xc2\x9b[2J\x1b]0;t\x07",
      "\xe2\x82"
      "A\xed\xa0\x80\xf4\x90\x80\x80\xc0\xaf\xff\xe0\x9f\x80",
      "\xf0\x9f\x98",  // cut short by the end of the text
      "\r",
      std::string("\0\r\0\n", 4),
  };
  for (const std::string& text : texts) {
    const std::string whole = terminalSafe(text);
    // Both ends are included, so an empty first or second piece is tried too. For the first text,
    // a cut at 2 falls between \r and \n: the carriage return has to wait, and passes once the
    // next piece starts with the line feed.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      TerminalSafeStream stream;
      std::string out;
      terminalSafeAppend(stream, text.substr(0, cut), out);
      terminalSafeAppend(stream, text.substr(cut), out);
      // Settles bytes still waiting for a next piece. Without this call, the text that is a lone
      // \r would give nothing instead of \x0d.
      terminalSafeFinish(stream, out);
      EXPECT_EQ(out, whole) << testing::PrintToString(text) << " cut at " << cut;
    }
    TerminalSafeStream stream;
    std::string out;
    // One byte at a time spreads a four-byte sequence over four calls, so the held bytes have to
    // build up across several pieces and not just one boundary.
    for (char c : text) terminalSafeAppend(stream, std::string_view(&c, 1), out);
    terminalSafeFinish(stream, out);
    EXPECT_EQ(out, whole) << testing::PrintToString(text) << " byte by byte";
  }
}

// What is held back between pieces: a carriage return, or the start of a
// sequence the next piece may complete; never more than three bytes.
TEST(TerminalSafe, HoldsBackOnlyWhatTheNextPieceDecides) {
  struct Case {
    std::string name;
    std::string piece;
    // The stream is not finished here, so held bytes are missing from this text. \xc0 appears at
    // once, since no valid UTF-8 sequence starts with it, and so does \xe0\x80, whose second byte
    // is out of range.
    std::string shown;  // before the next piece
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"carriage return", "ab\r", "ab"},
      {"lead of two", "ab\xc3", "ab"},
      {"lead and one of three", "ab\xe2\x9c", "ab"},
      {"three of four", "ab\xf0\x9f\x98", "ab"},
      {"lead that starts nothing", "ab\xc0", "ab\\xc0"},
      {"second byte out of range", "ab\xe0\x80", "ab\\xe0\\x80"},
      {"whole sequence", "ab\xc3\xa9", "ab\xc3\xa9"},
      {"control at the end", "ab\x1b", "ab\\x1b"},
  };
  // clang-format on
  for (const Case& c : cases) {
    TerminalSafeStream stream;
    std::string out;
    terminalSafeAppend(stream, c.piece, out);
    EXPECT_EQ(out, c.shown) << c.name;
    // Three is the most that can be undecided: a UTF-8 sequence has at most four bytes, and the
    // fourth settles it.
    EXPECT_LE(stream.held.size(), 3u) << c.name;
  }
}

}  // namespace
}  // namespace tw
