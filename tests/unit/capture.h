#pragma once

#include <functional>
#include <string>
#include <vector>

#include "style/switch.h"

namespace tw::test {

// What a call printed and returned.
struct Captured {
  std::string out;                  // everything written to standard output
  std::vector<std::string> writes;  // the same bytes, one entry per write (with Capture::Writes)
  std::string err;                  // everything written to standard error
  int status = -1;                  // the call's return value
};

enum class Capture {
  Bytes,   // standard output as one stream of bytes
  Writes,  // each write to standard output kept apart (a sequenced-packet socket)
};

// The output state of a process whose standard output is not a terminal, or
// is one; styling as the switch decides for it (NO_COLOR and TERM unset).
StylingFacts plainOutput();
StylingFacts terminalOutput();

// Runs fn in this process with standard output and standard error captured,
// after making the output state afresh from facts (startOutput): the styling
// switch, the style table and the first output error start over for every
// call. NO_COLOR, TERM and TARNWICK_API_KEY are unset for the call, and what
// fn does to them is undone after it.
Captured capture(const std::function<int()>& fn, const StylingFacts& facts = plainOutput(),
                 Capture mode = Capture::Bytes);

}  // namespace tw::test
