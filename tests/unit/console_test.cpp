/*
 * Feeds escape sequences to the translating writer on a simulated old console and checks the text
 * and attributes that reach it. The fake console is one shared object: a test replaces it, calls
 * the code, then reads shown, where an attribute change appears in braces as hex digits, so {14}
 * is attribute 0x14. Later tests check the console mode flags and the real message printing, which
 * needs initStyling to have run first.
 */
#include "style/console.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fake_console.h"
#include "style/output.h"
#include "style/style.h"
#include "style/switch.h"

namespace tw {
namespace {

// Blue background, bright white text: shows that a colour keeps the
// background and drops the intensity. Red, green and yellow on blue are then
// 14, 12 and 16; back at the start, 1f.
constexpr std::uint16_t kStart = 0x1f;

// The default mode 0x0003 lacks the virtual-terminal bit 0x0004, which is what makes initStyling
// choose translation.
fake::Console oldConsole(std::uint32_t mode = 0x0003) {
  fake::Console c;
  c.terminal = true;
  c.mode = mode;
  c.attributes = kStart;
  return c;
}

// Passes all writes through one Translator, so a sequence cut between two writes is continued from
// the state the first one left. Returns everything shown since fake::console() was last replaced,
// so the caller must replace it first.
std::string translated(const std::vector<std::string_view>& writes, std::optional<std::uint16_t> start = kStart) {
  Translator t = makeTranslator(start);
  for (auto w : writes) translateWrite(t, w);
  return fake::console().shown;
}

// A sequence is expected to make at most one attribute change: ESC[1;31;4;32m gives {12} alone,
// since 0x1f keeps its 1 and takes green, 2. An ESC inside an unfinished sequence begins a new
// one, so ESC[12 followed by ESC[0m still restores 1f.
TEST(TranslatingWriter, CarriesSequencesOutAsAttributes) {
  struct Case {
    const char* name;
    std::vector<std::string_view> writes;
    std::string shown;
  };
  const Case cases[] = {
      // The three writes of each styled message: start sequence, text, end.
      {"error message", {"\x1b[31m", "Unknown command: frob\n", "\x1b[0m"}, "{14}Unknown command: frob\n{1f}"},
      {"warning message",
       {"\x1b[33m", "Missing check input: use one of -password, -sha1_hex, or -sha512_30\n", "\x1b[0m"},
       "{16}Missing check input: use one of -password, -sha1_hex, or -sha512_30\n{1f}"},
      {"success status line", {"\x1b[32m", "\n\u2705 200 OK\n", "\x1b[0m"}, "{12}\n\u2705 200 OK\n{1f}"},
      {"failure status line", {"\x1b[31m", "\n\u274c 404 Not Found\n", "\x1b[0m"}, "{14}\n\u274c 404 Not Found\n{1f}"},
      {"sequence split after ESC", {"\x1b", "[32mok\x1b[0m"}, "{12}ok{1f}"},
      {"sequence split in its parameters", {"\x1b[3", "3mhm", "\x1b[", "0", "m"}, "{16}hm{1f}"},
      {"text before and after a sequence in one write", {"a\x1b[31mb\x1b[0mc"}, "a{14}b{1f}c"},
      {"heading style: 97 and 1 change nothing, 0 of its end restores",
       {"\x1b[97;1mUsage:\x1b[0;22m\n"},
       "Usage:{1f}\n"},
      {"the last parameter that matters wins", {"\x1b[1;31;4;32mx"}, "{12}x"},
      {"empty and zero-padded parameters", {"\x1b[033mx\x1b[m"}, "{16}x{1f}"},
      {"erase, cursor and private sequences are dropped", {"a\x1b[2Jb\x1b[?25lc\x1b[10;1Hd"}, "abcd"},
      {"private or sub-parameter SGR forms are not ours", {"a\x1b[?31mb\x1b[4:3mc\x1b[31 md"}, "abcd"},
      {"two-byte and character-set escapes are dropped",
       {"a\x1b"
        "7b\x1b(Bc\x1b=d"},
       "abcd"},
      {"a title string is dropped up to BEL or ESC backslash",
       {"a\x1b]0;title\x07"
        "b\x1b]2;t\x1b\\c"},
       "abc"},
      {"a string split across writes",
       {"a\x1b]0;ti",
        "tle\x07"
        "b"},
       "ab"},
      {"ESC before a control byte is no sequence", {"a\x1b\nb"}, "a\nb"},
      {"an unfinished sequence does not swallow the end sequence", {"\x1b[32m", "x\x1b[12", "\x1b[0m"}, "{12}x{1f}"},
      {"an unfinished string does not swallow the end sequence", {"\x1b[31m", "x\x1b]0;t", "\x1b[0m"}, "{14}x{1f}"},
      {"text without sequences passes unchanged", {"50% of \u00e9t\u00e9\t\r\n"}, "50% of \u00e9t\u00e9\t\r\n"},
  };
  for (const Case& c : cases) {
    fake::console() = oldConsole();
    EXPECT_EQ(translated(c.writes), c.shown) << c.name;
  }
}

TEST(TranslatingWriter, ColoursKeepEveryBitButTheForeground) {
  // Red background, green text, underscore: only the low four bits change.
  fake::console() = oldConsole();
  // 0x804a becomes 0x8046: the a gives way to 6, red plus green, and 804 stays. ESC[0m brings back
  // the full 804a.
  EXPECT_EQ(translated({"\x1b[33m!\x1b[0m"}, std::uint16_t{0x804a}), "{8046}!{804a}");
}

// With no start value there is no background to keep and nothing to restore, so no braces appear.
TEST(TranslatingWriter, WithoutStartAttributesOnlyDropsSequences) {
  fake::console() = oldConsole();
  EXPECT_EQ(translated({"\x1b[31mred\x1b[0m"}, std::nullopt), "red");
}

// Only text meets the failing write; a sequence ends in an attribute change and so returns 0. Were
// the writer to give up after error 5, the console would stay red.
TEST(TranslatingWriter, FailedWriteStillRestoresAttributes) {
  fake::console() = oldConsole();
  fake::console().writeError = 5;
  Translator t = makeTranslator(kStart);
  EXPECT_EQ(translateWrite(t, "\x1b[31m"), 0);
  EXPECT_EQ(translateWrite(t, "lost text"), 5);
  EXPECT_EQ(translateWrite(t, "\x1b[0m"), 0);
  EXPECT_EQ(fake::console().shown, "{14}{1f}");
}

// The two flags are ORed in as 0x0001 and 0x0004: 0x0018 becomes 0x001d, and 0x0007 is set again
// unchanged.
TEST(ConsoleMode, AddsProcessedOutputAndVirtualTerminalOnce) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> mode;
    bool setFails;
    std::vector<std::uint32_t> modesSet;
  };
  const Case cases[] = {
      {"plain console", 0x0000, false, {0x0005}},
      {"usual old console", 0x0003, false, {0x0007}},
      {"other flags kept", 0x0018, false, {0x001d}},
      {"flags already there", 0x0007, false, {0x0007}},
      {"set refused: tried once, ignored", 0x0003, true, {0x0007}},
      {"not a console: mode cannot be read", std::nullopt, false, {}},
  };
  for (const Case& c : cases) {
    fake::console() = fake::Console{};
    fake::console().mode = c.mode;
    fake::console().setModeFails = c.setFails;
    switchConsoleMode();
    EXPECT_EQ(fake::console().modesSet, c.modesSet) << c.name;
  }
}

