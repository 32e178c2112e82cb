#pragma once

#include <string>
#include <string_view>

#include "rules/failure.h"

namespace tw {

// An http or https address taken apart.
struct Address {
  std::string url;      // the whole address as it is requested: never with a user name or password
  std::string scheme;   // "http" or "https"
  std::string host;     // lower case; an IPv6 literal without brackets
  int port = 0;         // as written, else the scheme's default
  std::string referer;  // the address as a Referer value: no user information, no fragment
};

// Reads an absolute http or https address.
Outcome<Address> parseAddress(std::string_view url);

// Resolves a "Location" value against the address that received it. Only
// http and https addresses with a host come back: any other scheme (file:
// above all) is refused with a reason, as is text that does not read as an
// address, or holds a "%" that does not begin a percent-escape. A user name and password in the value are dropped: nothing is
// ever sent to authorize the program with another server.
Outcome<Address> resolveLocation(const Address& base, std::string_view location);

}  // namespace tw
