#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct Option {
  std::string_view name;
  std::string_view usage;
  std::string value;  // starts as the default, which is empty for all four
};

// The options of one run, named after the command word. The same four text
// options for every command word, in this order: a, password, sha1_hex,
// sha512_30.
struct OptionSet {
  std::string name;
  std::array<Option, 4> options;
};

OptionSet makeOptionSet(std::string_view name);

// The option's current value; an unknown name is a programming error.
const std::string& optionValue(const OptionSet& set, std::string_view name);

struct ParseResult {
  enum class Kind { Ok, Help, Error };
  Kind kind = Kind::Ok;
  std::string message;  // the filled complaint, for Kind::Error, without line break
  // Where each consumed option value lies: argument index and byte offset at
  // which the value starts inside that argument. Every option holds a secret
  // or a password, so the caller may blank these bytes once values are copied.
  struct ValueSpan {
    std::size_t arg;
    std::size_t offset;
  };
  std::vector<ValueSpan> values;
};

// Parses option arguments left to right: "-name value", "-name=value", with
// one or two dashes; stops before the first argument that is not an option
// (or a lone "-") and after "--". Stops at the first error or help switch.
ParseResult parseOptions(OptionSet& set, std::span<const std::string_view> args);

// "Usage of NAME:" (or "Usage:") then two lines per option, by name.
std::string optionListing(const OptionSet& set);

}  // namespace tw
