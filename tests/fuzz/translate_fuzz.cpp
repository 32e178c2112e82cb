// The translating writer for consoles without escape processing, against the
// simulated console of the unit tests: however the stream is cut into writes
// the console shows the same, no escape byte ever reaches it, text outside
// sequences passes untouched, only the foreground changes, and the program's
// closing "ESC [ 0 m" restores the console whatever came before it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fake_console.h"
#include "fuzz_check.h"
#include "style/console.h"

namespace {

struct Shown {
  std::string console;  // text with attribute marks
  tw::Translator translator;
};

Shown translate(std::string_view text, std::optional<std::uint16_t> start, std::size_t step) {
  tw::fake::console() = tw::fake::Console{};
  tw::fake::console().mode = tw::kConsoleProcessedOutput;
  tw::fake::console().attributes = start;
  tw::Translator t = tw::makeTranslator(start);
  for (std::size_t at = 0; at < text.size(); at += step) {
    FUZZ_CHECK(tw::translateWrite(t, text.substr(at, step)) == 0, "writes succeed");
  }
  return {tw::fake::console().shown, t};
}

bool isSubsequence(std::string_view part, std::string_view whole) {
  std::size_t i = 0;
  for (char c : whole) {
    if (i < part.size() && part[i] == c) ++i;
  }
  return i == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // First byte: the size of the pieces; second: the console's attributes at
  // start (0xFF: none known); the rest is the stream.
  if (size < 2) return 0;
  const std::size_t step = data[0] + 1u;
  const std::optional<std::uint16_t> start =
      data[1] == 0xFF ? std::nullopt : std::optional<std::uint16_t>(static_cast<std::uint16_t>(data[1] | 0x70));
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  const Shown whole = translate(text, start, text.size() + 1);
  const Shown pieces = translate(text, start, step);
  FUZZ_CHECK(whole.console == pieces.console, "the same shown however the stream is cut");
  FUZZ_CHECK(whole.translator.attributes == pieces.translator.attributes, "the same attributes however it is cut");
  FUZZ_CHECK(whole.translator.state == pieces.translator.state, "the same state however it is cut");

  const Shown plain = translate(text, std::nullopt, text.size() + 1);
  FUZZ_CHECK(plain.console.find('\x1b') == std::string::npos, "no escape byte reaches the console");
  FUZZ_CHECK(isSubsequence(plain.console, text), "text is only ever dropped, never changed");
  if (text.find('\x1b') == std::string_view::npos) FUZZ_CHECK(plain.console == text, "text without escapes passes");

  if (start) {
    constexpr std::uint16_t foreground =
        tw::kForegroundBlue | tw::kForegroundGreen | tw::kForegroundRed | tw::kForegroundIntensity;
    tw::Translator t = whole.translator;
    FUZZ_CHECK((t.attributes & ~foreground) == (*start & ~foreground), "only the foreground changes");
    FUZZ_CHECK(tw::translateWrite(t, "\x1b[0m") == 0, "writes succeed");
    FUZZ_CHECK(t.attributes == *start && t.state == tw::Translator::State::Text, "the closing reset restores");
    FUZZ_CHECK(tw::fake::console().attributes == start, "the console is back to its start attributes");
  }
  return 0;
}
