#include "style/output.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "style/console.h"
#include "style/style.h"
#include "util/text.h"

namespace tw {

namespace {

int gOutputError = 0;
// The styled-output destination: standard output itself, or a translating
// writer over it when a console needs its sequences carried out as attributes.
std::optional<Translator> gTranslator;

void noteError(int err) {
  if (err != 0 && gOutputError == 0) gOutputError = err;
}

// Styles of the styled-output operations, one per SGR parameter list, made on
// first use: NO_COLOR is looked at when a style is made.
const Style& cachedStyle(std::span<const int> params) {
  static std::map<std::vector<int>, Style> table;
  std::vector<int> key(params.begin(), params.end());
  auto it = table.find(key);
  if (it == table.end()) it = table.emplace(std::move(key), makeStyle(params)).first;
  return it->second;
}

void printStyled(std::span<const int> params, std::string_view text) {
  const Style& style = cachedStyle(params);
  if (!style.enabled) {
    writeStyled(text);
    return;
  }
  writeStyled(startSequence(style.params));
  writeStyled(text);
  writeStyled(generalEndSequence());
}

}  // namespace

void writeOut(std::span<const std::string_view> pieces) {
  noteError(platform::writeAll(platform::Stream::Out, pieces));
}

void writeOut(std::string_view text) { writeOut(std::span<const std::string_view>(&text, 1)); }

int outputError() { return gOutputError; }

void chooseDestination() {
  gTranslator.reset();
  if (needsTranslation(platform::getConsoleMode())) gTranslator = makeTranslator(platform::getConsoleAttributes());
}

void writeStyled(std::string_view text) {
  if (gTranslator) {
    noteError(translateWrite(*gTranslator, text));
  } else {
    writeOut(text);
  }
}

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
