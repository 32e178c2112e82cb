#include "style/output.h"

#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "style/style.h"
#include "util/text.h"

namespace tw {

namespace {

int gOutputError = 0;

// Styles of the styled-output operations, one per SGR parameter list, made on
// first use: NO_COLOR is looked at when a style is made.
const Style& cachedStyle(std::span<const int> params) {
  static std::map<std::vector<int>, Style> table;
  std::vector<int> key(params.begin(), params.end());
  auto it = table.find(key);
  if (it == table.end()) it = table.emplace(std::move(key), makeStyle(params)).first;
  return it->second;
}

// The styled-output destination. Standard output itself unless a console
// needs its sequences carried out as attributes.
void writeDestination(std::string_view text) { writeOut(text); }

void printStyled(std::span<const int> params, std::string_view text) {
  const Style& style = cachedStyle(params);
  if (!style.enabled) {
    writeDestination(text);
    return;
  }
  writeDestination(startSequence(style.params));
  writeDestination(text);
  writeDestination(generalEndSequence());
}

}  // namespace

void writeOut(std::span<const std::string_view> pieces) {
  const int err = platform::writeAll(platform::Stream::Out, pieces);
  if (err != 0 && gOutputError == 0) gOutputError = err;
}

void writeOut(std::string_view text) { writeOut(std::span<const std::string_view>(&text, 1)); }

int outputError() { return gOutputError; }

void writeErr(std::string_view text) {
  platform::writeAll(platform::Stream::Err, std::span<const std::string_view>(&text, 1));
}

void printStyledMessage(std::span<const int> style, std::string_view tmpl,
                        std::initializer_list<std::string_view> args) {
  std::string full(tmpl);
  if (full.empty() || full.back() != '\n') full += '\n';
  printStyled(style, args.size() == 0 ? full : fillTemplate(full, args));
}

void printStyledFormat(std::span<const int> style, std::string_view tmpl,
                       std::initializer_list<std::string_view> args) {
  printStyled(style, fillTemplate(tmpl, args));
}

}  // namespace tw
