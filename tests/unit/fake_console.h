#pragma once

// A simulated standard output for the style room's tests: the platform
// functions are implemented by fake_console.cpp over this state, and record
// what reaches the "console".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tw::fake {

struct Console {
  bool windows = false;                     // isWindows
  bool terminal = false;                    // stdoutIsTerminal
  std::optional<std::uint32_t> mode;        // empty: not a console
  bool setModeFails = false;                // setConsoleMode refuses
  std::optional<std::uint16_t> attributes;  // as read by getConsoleAttributes
  platform::FileType fileType = platform::FileType::Unknown;
  std::optional<std::string> pipeName;
  int writeError = 0;  // returned by every write to standard output (which then shows nothing)

  std::vector<std::uint32_t> modesSet;  // every setConsoleMode call, refused ones included
  // What standard output shows: the text written, with "{hh}" (hexadecimal)
  // where the text attributes were set.
  std::string shown;
};

// The one simulated console; a test starts by assigning it afresh.
Console& console();

// Sets an environment variable, or removes it when value is null.
void setEnvironment(const char* name, const char* value);

}  // namespace tw::fake
