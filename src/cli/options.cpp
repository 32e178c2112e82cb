/*
 * Turns the arguments after the command word into values held in a set the caller owns. The set is
 * made first, then filled by the parser, and read back by name or listed for the user. A parse
 * that ends early keeps the values and spans gathered so far, so the caller can still blank those.
 */
#include "cli/options.h"

#include <algorithm>

#include "util/text.h"

namespace tw {

OptionSet makeOptionSet(std::string_view name) {
  return OptionSet{std::string(name),
                   {{{"a", "Your Tarnwick API key", {}},
                     {"password", "Plain password", {}},
                     {"sha1_hex", "SHA1 hex hash", {}},
                     {"sha512_30", "First 30 chars of SHA512 hash", {}}}}};
}

namespace {

Option* findOption(OptionSet& set, std::string_view name) {
  for (auto& option : set.options) {
    if (option.name == name) return &option;
  }
  return nullptr;
}

// Takes the result by value and hands it back, so spans recorded before the error survive.
ParseResult parseError(ParseResult result, std::string message) {
  result.kind = ParseResult::Kind::Error;
  result.message = std::move(message);
  return result;
}

}  // namespace

const std::string& optionValue(const OptionSet& set, std::string_view name) {
  for (const auto& option : set.options) {
    if (option.name == name) return option.value;
  }
  // Static, so the returned reference outlives the call; an unknown name reads like an option left
  // empty.
  static const std::string none;
  return none;
}

ParseResult parseOptions(OptionSet& set, std::span<const std::string_view> args) {
  ParseResult result;
  std::size_t i = 0;
  while (i < args.size()) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string_view rest = arg.substr(dashes);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return parseError(std::move(result), fillTemplate("bad flag syntax: %s", {arg}));
    }
    // From here i is one past the option, hence i - 1 for an attached value below.
    ++i;
    std::string_view name = rest;
    const std::size_t eq = rest.find('=');
    const bool attached = eq != std::string_view::npos;
    if (attached) name = rest.substr(0, eq);

    Option* option = findOption(set, name);
    if (option == nullptr) {
      if (name == "h" || name == "help") {
        result.kind = ParseResult::Kind::Help;
        return result;
      }
      return parseError(std::move(result), fillTemplate("flag provided but not defined: -%s", {name}));
    }
    if (attached) {
      option->value = std::string(rest.substr(eq + 1));
      // For "--a=key", dashes is 2 and eq is 1, so the value starts at byte 4. Later '=' signs
      // belong to the value.
      result.values.push_back({i - 1, dashes + eq + 1});
    } else {
      if (i == args.size()) {
        return parseError(std::move(result), fillTemplate("flag needs an argument: -%s", {name}));
      }
      // Taken even if it starts with a dash: "-a -password" stores "-password" in a. A repeated
      // option overwrites the value, but both spans stay listed.
      option->value = std::string(args[i]);
      result.values.push_back({i, 0});
      ++i;
    }
  }
  return result;
}

std::string optionListing(const OptionSet& set) {
  std::string out = set.name.empty() ? std::string("Usage:\n") : fillTemplate("Usage of %s:\n", {set.name});
  std::vector<const Option*> sorted;
  for (const auto& option : set.options) sorted.push_back(&option);
  std::sort(sorted.begin(), sorted.end(), [](const Option* x, const Option* y) { return x->name < y->name; });
  for (const Option* option : sorted) {
    out += fillTemplate("  -%s string\n    \t%s\n", {option->name, option->usage});
  }
  return out;
}

}  // namespace tw
