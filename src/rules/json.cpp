/*
 * Writes a map of text to text as compact JSON. The object writer supplies braces, commas and
 * colons and passes names and values alike to the string writer, which appends to the caller's
 * buffer.
 */
#include "rules/json.h"

#include "util/utf8.h"

namespace tw {

void appendJSONString(std::string& out, std::string_view s) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  forEachCharacter(s, [&](std::size_t i, std::size_t n, char32_t cp) {
    // A length of 0 marks a byte that begins no well-formed sequence, so it is replaced before cp
    // is looked at.
    if (n == 0) {
      out += "\\ufffd";
      return;
    }
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\b': out += "\\b"; return;
      case '\t': out += "\\t"; return;
      case '\n': out += "\\n"; return;
      case '\f': out += "\\f"; return;
      case '\r': out += "\\r"; return;
      case 0x2028: out += "\\u2028"; return;
      case 0x2029: out += "\\u2029"; return;
      default: break;
    }
    if (cp < 0x20 || cp == '&' || cp == '<' || cp == '>') {
      out += "\\u00";
      out += hex[cp >> 4];
      out += hex[cp & 0xF];
    } else {
      out.append(s.substr(i, n));
    }
  });
  out += '"';
}

std::string encodeJSONObject(const std::map<std::string, std::string>& object) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : object) {  // std::map keeps byte order of names
    if (!first) out += ',';
    first = false;
    appendJSONString(out, name);
    out += ':';
    appendJSONString(out, value);
  }
  out += '}';
  return out;
}

}  // namespace tw
