#pragma once

#include <cstddef>
#include <string_view>

namespace tw {

// The length (2 to 4) a sequence that starts with lead byte b needs; 0 when b
// leads no multi-byte sequence (ASCII, a continuation byte, 0xC0, 0xC1, above
// 0xF4).
std::size_t utf8LeadLength(unsigned char b);

// Length (2 to 4) of the well-formed multi-byte UTF-8 sequence that starts at
// s[i], judged on that byte and at most the three after it; 0 when the byte at
// s[i] is 0x80 or above and starts no well-formed sequence (bad lead byte,
// overlong form, surrogate, above U+10FFFF, or cut short by the end of s).
// Bytes below 0x80 give 1.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// The code point of the well-formed sequence of length n at s[i].
char32_t utf8Decode(std::string_view s, std::size_t i, std::size_t n);

bool isWellFormedUTF8(std::string_view s);

// Walks s a character at a time: visit(i, n, cp) for each well-formed
// character of n bytes (1 for ASCII) at s[i], and visit(i, 0, 0) for each byte
// that starts no well-formed sequence; the walk then resumes at the next byte.
template <class Visit>
void forEachCharacter(std::string_view s, Visit&& visit) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8SequenceLength(s, i);
    visit(i, n, n == 0 ? char32_t{0} : utf8Decode(s, i, n));
    i += n == 0 ? 1 : n;
  }
}

}  // namespace tw
