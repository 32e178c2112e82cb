// The JSON text of request bodies: whatever the bytes, the text is
// well-formed UTF-8 and valid JSON, and it reads back to the very bytes given
// whenever those were well-formed UTF-8.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "rules/json.h"

namespace {

// Reads one JSON string (RFC 8259) starting at text[pos], which must be its
// opening quote; returns the decoded bytes and moves pos past the closing
// quote. Nothing when the text is not a valid JSON string, including an
// escaped surrogate that is not part of a pair.
std::optional<std::string> readJSONString(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  ++pos;
  std::string out;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c < 0x20) return std::nullopt;
    if (c != '\\') {
      const auto cp = fuzz::decodeUTF8(text, pos);
      if (!cp) return std::nullopt;
      out.append(text.substr(pos, cp->length));
      pos += cp->length;
      continue;
    }
    if (pos + 1 >= text.size()) return std::nullopt;
    const char e = text[pos + 1];
    pos += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        const auto unit = fuzz::hexValue(text, pos, 4);
        if (!unit) return std::nullopt;
        pos += 4;
        char32_t cp = *unit;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (text.substr(pos, 2) != "\\u") return std::nullopt;
          const auto low = fuzz::hexValue(text, pos + 2, 4);
          if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
          pos += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        }
        fuzz::appendUTF8(out, cp);
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// A compact JSON object of string members, read into its members in order.
std::optional<std::vector<std::pair<std::string, std::string>>> readJSONObject(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> members;
  std::size_t pos = 0;
  if (text.empty() || text[pos++] != '{') return std::nullopt;
  if (text.substr(pos) == "}") return members;
  for (;;) {
    auto name = readJSONString(text, pos);
    if (!name || pos >= text.size() || text[pos++] != ':') return std::nullopt;
    auto value = readJSONString(text, pos);
    if (!value || pos >= text.size()) return std::nullopt;
    members.emplace_back(std::move(*name), std::move(*value));
    const char next = text[pos++];
    if (next == '}') return pos == text.size() ? std::optional(members) : std::nullopt;
    if (next != ',') return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string text;
  tw::appendJSONString(text, input);
  FUZZ_CHECK(fuzz::wellFormedUTF8(text), "JSON text is well-formed UTF-8");
  std::size_t pos = 0;
  const auto decoded = readJSONString(text, pos);
  FUZZ_CHECK(decoded && pos == text.size(), "JSON text is one valid JSON string");
  FUZZ_CHECK(fuzz::wellFormedUTF8(*decoded), "JSON text decodes to well-formed text");
  if (fuzz::wellFormedUTF8(input)) FUZZ_CHECK(*decoded == input, "well-formed input decodes back exactly");

  // The same input as an object of one or two members: name, value, name,
  // value, separated by NUL bytes (a missing last value is empty).
  std::vector<std::string_view> parts;
  std::string_view rest = input;
  while (parts.size() < 3) {
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) break;
    parts.push_back(rest.substr(0, nul));
    rest.remove_prefix(nul + 1);
  }
  parts.push_back(rest);
  if (parts.size() % 2 == 1) parts.emplace_back();
  std::map<std::string, std::string> object;
  for (std::size_t k = 0; k < parts.size(); k += 2) object[std::string(parts[k])] = std::string(parts[k + 1]);

  const std::string objectText = tw::encodeJSONObject(object);
  FUZZ_CHECK(fuzz::wellFormedUTF8(objectText), "object text is well-formed UTF-8");
  const auto members = readJSONObject(objectText);
  FUZZ_CHECK(members && members->size() == object.size(), "object text is a valid JSON object with every member");
  bool allWellFormed = true;
  for (const auto& part : parts) allWellFormed = allWellFormed && fuzz::wellFormedUTF8(part);
  if (allWellFormed) {
    const std::vector<std::pair<std::string, std::string>> expected(object.begin(), object.end());
    FUZZ_CHECK(*members == expected, "members read back in name order, exactly");
  }
  return 0;
}
