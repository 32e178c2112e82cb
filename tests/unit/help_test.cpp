/*
 * Captures what usage() prints and compares it with the help text written out by hand. runUsage()
 * runs it against a terminal or a plain output, with NO_COLOR set if asked, and hands back the
 * text and the separate writes. The tests then look at exact bytes, line counts, heading sequences
 * and the division into writes.
 */
#include "cli/help.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "capture.h"
#include "expected_text.h"
#include "style/switch.h"

namespace tw {
namespace {

using test::Captured;

Captured runUsage(bool styled, const char* noColor = nullptr) {
  return test::capture(
      [&] {
        // Set before usage() runs, because the heading style looks at it when it is made. Null
        // leaves the variable alone, while "" sets it to an empty value.
        if (noColor != nullptr) setenv("NO_COLOR", noColor, 1);
        usage();
        return 0;
      },
      styled ? test::terminalOutput() : test::plainOutput(), test::Capture::Writes);
}

TEST(HelpScreen, ExactBytes) {
  struct Case {
    std::string name;
    bool styled;
    const char* noColor;
    std::string expected;
  };
  const std::string plain(test::kHelpScreen);
  // NO_COLOR counts only when it has a value: "1" turns the styling off on a terminal, "" does
  // not.
  const Case cases[] = {
      {"styling off", false, nullptr, plain},
      {"styling on", true, nullptr, test::styledHelpScreen()},
      {"styling on, NO_COLOR set when the heading style is made", true, "1", plain},
      {"styling on, NO_COLOR set but empty", true, "", test::styledHelpScreen()},
  };
  for (const Case& c : cases) {
    const Captured run = runUsage(c.styled, c.noColor);
    EXPECT_EQ(std::tuple(run.out, run.err), std::tuple(c.expected, std::string())) << c.name;
  }
}

TEST(HelpScreen, UnstyledShape) {
  const std::string out = runUsage(false).out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos);
  EXPECT_TRUE(out.starts_with("\nUsage:\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 27);
  EXPECT_TRUE(out.ends_with("quota.\n\n"));
}

TEST(HelpScreen, StyledHeadings) {
  const std::string out = runUsage(true).out;
  // The first heading as the 22 bytes a terminal receives.
  const unsigned char usageHeading[] = {0x0A, 0x1B, 0x5B, 0x39, 0x37, 0x3B, 0x31, 0x6D, 0x55, 0x73, 0x61,
                                        0x67, 0x65, 0x3A, 0x1B, 0x5B, 0x30, 0x3B, 0x32, 0x32, 0x6D, 0x0A};
  EXPECT_EQ(out.substr(0, sizeof usageHeading), std::string(std::begin(usageHeading), std::end(usageHeading)));
  // Five start sequences, each closing with the heading's own end sequence
  // before the line break; no other escape anywhere.
  std::size_t from = 0;
  // Searching on from the last match also checks the order of the headings. After a miss, npos + 1
  // wraps to 0, so the next heading is sought from the start.
  for (std::string_view heading : test::kHelpHeadings) {
    std::string wrapped("\n\x1b[97;1m");
    wrapped.append(heading).append("\x1b[0;22m\n");
    const std::size_t at = out.find(wrapped, from);
    EXPECT_NE(at, std::string::npos) << heading;
    from = at + 1;
  }
  // Five headings with a start and an end sequence each make ten escapes.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\x1b'), 10);
  EXPECT_TRUE(out.ends_with("\n\n"));
}

TEST(HelpScreen, OneWritePerEntry) {
  const Captured run = runUsage(true);
  // The screen's 27 line breaks come in 21 writes, because the six blank lines travel with a
  // neighbouring entry, as the first and last writes show.
  ASSERT_EQ(run.writes.size(), 21u);
  EXPECT_EQ(run.writes[0], "\n\x1b[97;1mUsage:\x1b[0;22m\n");
  EXPECT_EQ(run.writes[1], "  tarnwick [command] [options]\n");
  EXPECT_EQ(run.writes[20], "  Each 'check' request counts against your account usage quota.\n\n");
}

}  // namespace
}  // namespace tw
