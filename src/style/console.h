#pragma once

// A Windows console that does not interpret escape sequences itself: when to
// translate them, switching the console's mode, and the translating writer.
// Everything here reaches the console through the platform layer, so it runs
// on any system (and against a simulated console in the tests).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Output-mode flags of a console.
inline constexpr std::uint32_t kConsoleProcessedOutput = 0x0001;
inline constexpr std::uint32_t kConsoleVirtualTerminal = 0x0004;

// Text-attribute bits of a console's foreground colour.
inline constexpr std::uint16_t kForegroundBlue = 0x0001;
inline constexpr std::uint16_t kForegroundGreen = 0x0002;
inline constexpr std::uint16_t kForegroundRed = 0x0004;
inline constexpr std::uint16_t kForegroundIntensity = 0x0008;

// True when standard output is a console (its mode, given here, could be
// read) that does not process escape sequences: styled output must then go
// through a translating writer.
bool needsTranslation(std::optional<std::uint32_t> consoleMode);

// Adds processed output and virtual-terminal processing to the console mode
// of standard output. Nothing happens when it is not a console; a mode that
// cannot be set is left as it was, and nothing restores the old mode later.
void switchConsoleMode();

// Carries the SGR sequences of a byte stream out on the console's text
// attributes and writes the text between them to standard output unchanged.
// SGR 31, 32 and 33 set a red, green or yellow foreground (background kept,
// intensity cleared) and 0 restores the attributes the console had at start;
// all other escape sequences are consumed without a trace. The state lives on
// between writes, so a sequence may arrive in pieces.
struct Translator {
  enum class State { Text, Escape, EscapeIntermediate, CSI, String, StringEscape };
  std::optional<std::uint16_t> startAttributes;  // empty: attributes are left alone
  std::uint16_t attributes = 0;                  // as last set
  State state = State::Text;
  std::string params;  // parameter bytes of the control sequence being read
  bool plain = true;   // that sequence has no intermediate bytes
};

Translator makeTranslator(std::optional<std::uint16_t> startAttributes);

// Returns 0, or the error number of the first write that failed; the rest of
// the text and every attribute change are still carried out.
int translateWrite(Translator& t, std::string_view text);

}  // namespace tw
