#include "style/output.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "style/console.h"
#include "style/state.h"
#include "style/style.h"
#include "util/text.h"

namespace tw {

namespace {

void noteError(int err) {
  OutputState& state = outputState();
  if (err != 0 && state.firstError == 0) state.firstError = err;
}

const Style& cachedStyle(std::span<const int> params) {
  auto& table = outputState().styles;
  std::vector<int> key(params.begin(), params.end());
  auto it = table.find(key);
  if (it == table.end()) it = table.emplace(std::move(key), makeStyle(params)).first;
  return it->second;
}

// Styled: three writes, the end sequence written also when the text was not.
// Unstyled: the bare text in one write.
void printStyled(std::span<const int> params, std::string_view text) {
  const StyledSpan span = styledSpan(cachedStyle(params), text, StyleEnd::General);
  if (span.start.empty()) {
    writeStyled(span.text);
    return;
  }
  writeStyled(span.start);
  writeStyled(span.text);
  writeStyled(span.end);
}

}  // namespace

std::string styledText(std::span<const int> style, std::string_view text) {
  return wrapStyled(cachedStyle(style), text, StyleEnd::General);
}

void writeOut(std::span<const std::string_view> pieces) {
  noteError(platform::writeAll(platform::Stream::Out, pieces));
}

void writeOut(std::string_view text) { writeOut(std::span<const std::string_view>(&text, 1)); }

int outputError() { return outputState().firstError; }

void chooseDestination() {
  auto& translator = outputState().translator;
  translator.reset();
  if (needsTranslation(platform::getConsoleMode())) translator = makeTranslator(platform::getConsoleAttributes());
}

void writeStyled(std::string_view text) {
  if (auto& translator = outputState().translator) {
    noteError(translateWrite(*translator, text));
  } else {
    writeOut(text);
  }
}

int writeErr(std::string_view text) {
  return platform::writeAll(platform::Stream::Err, std::span<const std::string_view>(&text, 1));
}

namespace {

std::terminate_handler gFormerTerminate = nullptr;
// Set once operator new has failed for want of memory.
std::atomic<bool> gMemoryRanOut = false;

// Called by operator new when it found no memory: noted, then the failure
// goes on as it would have, as a std::bad_alloc.
void noteMemoryRanOut() {
  gMemoryRanOut = true;
  throw std::bad_alloc();
}

// Whether a block the size of a small exception can be had now (volatile:
// the compiler may not take the allocation for granted).
bool memoryLeft() {
  void* volatile probe = std::malloc(256);
  const bool left = probe != nullptr;
  std::free(probe);
  return left;
}

// With no exception under way, the runtime could not make the one being
// thrown when memory has run out: operator new failed before, or not even a
// small block can be had now (an exception thrown by other code, for which
// neither malloc nor the runtime's emergency reserve had room).
[[noreturn]] void onTerminate() {
  if (std::current_exception() == nullptr && (gMemoryRanOut || !memoryLeft())) {
    writeErr(kOutOfMemoryMessage);
    std::_Exit(1);
  }
  if (gFormerTerminate != nullptr) gFormerTerminate();
  std::abort();
}

}  // namespace

void reportOutOfMemory() {
  std::set_new_handler(noteMemoryRanOut);
  gFormerTerminate = std::set_terminate(onTerminate);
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
