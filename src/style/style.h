#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// SGR parameter lists of the program's four styles.
inline constexpr int errorStyle[] = {31};
inline constexpr int successStyle[] = {32};
inline constexpr int warningStyle[] = {33};
inline constexpr int headingStyle[] = {97, 1};

// A style as made at one moment: its parameters and whether it produces
// sequences (the styling switch is on and NO_COLOR was empty when it was made).
struct Style {
  std::vector<int> params;
  bool enabled = false;
};

Style makeStyle(std::span<const int> params);

// Every sequence a style produces is one SGR sequence, ESC [ p1;p2... m.
// A style's start sequence holds its own parameters.
std::string startSequence(std::span<const int> params);

// How a styled span ends. The general end, ESC [ 0 m, ends whatever style is
// on; the printing operations write it after their text. The specific end
// resets each of the style's parameters by its own code (1,2→22 3→23 4→24
// 5,6→25 7→27 8→28 9→29, anything else → 0); wrapStyled puts it after its
// text unless told otherwise.
enum class StyleEnd { General, Specific };
std::string endSequence(StyleEnd end, std::span<const int> params);

// A text in a style as it is written: start sequence, text, end sequence,
// start and end empty when the style is disabled.
struct StyledSpan {
  std::string start;
  std::string_view text;
  std::string end;
};
StyledSpan styledSpan(const Style& style, std::string_view text, StyleEnd end);

// Start sequence, text and end sequence as one string; the text alone when the
// style is disabled. Writes nothing.
std::string wrapStyled(const Style& style, std::string_view text, StyleEnd end = StyleEnd::Specific);

}  // namespace tw
