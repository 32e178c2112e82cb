#include "style/switch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_console.h"
#include "style/output.h"

namespace tw {
namespace {

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(CygwinPtyName, AcceptsOnlyThePseudoTerminalPipes) {
  struct Case {
    const char* name;
    bool accepted;
  };
  const Case cases[] = {
      {"\\msys-1888ae32e00d56aa-pty0-to-master", true},
      {"\\cygwin-e022582115c10879-pty4-from-master", true},
      {"\\Device\\NamedPipe\\msys-1888ae32e00d56aa-pty12-from-master", true},
      {"\\Device\\NamedPipe\\cygwin-e022582115c10879-pty0-to-master", true},
      {"\\msys-1-pty-to-master-nat", true},  // more than five parts; "pty" alone begins with "pty"
      // Fewer than five parts.
      {"\\msys-1888ae32e00d56aa-pty0-to", false},
      {"", false},
      // First part: exactly one of the four prefixes.
      {"msys-1888ae32e00d56aa-pty0-to-master", false},
      {"\\MSYS-1888ae32e00d56aa-pty0-to-master", false},
      {"\\mingw-1888ae32e00d56aa-pty0-to-master", false},
      {"\\Device\\NamedPipe\\Win32Pipes.000-1-pty0-to-master", false},
      {"\\\\.\\pipe\\msys-1888ae32e00d56aa-pty0-to-master", false},
      // Second part not empty.
      {"\\msys--pty0-to-master", false},
      // Third part begins with "pty".
      {"\\msys-1888ae32e00d56aa-tty0-to-master", false},
      {"\\msys-1888ae32e00d56aa-xpty0-to-master", false},
      {"\\msys-1888ae32e00d56aa-PTY0-to-master", false},
      // Fourth part "from" or "to".
      {"\\msys-1888ae32e00d56aa-pty0-in-master", false},
      {"\\msys-1888ae32e00d56aa-pty0-tox-master", false},
      // Fifth part "master".
      {"\\cygwin-e022582115c10879-pty0-to-slave", false},
      {"\\cygwin-e022582115c10879-pty0-to-masters", false},
      {"\\cygwin-e022582115c10879-pty0-to-", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isCygwinPtyName(c.name), c.accepted) << '"' << c.name << '"';
}

TEST(StylingSwitch, FirstTestThatAppliesDecides) {
  const std::string pty = "\\msys-1888ae32e00d56aa-pty0-to-master";
  struct Case {
    const char* name;
    StylingFacts facts;
    bool on;
  };
  const Case cases[] = {
      {"nothing applies", {"", "", false, false, std::nullopt}, false},
      {"terminal", {"", "xterm", true, false, std::nullopt}, true},
      {"NO_COLOR before a terminal", {"1", "xterm", true, false, std::nullopt}, false},
      {"NO_COLOR of any value", {"0", "", true, false, std::nullopt}, false},
      {"TERM=dumb before a terminal", {"", "dumb", true, false, std::nullopt}, false},
      {"TERM only exactly dumb", {"", "dumb-ish", true, false, std::nullopt}, true},
      {"Windows pty pipe", {"", "", false, true, pty}, true},
      {"NO_COLOR before a pty pipe", {"1", "", false, true, pty}, false},
      {"TERM=dumb before a pty pipe", {"", "dumb", false, true, pty}, false},
      {"pty pipe name off Windows", {"", "", false, false, pty}, false},
      {"other pipe on Windows", {"", "", false, true, "\\Device\\NamedPipe\\Win32Pipes.0000-1-pty0-to-x"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(decideStyling(c.facts), c.on) << c.name;
}

// initStyling on a simulated standard output: the switch, then the styled-
// output destination (judged on the mode as it was at start, whatever the
// switch said), then the console mode.
TEST(StylingStart, SwitchThenDestinationThenConsoleMode) {
  using platform::FileType;
  struct Case {
    const char* name;
    const char* noColor;
    const char* term;
    fake::Console console;
    bool on;
    bool translating;
    std::vector<std::uint32_t> modesSet;
  };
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

  const Case cases[] = {
      {"old console", nullptr, nullptr, console(0x0003), true, true, {0x0007}},
      {"console with VT processing", nullptr, nullptr, console(0x0007), true, false, {0x0007}},
      {"old console, NO_COLOR", "1", nullptr, console(0x0003), false, true, {0x0007}},
      {"old console, TERM=dumb", nullptr, "dumb", console(0x0003), false, true, {0x0007}},
      {"old console refusing the new mode", nullptr, nullptr, refusing, true, true, {0x0007}},
      {"terminal without a console mode", nullptr, nullptr, tty, true, false, {}},
      {"Cygwin pty pipe", nullptr, nullptr, pipe("\\cygwin-e022582115c10879-pty0-from-master"), kWindows, false, {}},
      {"other pipe", nullptr, nullptr, pipe("\\Device\\NamedPipe\\Win32Pipes.00001-2"), false, false, {}},
      {"file", nullptr, nullptr, file, false, false, {}},
  };
  for (const Case& c : cases) {
    fake::setEnvironment("NO_COLOR", c.noColor);
    fake::setEnvironment("TERM", c.term);
    fake::console() = c.console;
    initStyling();
    EXPECT_EQ(stylingOn(), c.on) << c.name;
    EXPECT_EQ(fake::console().modesSet, c.modesSet) << c.name;
    writeStyled("\x1b[32mok\x1b[0m");
    EXPECT_EQ(fake::console().shown, c.translating ? "{02}ok{07}" : "\x1b[32mok\x1b[0m") << c.name;
  }
  fake::setEnvironment("NO_COLOR", nullptr);
  fake::setEnvironment("TERM", nullptr);
}

}  // namespace
}  // namespace tw
