#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tw::test {

// What a call printed and returned, seen from outside the process it ran in.
struct ChildRun {
  std::string out;                  // everything written to standard output
  std::vector<std::string> writes;  // the same bytes, one entry per write (with Capture::Writes)
  std::string err;                  // everything written to standard error
  int status = -1;                  // the call's return value (its low 8 bits)
  std::string report;               // what the report function gave back
  std::string failure;              // non-empty when the child did not end normally
};

enum class Capture {
  Files,   // standard output to a temporary file: any size, no write boundaries
  Writes,  // standard output to a sequenced-packet socket: each write arrives as one packet
};

// Runs fn in a forked child whose standard output and standard error are
// redirected, and hands back what it wrote and returned. The child starts with
// NO_COLOR unset; fn may set it. Process-wide state the call builds up (the
// styling switch, the style table made on first use, the first output error,
// the environment) dies with the child, so cases cannot leak into each other.
// After fn, report (if given) runs in the child and its text comes back in
// ChildRun::report.
ChildRun runInChild(const std::function<int()>& fn, Capture capture = Capture::Files,
                    const std::function<std::string()>& report = {});

}  // namespace tw::test
