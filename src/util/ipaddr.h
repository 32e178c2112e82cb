#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace tw {

// An IP address as 16 bytes. IPv4 addresses are held in their IPv4-mapped
// IPv6 form (::ffff:a.b.c.d), so one range test serves both families.
struct IPAddress {
  std::array<unsigned char, 16> bytes{};
  bool operator==(const IPAddress&) const = default;
};

// An address range in address/prefix notation; the prefix counts bits of the
// 16-byte form (an IPv4 prefix n is kept as 96 + n).
struct IPRange {
  IPAddress base;
  int prefix = 0;
};

// Reads an IP literal: IPv4 as four decimal parts without leading zeros, or
// IPv6 text (with "::" and a trailing IPv4 part allowed), no brackets, no zone.
std::optional<IPAddress> parseIPAddress(std::string_view text);

// Reads "address/prefix" for either family.
std::optional<IPRange> parseIPRange(std::string_view text);

bool inRange(const IPRange& range, const IPAddress& address);

// 127.0.0.0/8 and ::1.
bool isLoopback(const IPAddress& address);

}  // namespace tw
