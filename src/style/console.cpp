#include "style/console.h"

#include <algorithm>
#include <span>

#include "platform/platform.h"

namespace tw {

namespace {

using State = Translator::State;

constexpr unsigned char kEsc = 0x1b;
constexpr unsigned char kBel = 0x07;
constexpr std::uint16_t kForegroundBits = kForegroundBlue | kForegroundGreen | kForegroundRed | kForegroundIntensity;

bool isIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2f; }
bool isParameter(unsigned char c) { return c >= 0x30 && c <= 0x3f; }
// OSC, DCS, SOS, PM and APC carry a string up to BEL or ESC backslash.
bool introducesString(unsigned char c) { return c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_'; }

enum class Step { Consumed, SGR, NotPart };

// Feeds one byte to the escape sequence under way. NotPart means the byte
// cannot belong to it: the sequence is dropped and the byte is plain text.
Step stepSequence(Translator& t, unsigned char c) {
  switch (t.state) {
    case State::Escape:
      if (c == '[') {
        t.state = State::CSI;
        t.params.clear();
        t.plain = true;
        return Step::Consumed;
      }
      if (introducesString(c)) {
        t.state = State::String;
        return Step::Consumed;
      }
      if (isIntermediate(c)) {
        t.state = State::EscapeIntermediate;
        return Step::Consumed;
      }
      if (c >= 0x30 && c <= 0x7e) {
        t.state = State::Text;
        return Step::Consumed;
      }
      break;
    case State::EscapeIntermediate:
      if (isIntermediate(c)) return Step::Consumed;
      if (c >= 0x30 && c <= 0x7e) {
        t.state = State::Text;
        return Step::Consumed;
      }
      break;
    case State::CSI:
      if (isParameter(c)) {
        t.params += static_cast<char>(c);
        return Step::Consumed;
      }
      if (isIntermediate(c)) {
        t.plain = false;
        return Step::Consumed;
      }
      if (c >= 0x40 && c <= 0x7e) {
        t.state = State::Text;
        return c == 'm' && t.plain ? Step::SGR : Step::Consumed;
      }
      break;
    case State::String:
      if (c == kBel) t.state = State::Text;
      if (c == kEsc) t.state = State::StringEscape;
      return Step::Consumed;
    case State::StringEscape:
      if (c == '\\') {
        t.state = State::Text;
        return Step::Consumed;
      }
      // Any other escape ends the string and starts a sequence of its own, so
      // the end sequence after a message always gets through.
      t.state = State::Escape;
      return stepSequence(t, c);
    case State::Text: break;
  }
  // ESC abandons the sequence under way and begins the next one.
  if (c == kEsc) {
    t.state = State::Escape;
    return Step::Consumed;
  }
  t.state = State::Text;
  return Step::NotPart;
}

// The attributes an SGR sequence asks for; empty when none of its parameters
// is one the program sends. Needs the attributes of the start.
std::optional<std::uint16_t> sgrAttributes(const Translator& t) {
  // Private and sub-parameter forms are someone else's.
  if (t.params.find_first_not_of("0123456789;") != std::string::npos) return std::nullopt;
  std::optional<std::uint16_t> result;
  std::uint16_t current = t.attributes;
  const auto colour = [&](std::uint16_t fg) {
    current = static_cast<std::uint16_t>((current & ~kForegroundBits) | fg);
    result = current;
  };
  const std::string_view all = t.params;
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t end = std::min(all.find(';', start), all.size());
    std::string_view p = all.substr(start, end - start);
    p.remove_prefix(std::min(p.find_first_not_of('0'), p.size()));
    start = end + 1;
    if (p.empty()) {  // 0, also written as nothing at all
      current = *t.startAttributes;
      result = current;
    } else if (p == "31") {
      colour(kForegroundRed);
    } else if (p == "32") {
      colour(kForegroundGreen);
    } else if (p == "33") {
      colour(kForegroundRed | kForegroundGreen);
    }
  }
  return result;
}

}  // namespace

bool needsTranslation(std::optional<std::uint32_t> consoleMode) {
  return consoleMode && (*consoleMode & kConsoleVirtualTerminal) == 0;
}

void switchConsoleMode() {
  const std::optional<std::uint32_t> mode = platform::getConsoleMode();
  if (!mode) return;
  // Without these the console would show the heading sequences of the help
  // screen, which go to it directly. A refusal leaves things as they are.
  (void)platform::setConsoleMode(*mode | kConsoleProcessedOutput | kConsoleVirtualTerminal);
}

Translator makeTranslator(std::optional<std::uint16_t> startAttributes) {
  Translator t;
  t.startAttributes = startAttributes;
  t.attributes = startAttributes.value_or(0);
  return t;
}

int translateWrite(Translator& t, std::string_view text) {
  int error = 0;
  std::string run;  // text waiting to be written, in order with the attribute changes
  const auto flush = [&] {
    if (run.empty()) return;
    const std::string_view piece = run;
    const int err = platform::writeAll(platform::Stream::Out, std::span<const std::string_view>(&piece, 1));
    if (err != 0 && error == 0) error = err;
    run.clear();
  };
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (t.state != State::Text) {
      const Step step = stepSequence(t, c);
      if (step == Step::SGR && t.startAttributes) {
        if (const auto attributes = sgrAttributes(t)) {
          flush();
          t.attributes = *attributes;
          (void)platform::setConsoleAttributes(*attributes);
        }
      }
      if (step != Step::NotPart) continue;
    }
    if (c == kEsc) {
      t.state = State::Escape;
    } else {
      run += ch;
    }
  }
  flush();
  return error;
}

}  // namespace tw
