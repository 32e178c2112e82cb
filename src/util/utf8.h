#pragma once

#include <cstddef>
#include <string_view>

namespace tw {

// Length (2 to 4) of the well-formed multi-byte UTF-8 sequence that starts at
// s[i], judged on that byte and at most the three after it; 0 when the byte at
// s[i] is 0x80 or above and starts no well-formed sequence (bad lead byte,
// overlong form, surrogate, above U+10FFFF, or cut short by the end of s).
// Bytes below 0x80 give 1.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i);

// The code point of the well-formed sequence of length n at s[i].
char32_t utf8Decode(std::string_view s, std::size_t i, std::size_t n);

bool isWellFormedUTF8(std::string_view s);

}  // namespace tw
