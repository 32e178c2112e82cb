#pragma once

#include <string>
#include <string_view>

#include "util/text.h"

namespace tw {

// printJSON, streamed: the status line as soon as the final head is
// complete, then the body as it arrives, then the line break after it. Bytes
// go out exactly as received, except on a terminal, where the server's text
// is shown with its controls made visible (terminalSafe), judged across the
// pieces it arrives in.
struct JSONPrinter {
  bool terminal = false;
  bool statusShown = false;  // the status line is out: the body follows it
  TerminalSafeStream safe;
  std::string shown;  // reused for the terminal form of each piece
};

// A printer for this process's standard output.
JSONPrinter makeJSONPrinter();

// The status line: the success mark for 200 to 299, the failure mark else.
void printJSONStatus(JSONPrinter& printer, int code, std::string_view statusText);

// A piece of the (decoded) body. False once standard output has failed.
bool printJSONBody(JSONPrinter& printer, std::string_view piece);

// The end of the body, whole or cut short: what was held back, then the
// line break.
void printJSONEnd(JSONPrinter& printer);

// What printJSONEnd would write now.
std::string jsonEndText(const JSONPrinter& printer);

}  // namespace tw
