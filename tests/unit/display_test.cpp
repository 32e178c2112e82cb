#include "transport/display.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "util/text.h"

namespace tw {
namespace {

// The body's end made ready completes the body as shown: on a terminal the
// safe form of the whole body and its line break, whatever the body left held
// back (a carriage return, a cut UTF-8 sequence, a lone escape); elsewhere
// the bytes and the line break. printJSONEnd writes that same end.
TEST(JSONPrinterEnd, MadeReadyCompletesTheBody) {
  for (const bool terminal : {false, true})
    for (const std::string body : {"{}", "a\r", "caf\xC3", "\xE2\x82", "x\x1b", ""}) {
      std::string ready;
      const test::Captured shown = test::capture(
          [&] {
            JSONPrinter printer = makeJSONPrinter();
            printer.terminal = terminal;
            printJSONBody(printer, body);
            ready = jsonEndText(printer);
            printJSONEnd(printer);
            return 0;
          },
          terminal ? test::terminalOutput() : test::plainOutput(), test::Capture::Writes);
      const std::string name = (terminal ? "terminal " : "") + body;
      ASSERT_FALSE(shown.writes.empty()) << name;
      EXPECT_EQ(shown.writes.back(), ready) << name;
      EXPECT_EQ(shown.out, terminal ? terminalSafe(body + "\n") : body + "\n") << name;
    }
}

}  // namespace
}  // namespace tw
