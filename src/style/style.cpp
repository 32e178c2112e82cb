/*
 * Turns SGR parameter lists into escape sequences and puts them around text. The enabled flag that
 * makeStyle fixes decides in styledSpan whether sequences are built at all, and wrapStyled joins
 * the three parts it gets back.
 */
#include "style/style.h"

#include "style/switch.h"
#include "util/text.h"

namespace tw {

namespace {

constexpr std::string_view kEsc = "\x1b";

int resetCode(int param) {
  switch (param) {
    case 1:
    case 2: return 22;
    case 3: return 23;
    case 4: return 24;
    case 5:
    case 6: return 25;
    case 7: return 27;
    case 8: return 28;
    case 9: return 29;
    default: return 0;
  }
}

std::string sgrSequence(std::span<const int> params) {
  std::string joined;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) joined += ';';
    joined += std::to_string(params[i]);
  }
  return fillTemplate("%s[%sm", {kEsc, joined});
}

}  // namespace

Style makeStyle(std::span<const int> params) {
  return Style{{params.begin(), params.end()}, stylingOn() && !noColorNow()};
}

std::string startSequence(std::span<const int> params) { return sgrSequence(params); }

std::string endSequence(StyleEnd end, std::span<const int> params) {
  if (end == StyleEnd::General) {
    constexpr int kReset[] = {0};
    return sgrSequence(kReset);
  }
  std::vector<int> resets;
  // One code per parameter, in order and with repeats kept: {97, 1} gives ESC[0;22m, since 97 has
  // no case in resetCode and falls to 0.
  for (int p : params) resets.push_back(resetCode(p));
  return sgrSequence(resets);
}

// The span only views the text, so the caller's characters must outlive it.
StyledSpan styledSpan(const Style& style, std::string_view text, StyleEnd end) {
  if (!style.enabled) return {{}, text, {}};
  return {startSequence(style.params), text, endSequence(end, style.params)};
}

std::string wrapStyled(const Style& style, std::string_view text, StyleEnd end) {
  const StyledSpan span = styledSpan(style, text, end);
  std::string out = span.start;
  out += span.text;
  out += span.end;
  return out;
}

}  // namespace tw
