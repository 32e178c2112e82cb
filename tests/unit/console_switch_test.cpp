// initStyling against a simulated console: the order of switch, destination
// and console mode.
#include "style/switch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_console.h"
#include "style/output.h"

namespace tw {
namespace {

// initStyling on a simulated standard output: the switch, then the styled-
// output destination (judged on the mode as it was at start, whatever the
// switch said), then the console mode.
TEST(StylingStart, SwitchThenDestinationThenConsoleMode) {
  using platform::FileType;
  // on is what stylingOn() must say, translating is whether sequences must come out as attributes,
  // and modesSet lists the modes the console was asked to take, refused ones included.
  struct Case {
    const char* name;
    const char* noColor;
    const char* term;
    fake::Console console;
    bool on;
    bool translating;
    std::vector<std::uint32_t> modesSet;
  };
  // Attributes 0x07 give the {07} expected after the end sequence: green replaces the low four
  // bits with 2, and ESC[0m puts the start value back.
  const auto console = [](std::uint32_t mode) {
    fake::Console c;
    c.terminal = true;
    c.mode = mode;
    c.attributes = 0x07;
    c.fileType = FileType::Character;
    return c;
  };
  const auto pipe = [](const char* name) {
    fake::Console c;
    c.windows = true;
    c.fileType = FileType::Pipe;
    c.pipeName = name;
    return c;
  };
  fake::Console refusing = console(0x0003);
  refusing.setModeFails = true;
  fake::Console tty;
  tty.terminal = true;
  tty.fileType = FileType::Character;
  fake::Console file;
  file.fileType = FileType::Disk;

  // A start mode of 0x0003 lacks bit 0x0004, so translating is true although the mode is 0x0007 by
  // the time of the write. With 0x0007 at start the bytes pass through, yet the mode is still set
  // once.
  const Case cases[] = {
      {"old console", nullptr, nullptr, console(0x0003), true, true, {0x0007}},
      {"console with VT processing", nullptr, nullptr, console(0x0007), true, false, {0x0007}},
      {"old console, NO_COLOR", "1", nullptr, console(0x0003), false, true, {0x0007}},
      {"old console, TERM=dumb", nullptr, "dumb", console(0x0003), false, true, {0x0007}},
      {"old console refusing the new mode", nullptr, nullptr, refusing, true, true, {0x0007}},
      {"terminal without a console mode", nullptr, nullptr, tty, true, false, {}},
      {"Cygwin pty pipe", nullptr, nullptr, pipe("\\cygwin-e022582115c10879-pty0-from-master"), true, false, {}},
      {"other pipe", nullptr, nullptr, pipe("\\Device\\NamedPipe\\Win32Pipes.00001-2"), false, false, {}},
      {"file", nullptr, nullptr, file, false, false, {}},
  };
  for (const Case& c : cases) {
    fake::setEnvironment("NO_COLOR", c.noColor);
    fake::setEnvironment("TERM", c.term);
    // Replacing the whole fake also drops shown and modesSet of the case before. This and the
    // environment must be in place before initStyling, which depends on both.
    fake::console() = c.console;
    initStyling();
    EXPECT_EQ(stylingOn(), c.on) << c.name;
    EXPECT_EQ(fake::console().modesSet, c.modesSet) << c.name;
    writeStyled("\x1b[32mok\x1b[0m");
    EXPECT_EQ(fake::console().shown, c.translating ? "{02}ok{07}" : "\x1b[32mok\x1b[0m") << c.name;
  }
  // Leaves both variables clear for tests that run later in the same process.
  fake::setEnvironment("NO_COLOR", nullptr);
  fake::setEnvironment("TERM", nullptr);
}

}  // namespace
}  // namespace tw
