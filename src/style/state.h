#pragma once

// The process's output state, all of it in one place: what the styling switch
// decided, whether standard output is a terminal, the styled-output
// destination, the style table of printStyledMessage and the first output
// error. startOutput (switch.h) makes it afresh; only the style room reads it.

#include <map>
#include <optional>
#include <vector>

#include "style/console.h"
#include "style/style.h"

namespace tw {

struct OutputState {
  bool styling = false;   // the styling switch
  bool terminal = false;  // standard output passed the terminal test at start
  // The styled-output destination: standard output itself, or a translating
  // writer over it when a console needs its sequences carried out as attributes.
  std::optional<Translator> translator;
  // Styles of the styled-output operations, one per SGR parameter list, made
  // on first use: NO_COLOR is looked at when a style is made.
  std::map<std::vector<int>, Style> styles;
  int firstError = 0;  // error number of the first failed write to standard output
};

OutputState& outputState();

}  // namespace tw