// The real printing operations on a console without virtual-terminal
// processing. Styles are kept once made, so this file prints through them only
// with styling on.
TEST(TranslatingWriter, ProgramMessagesOnAnOldConsole) {
  // Both variables can turn styling off, so they are cleared before initStyling looks at them.
  fake::setEnvironment("NO_COLOR", nullptr);
  fake::setEnvironment("TERM", nullptr);
  fake::console() = oldConsole();
  initStyling();
  ASSERT_TRUE(stylingOn());
  printStyledMessage(errorStyle, "error: missing required -a <api-key>\n");
  // Passed without a line break and shown with one, while the message above already ends in one
  // and gets no second.
  printStyledMessage(warningStyle, "Missing check input: use one of -password, -sha1_hex, or -sha512_30");
  printStyledFormat(successStyle, "\n\u2705 %s\n", {"200 OK"});
  // The sequence inside the argument is translated as well, hence {12} in mid-line; the % after
  // 100 is argument text and is not expanded.
  printStyledMessage(errorStyle, "Unknown command: %s\n", {"\x1b[32m100%"});
  EXPECT_EQ(fake::console().shown,
            "{14}error: missing required -a <api-key>\n{1f}"
            "{16}Missing check input: use one of -password, -sha1_hex, or -sha512_30\n{1f}"
            "{12}\n\u2705 200 OK\n{1f}"
            "{14}Unknown command: {12}100%\n{1f}");
  // The mode was switched once at start and is never put back.
  EXPECT_EQ(fake::console().modesSet, std::vector<std::uint32_t>{0x0007});
}

}  // namespace
}  // namespace tw
