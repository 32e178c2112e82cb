#include "style/switch.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

namespace tw {
namespace {

std::optional<std::string> environment(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::nullopt : std::optional<std::string>(v);
}

void setEnvironment(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

const std::string kPty = "\\msys-1888ae32e00d56aa-pty0-to-master";

TEST(StylingSwitch, FirstApplicableTestDecides) {
  struct Case {
    std::string name;
    StylingFacts facts;
    bool on;
  };
  const Case cases[] = {
      {"terminal", {"", "xterm-256color", true, false, std::nullopt}, true},
      {"terminal, TERM unset", {"", "", true, false, std::nullopt}, true},
      {"NO_COLOR beats a terminal", {"1", "xterm", true, false, std::nullopt}, false},
      {"NO_COLOR of any non-empty value", {"false", "xterm", true, false, std::nullopt}, false},
      {"TERM dumb beats a terminal", {"", "dumb", true, false, std::nullopt}, false},
      {"TERM only exactly dumb", {"", "Dumb", true, false, std::nullopt}, true},
      {"TERM dumb with suffix is not dumb", {"", "dumb-ish", true, false, std::nullopt}, true},
      {"not a terminal", {"", "xterm", false, false, std::nullopt}, false},
      {"Windows pty pipe", {"", "xterm", false, true, kPty}, true},
      {"pty pipe name off Windows", {"", "xterm", false, false, kPty}, false},
      {"Windows pipe of another name", {"", "xterm", false, true, "\\Device\\NamedPipe\\other"}, false},
      {"Windows, no pipe name", {"", "xterm", false, true, std::nullopt}, false},
      {"NO_COLOR beats a pty pipe", {"1", "", false, true, kPty}, false},
      {"TERM dumb beats a pty pipe", {"", "dumb", false, true, kPty}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(decideStyling(c.facts), c.on) << c.name;
}

TEST(StylingSwitch, CygwinPtyNames) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"\\msys-1888ae32e00d56aa-pty0-to-master", true},
      {"\\cygwin-e022582115c10879-pty4-from-master", true},
      {"\\Device\\NamedPipe\\msys-1888ae32e00d56aa-pty12-from-master", true},
      {"\\Device\\NamedPipe\\cygwin-e022582115c10879-pty1-to-master", true},
      {"\\msys-x-pty-to-master", true},               // third part is just "pty"
      {"\\msys-x-pty0-to-master-extra-parts", true},  // five parts at least
      {"", false},
      {"\\msys-x-pty0-to", false},                             // four parts
      {"msys-x-pty0-to-master", false},                        // no backslash
      {"\\MSYS-x-pty0-to-master", false},                      // prefix case
      {"\\mingw-x-pty0-to-master", false},                     // other prefix
      {"\\Device\\NamedPipe\\other-x-pty0-to-master", false},  // other prefix after the device path
      {"\\msys--pty0-to-master", false},                       // empty second part
      {"\\msys-x-tty0-to-master", false},                      // third not pty
      {"\\msys-x-Pty0-to-master", false},                      // third case
      {"\\msys-x-apty0-to-master", false},                     // pty not at the start
      {"\\msys-x-pty0-into-master", false},                    // fourth part
      {"\\msys-x-pty0-To-master", false},                      // fourth part case
      {"\\msys-x-pty0-to-slave", false},                       // fifth part
      {"\\msys-x-pty0-to-masters", false},                     // fifth part exactly master
  };
  for (const Case& c : cases) EXPECT_EQ(isCygwinPtyName(c.name), c.accepted) << c.name;
}

// initStyling on a real terminal and on a file, with the environment as the
// case sets it: the styling switch, and the terminal test behind it that
// NO_COLOR and TERM do not change.
TEST(StylingSwitch, InitStyling) {
  struct Case {
    std::string name;
    bool pty;
    const char* noColor;  // nullptr: unset
    const char* term;     // nullptr: unset
    bool styling;
    bool terminal;
  };
  const Case cases[] = {
      {"terminal", true, nullptr, "xterm", true, true},
      {"terminal, TERM unset", true, nullptr, nullptr, true, true},
      {"terminal, NO_COLOR empty", true, "", "xterm", true, true},
      {"terminal, NO_COLOR set", true, "1", "xterm", false, true},
      {"terminal, TERM dumb", true, nullptr, "dumb", false, true},
      {"file", false, nullptr, "xterm", false, false},
  };
  for (const Case& c : cases) {
    // Standard output on a pseudo-terminal or a file for the call, the
    // environment as the case says; both put back afterwards.
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    int target = -1;
    int master = -1;
    if (c.pty) {
      master = posix_openpt(O_RDWR | O_NOCTTY);
      ASSERT_TRUE(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) << c.name;
      target = open(ptsname(master), O_RDWR | O_NOCTTY);
    } else {
      char path[] = "/tmp/tw-switch-XXXXXX";
      target = mkstemp(path);
      unlink(path);
    }
    ASSERT_GE(target, 0) << c.name;
    ASSERT_GE(dup2(target, STDOUT_FILENO), 0);
    const std::optional<std::string> noColor = environment("NO_COLOR");
    const std::optional<std::string> term = environment("TERM");
    setEnvironment("NO_COLOR", c.noColor ? std::optional<std::string>(c.noColor) : std::nullopt);
    setEnvironment("TERM", c.term ? std::optional<std::string>(c.term) : std::nullopt);

    initStyling();
    const bool styling = stylingOn();
    const bool terminal = outputIsTerminal();

    setEnvironment("NO_COLOR", noColor);
    setEnvironment("TERM", term);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(target);
    if (master >= 0) close(master);
    startOutput(StylingFacts{});
    EXPECT_EQ(std::tuple(styling, terminal), std::tuple(c.styling, c.terminal)) << c.name;
  }
}

}  // namespace
}  // namespace tw
