/*
 * Judges and decodes UTF-8 in place, without copying the text. The lead byte gives the length a
 * sequence needs, then the bytes after it are checked against their ranges. Decoding checks
 * nothing, so its length must first come from utf8SequenceLength and be other than 0.
 */
#include "util/utf8.h"

namespace tw {

std::size_t utf8LeadLength(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  const std::size_t n = utf8LeadLength(b0);
  // Once this passes, the reads up to byte i + n - 1 stay inside s.
  if (n == 0 || s.size() - i < n) return 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 == 0xE0) lo = 0xA0;           // overlong
  if (b0 == 0xED) hi = 0x9F;           // surrogates
  if (b0 == 0xF0) lo = 0x90;           // overlong
  if (b0 == 0xF4) hi = 0x8F;           // above U+10FFFF
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

// E2 82 AC with n 3 gives 0x2000 | 0x80 | 0x2C, which is U+20AC. Any n outside 1 to 3 reads four
// bytes.
char32_t utf8Decode(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool isWellFormedUTF8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace tw
