/*
 * Writes a map of strings as one compact JSON object. Names and values go through the same
 * escaping, which appends to the caller's string, so the object is built up in a single buffer.
 */
#include "client/json.h"

#include "util/utf8.h"

namespace tw {

void appendJSONString(std::string& out, std::string_view s) {
  constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '&':
        case '<':
        case '>':
        default:
          if (b < 0x20 || b == '&' || b == '<' || b == '>') {
            out += "\\u00";
            out += hex[b >> 4];
            out += hex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = utf8SequenceLength(s, i);
    // Only one byte is passed over, so reading resumes at the next and each bad byte gets its own
    // replacement.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    const char32_t cp = utf8Decode(s, i, n);
    // JSON allows these two raw, but older JavaScript takes them as line ends inside a string.
    if (cp == 0x2028) {
      out += "\\u2028";
    } else if (cp == 0x2029) {
      out += "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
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
