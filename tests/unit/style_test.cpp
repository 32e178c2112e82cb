#include "style/style.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture.h"
#include "style/switch.h"

namespace tw {
namespace {

// Styles read the switch and NO_COLOR when they are made; each test starts
// from a known switch and environment and leaves them as it found them.
class StyleTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("NO_COLOR")) noColor_ = v;
    unsetenv("NO_COLOR");
  }
  void TearDown() override {
    startOutput(test::plainOutput());
    if (noColor_) {
      setenv("NO_COLOR", noColor_->c_str(), 1);
    } else {
      unsetenv("NO_COLOR");
    }
  }

 private:
  std::optional<std::string> noColor_;
};

struct Sequences {
  std::string start;
  std::string specificEnd;
  bool operator==(const Sequences&) const = default;
};

TEST_F(StyleTest, Sequences) {
  struct Case {
    std::string name;
    std::vector<int> params;
    Sequences expected;
  };
  const std::vector<Case> cases = {
      {"error", {std::begin(errorStyle), std::end(errorStyle)}, {"\x1b[31m", "\x1b[0m"}},
      {"success", {std::begin(successStyle), std::end(successStyle)}, {"\x1b[32m", "\x1b[0m"}},
      {"warning", {std::begin(warningStyle), std::end(warningStyle)}, {"\x1b[33m", "\x1b[0m"}},
      {"heading", {std::begin(headingStyle), std::end(headingStyle)}, {"\x1b[97;1m", "\x1b[0;22m"}},
      {"every reset code",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 10, 22, 31},
       {"\x1b[1;2;3;4;5;6;7;8;9;0;10;22;31m", "\x1b[22;22;23;24;25;25;27;28;29;0;0;0;0m"}},
  };
  for (const Case& c : cases) {
    const Sequences got{startSequence(c.params), endSequence(StyleEnd::Specific, c.params)};
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // The general end is the same whatever the style.
  for (const Case& c : cases) EXPECT_EQ(endSequence(StyleEnd::General, c.params), "\x1b[0m") << c.name;
}

TEST_F(StyleTest, WrapStyledFollowsTheSwitchWhenMade) {
  startOutput(test::terminalOutput());
  const Style on = makeStyle(headingStyle);
  startOutput(test::plainOutput());
  const Style off = makeStyle(headingStyle);
  startOutput(test::terminalOutput());  // a style already made does not change with the switch
  EXPECT_EQ(wrapStyled(on, "Usage:"), "\x1b[97;1mUsage:\x1b[0;22m");
  EXPECT_EQ(wrapStyled(off, "Usage:"), "Usage:");
  EXPECT_EQ(wrapStyled(makeStyle(errorStyle), ""), "\x1b[31m\x1b[0m");
}

TEST_F(StyleTest, NoColorWhenMade) {
  struct Case {
    std::string name;
    const char* noColor;  // nullptr: unset
    bool enabled;
  };
  const Case cases[] = {
      {"unset", nullptr, true},
      {"empty", "", true},
      {"1", "1", false},
      {"0 is non-empty too", "0", false},
  };
  startOutput(test::terminalOutput());
  for (const Case& c : cases) {
    if (c.noColor) {
      setenv("NO_COLOR", c.noColor, 1);
    } else {
      unsetenv("NO_COLOR");
    }
    const Style style = makeStyle(errorStyle);
    unsetenv("NO_COLOR");  // only the moment of making counts
    EXPECT_EQ(wrapStyled(style, "x"), c.enabled ? "\x1b[31mx\x1b[0m" : "x") << c.name;
  }
}

}  // namespace
}  // namespace tw
