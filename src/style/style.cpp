#include "style/style.h"

#include <cstdlib>

#include "style/switch.h"
#include "util/text.h"

namespace tw {

namespace {

constexpr std::string_view kEsc = "\x1b";

std::string joinParams(std::span<const int> params, int (*map)(int)) {
  std::string joined;
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) joined += ';';
    joined += std::to_string(map(params[i]));
  }
  return joined;
}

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

}  // namespace

Style makeStyle(std::span<const int> params) {
  const char* noColor = std::getenv("NO_COLOR");
  const bool suppressed = noColor != nullptr && noColor[0] != '\0';
  return Style{{params.begin(), params.end()}, stylingOn() && !suppressed};
}

std::string startSequence(std::span<const int> params) {
  return fillTemplate("%s[%sm", {kEsc, joinParams(params, [](int p) { return p; })});
}

std::string_view generalEndSequence() { return "\x1b[0m"; }

std::string specificEndSequence(std::span<const int> params) {
  return fillTemplate("%s[%sm", {kEsc, joinParams(params, resetCode)});
}

std::string wrapStyled(const Style& style, std::string_view text) {
  if (!style.enabled) return std::string(text);
  std::string out = startSequence(style.params);
  out += text;
  out += specificEndSequence(style.params);
  return out;
}

}  // namespace tw
