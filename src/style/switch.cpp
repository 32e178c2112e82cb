/*
 * Decides whether output is styled, from the environment and what standard output is connected to,
 * and sets up the shared output state. initStyling gathers the facts and startOutput acts on them;
 * stylingOn and outputIsTerminal then only read what it stored, so they report false before that.
 */
#include "style/switch.h"

#include <array>
#include <vector>

#include "platform/platform.h"
#include "style/console.h"
#include "style/output.h"
#include "style/state.h"

namespace tw {

namespace {

std::string_view envValue(const char* name) {
  const char* v = platform::environmentValue(name);
  return v == nullptr ? std::string_view{} : std::string_view{v};
}

}  // namespace

// The name is split at each dash: \msys-12ab-pty0-to-master gives five parts and passes. Parts
// after the fifth are ignored.
bool isCygwinPtyName(std::string_view name) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dash = name.find('-', start);
    parts.push_back(name.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  // Must come before the checks below, which index up to parts[4].
  if (parts.size() < 5) return false;
  constexpr std::array<std::string_view, 4> prefixes = {"\\msys", "\\cygwin", "\\Device\\NamedPipe\\msys",
                                                        "\\Device\\NamedPipe\\cygwin"};
  bool prefixOk = false;
  for (auto p : prefixes) prefixOk = prefixOk || parts[0] == p;
  return prefixOk && !parts[1].empty() && parts[2].starts_with("pty") && (parts[3] == "from" || parts[3] == "to") &&
         parts[4] == "master";
}

bool noColorAsked(std::string_view noColor) { return !noColor.empty(); }

bool noColorNow() { return noColorAsked(envValue("NO_COLOR")); }

bool decideStyling(const StylingFacts& facts) {
  // NO_COLOR and a dumb TERM are tested first, so they win even on a real terminal.
  if (noColorAsked(facts.noColor)) return false;
  if (facts.term == "dumb") return false;
  if (facts.terminal) return true;
  if (facts.windows && facts.pipeName && isCygwinPtyName(*facts.pipeName)) return true;
  return false;
}

void startOutput(const StylingFacts& facts) {
  OutputState& state = outputState();
  // Also drops the cached styles, whose enabled flag was fixed under the earlier settings.
  state = OutputState{};
  state.styling = decideStyling(facts);
  // Leaves out NO_COLOR and TERM, so a terminal with NO_COLOR set has terminal true but styling
  // false.
  state.terminal = facts.terminal || (facts.windows && facts.pipeName && isCygwinPtyName(*facts.pipeName));
  // The destination looks at the console mode before the switch below
  // changes it.
  chooseDestination();
  switchConsoleMode();
}

void initStyling() {
  StylingFacts facts;
  facts.noColor = envValue("NO_COLOR");
  facts.term = envValue("TERM");
  facts.terminal = platform::stdoutIsTerminal();
  facts.windows = platform::isWindows();
  if (facts.windows && !facts.terminal && platform::stdoutFileType() == platform::FileType::Pipe) {
    facts.pipeName = platform::stdoutPipeName();
  }
  startOutput(facts);
}

bool stylingOn() { return outputState().styling; }
bool outputIsTerminal() { return outputState().terminal; }

}  // namespace tw
