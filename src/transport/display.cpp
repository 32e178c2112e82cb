#include "transport/display.h"

#include "style/output.h"
#include "style/style.h"
#include "style/switch.h"
#include "transport/watchdog.h"

namespace tw {

namespace {

constexpr std::size_t kBodySliceBytes = std::size_t{64} * 1024;

}  // namespace

JSONPrinter makeJSONPrinter() {
  JSONPrinter printer;
  // The status text and the body come from the server. A terminal would act
  // on control sequences in them (move the cursor, set the title, write the
  // clipboard), so there they are shown, not obeyed; anywhere else the bytes
  // go out exactly as received.
  printer.terminal = outputIsTerminal();
  return printer;
}

void printJSONStatus(JSONPrinter& printer, int code, std::string_view statusText) {
  const OutputLock turn = lockOutput();
  printer.statusShown = true;
  const std::string text = printer.terminal ? terminalSafe(statusText) : std::string(statusText);
  if (code >= 200 && code <= 299) {
    printStyledFormat(successStyle, "\n\u2705 %s\n", {text});
  } else {
    printStyledFormat(errorStyle, "\n\u274c %s\n", {text});
  }
}

bool printJSONBody(JSONPrinter& printer, std::string_view piece) {
  if (printer.terminal) {
    letWatchdogWriteFirst();
    const OutputLock turn = lockOutput();
    printer.shown.clear();
    terminalSafeAppend(printer.safe, piece, printer.shown);
    writeOut(printer.shown);
    return outputError() == 0;
  }
  // In slices, each in a lock of its own: a slow reader of standard output
  // keeps the lock for one slice at most, and a watchdog waiting for it has
  // it before the next.
  while (!piece.empty()) {
    const std::string_view slice = piece.substr(0, kBodySliceBytes);
    piece.remove_prefix(slice.size());
    letWatchdogWriteFirst();
    const OutputLock turn = lockOutput();
    writeOut(slice);
    if (outputError() != 0) return false;
  }
  return true;
}

void printJSONEnd(JSONPrinter& printer) {
  const OutputLock turn = lockOutput();
  writeOut(jsonEndText(printer));
  printer.safe = {};
}

std::string jsonEndText(const JSONPrinter& printer) {
  if (!printer.terminal) return "\n";
  // The line break goes through the same judgement: a carriage return held
  // back at the body's end passes, since this line feed follows it.
  TerminalSafeStream safe = printer.safe;
  std::string text;
  terminalSafeAppend(safe, "\n", text);
  terminalSafeFinish(safe, text);
  return text;
}

}  // namespace tw
