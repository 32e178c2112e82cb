#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tw {

// An http or https address taken apart.
struct Address {
  std::string url;      // the whole address, as it is requested
  std::string scheme;   // "http" or "https"
  std::string host;     // lower case; an IPv6 literal without brackets
  int port = 0;         // as written, else the scheme's default
  std::string referer;  // the address as a Referer value: no user information, no fragment
};

struct ResolvedLocation {
  std::optional<Address> address;
  std::string reason;  // why there is none
};

// Reads an absolute http or https address.
ResolvedLocation parseAddress(std::string_view url);

// Resolves a "Location" value against the address that received it. Only
// http and https addresses come back: any other scheme (file: above all) is
// refused with a reason, as is text that does not read as an address.
ResolvedLocation resolveLocation(const Address& base, std::string_view location);

}  // namespace tw
