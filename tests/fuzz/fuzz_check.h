#pragma once

// Helpers shared by the fuzz targets: a check that stops the run with a
// message (libFuzzer then keeps the input as a crash), and a UTF-8 reader
// written apart from src/util/utf8.cpp so that the targets do not judge the
// program's text with the program's own code.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define FUZZ_CHECK(cond, what)                                                           \
  do {                                                                                   \
    if (!(cond)) {                                                                       \
      std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace fuzz {

// A body to feed in reads, and where to cut it: the input's first byte says
// every (n+1)th byte, the rest is the body.
struct CutBody {
  std::string_view body;
  std::vector<std::size_t> cuts;
};

inline CutBody cutBody(const std::uint8_t* data, std::size_t size) {
  CutBody c;
  if (size == 0) return c;
  const std::size_t step = data[0] + 1u;
  c.body = std::string_view(reinterpret_cast<const char*>(data + 1), size - 1);
  for (std::size_t at = step; at < c.body.size(); at += step) c.cuts.push_back(at);
  return c;
}

struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The code point of the well-formed UTF-8 sequence starting at s[i], decoded
// bit by bit and then judged by its value: no overlong form, no surrogate,
// nothing above U+10FFFF.
inline std::optional<CodePoint> decodeUTF8(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if ((b0 & 0x80) == 0) return CodePoint{b0, 1};
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, value = b0 & 0x1F, smallest = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, value = b0 & 0x0F, smallest = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, value = b0 & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (s.size() - i < length) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (b & 0x3F);
  }
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return CodePoint{value, length};
}

inline bool wellFormedUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto cp = decodeUTF8(s, i);
    if (!cp) return false;
    i += cp->length;
  }
  return true;
}

inline void appendUTF8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The value of n hex digits at s[i], lower or upper case; nothing if any is not one.
inline std::optional<unsigned> hexValue(std::string_view s, std::size_t i, std::size_t n) {
  if (i > s.size() || s.size() - i < n) return std::nullopt;
  unsigned v = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[i + k];
    unsigned d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return v;
}

}  // namespace fuzz
