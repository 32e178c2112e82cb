/*
 * Turns the text of IP addresses and address/prefix ranges into bytes and tests whether an address
 * lies in a range. Both families share one 16-byte form: an IPv4 address is stored as its
 * IPv4-mapped IPv6 equivalent, so comparison needs no case for the family. Text is tried as IPv4
 * first, then as IPv6, and malformed text gives an empty optional.
 */
#include "util/ipaddr.h"

#include <algorithm>
#include <cstdint>

#include "util/text.h"

namespace tw {

namespace {

// Four decimal parts of 0..255, each without leading zeros (an old reading
// of "010" would be octal, so such text is not taken as an address at all).
bool parseIPv4(std::string_view text, unsigned char* out) {
  // On failure out may already hold some parts, so it counts only when the result is true.
  int part = 0;
  std::size_t i = 0;
  while (part < 4) {
    std::size_t start = i;
    unsigned value = 0;
    // Three digits at most keep value below 1000; a fourth digit is then met where a dot or the
    // end must stand, and the text is refused.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++i;
    }
    const std::size_t digits = i - start;
    if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
    out[part++] = static_cast<unsigned char>(value);
    if (part < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  return i == text.size();
}

bool parseIPv6(std::string_view text, unsigned char* out) {
  std::array<std::uint16_t, 8> groups{};
  int count = 0;
  int gap = -1;  // index of the group where "::" stands
  std::size_t i = 0;
  if (text.starts_with("::")) {
    gap = 0;
    i = 2;
    if (i == text.size()) {
      std::fill(out, out + 16, 0);
      return true;
    }
  }
  while (i < text.size()) {
    if (count == 8) return false;
    // A trailing IPv4 part takes the last two groups.
    const std::string_view rest = text.substr(i);
    if (rest.find('.') != std::string_view::npos && rest.find(':') == std::string_view::npos) {
      unsigned char v4[4];
      if (count > 6 || !parseIPv4(rest, v4)) return false;
      groups[count++] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
      groups[count++] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
      break;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    // Reads up to five digits so that a group that is too long is seen and refused below.
    while (i < text.size() && hexDigitValue(text[i]) >= 0 && digits < 5) {
      value = value * 16 + static_cast<unsigned>(hexDigitValue(text[i]));
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 4) return false;
    groups[count++] = static_cast<std::uint16_t>(value);
    if (i == text.size()) break;
    if (text[i] != ':') return false;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (gap >= 0) return false;
      gap = count;
      ++i;
    } else if (i == text.size()) {
      return false;  // a single trailing colon
    }
  }
  if (gap < 0 && count != 8) return false;
  if (gap >= 0 && count == 8) return false;  // "::" must stand for at least one group
  std::array<std::uint16_t, 8> full{};
  if (gap < 0) {
    full = groups;
  } else {
    // The groups after the gap move to the end and zeros fill the middle: "2001:db8::1" has gap 2
    // and count 3, so tail is 1 and groups[2] lands in full[7].
    const int tail = count - gap;
    for (int g = 0; g < gap; ++g) full[g] = groups[g];
    for (int g = 0; g < tail; ++g) full[8 - tail + g] = groups[gap + g];
  }
  for (std::size_t g = 0; g < 8; ++g) {
    out[2 * g] = static_cast<unsigned char>(full[g] >> 8);
    out[2 * g + 1] = static_cast<unsigned char>(full[g] & 0xFF);
  }
  return true;
}

IPAddress mapped(const unsigned char* v4) {
  IPAddress a;
  a.bytes[10] = 0xFF;
  a.bytes[11] = 0xFF;
  for (int i = 0; i < 4; ++i) a.bytes[12 + i] = v4[i];
  return a;
}

}  // namespace

std::optional<IPAddress> parseIPAddress(std::string_view text) {
  unsigned char v4[4];
  if (parseIPv4(text, v4)) return mapped(v4);
  IPAddress a;
  if (parseIPv6(text, a.bytes.data())) return a;
  return std::nullopt;
}

std::optional<IPRange> parseIPRange(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view addressText = text.substr(0, slash);
  const std::string_view prefixText = text.substr(slash + 1);
  if (prefixText.empty() || prefixText.size() > 3) return std::nullopt;
  int prefix = 0;
  for (char c : prefixText) {
    if (c < '0' || c > '9') return std::nullopt;
    prefix = prefix * 10 + (c - '0');
  }
  unsigned char v4[4];
  if (parseIPv4(addressText, v4)) {
    if (prefix > 32) return std::nullopt;
    return IPRange{mapped(v4), 96 + prefix};
  }
  IPAddress a;
  if (!parseIPv6(addressText, a.bytes.data()) || prefix > 128) return std::nullopt;
  return IPRange{a, prefix};
}

// Compares whole bytes, then the high bits of the last one: a prefix of 108 takes 13 bytes and a
// mask of 0xF0. Both sides are masked, so bits of the base beyond the prefix do not matter. Prefix
// 0 matches every address.
bool inRange(const IPRange& range, const IPAddress& address) {
  int bits = range.prefix;
  for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if ((range.base.bytes[i] & mask) != (address.bytes[i] & mask)) return false;
  }
  return true;
}

bool isLoopback(const IPAddress& address) {
  static const IPRange v4Loopback = *parseIPRange("127.0.0.0/8");
  static const IPAddress v6Loopback = *parseIPAddress("::1");
  return inRange(v4Loopback, address) || address == v6Loopback;
}

}  // namespace tw
