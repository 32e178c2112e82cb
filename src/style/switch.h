#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// What the styling switch looks at, gathered once at start.
struct StylingFacts {
  std::string_view noColor;             // value of NO_COLOR ("" when unset)
  std::string_view term;                // value of TERM ("" when unset)
  bool terminal = false;                // standard output is a terminal (Windows: a console)
  bool windows = false;                 // running on Windows
  std::optional<std::string> pipeName;  // name of the pipe behind standard output
};

// NO_COLOR holding this value ("" when unset) asks for no styling: any
// non-empty value does. The switch reads it once at start, and every style
// again when it is made (noColorNow).
bool noColorAsked(std::string_view noColor);

// noColorAsked for NO_COLOR as the environment holds it at this moment.
bool noColorNow();

// First test that applies: NO_COLOR non-empty → off; TERM "dumb" → off;
// a terminal → on; on Windows a Cygwin/MSYS pseudo-terminal pipe → on; off.
bool decideStyling(const StylingFacts& facts);

// A pipe name, split at every hyphen, with at least five parts: one of the
// four Cygwin/MSYS prefixes, a non-empty second part, a third beginning with
// "pty", "from" or "to", and "master".
bool isCygwinPtyName(std::string_view name);

// Decides the switch from the facts and makes the process's output state
// afresh (style/state.h): the switch, the terminal test, an empty style table,
// no output error; then chooses the styled-output destination and switches the
// console mode. initStyling calls it with the facts of this process.
void startOutput(const StylingFacts& facts);

// Gathers the facts from the process's environment and standard output and
// starts the output with them. Called once, first thing in main, before
// anything is printed.
void initStyling();

bool stylingOn();
// Standard output passed the terminal test at start (whatever NO_COLOR and
// TERM say): text from elsewhere must not be able to drive it.
bool outputIsTerminal();

}  // namespace tw
