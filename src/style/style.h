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

// ESC [ p1;p2... m
std::string startSequence(std::span<const int> params);
// ESC [ 0 m, the general end used after printed text.
std::string_view generalEndSequence();
// ESC [ r1;r2... m, each parameter's own reset (1,2→22 3→23 4→24 5,6→25
// 7→27 8→28 9→29, anything else → 0).
std::string specificEndSequence(std::span<const int> params);

// Start sequence, text and specific end sequence as one string; the text alone
// when the style is disabled. Writes nothing.
std::string wrapStyled(const Style& style, std::string_view text);

}  // namespace tw
