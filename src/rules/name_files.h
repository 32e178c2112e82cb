#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// One address /etc/hosts gives a name: AF_INET (the first 4 bytes) or
// AF_INET6.
struct HostsAddress {
  int family = 0;
  std::array<unsigned char, 16> bytes{};
  bool operator==(const HostsAddress&) const = default;
};

// The addresses the hosts file read from `file` gives `name`, as glibc's
// files backend gives them to getaddrinfo for `family` (AF_UNSPEC, AF_INET or
// AF_INET6): only lines whose canonical name or an alias is `name` (compared
// without regard to ASCII case), text after '#' ignored, lines whose address
// does not parse skipped. For AF_INET an IPv4-mapped address gives its IPv4
// address and ::1 gives 127.0.0.1; for AF_INET6 IPv4 lines are skipped.
// Without `multi` the first such line is the answer and reading stops there;
// with it (host.conf's "multi on") every such line adds its address, in file
// order. Reads line by line: the file is never held in memory.
std::vector<HostsAddress> hostsAddresses(std::FILE* file, std::string_view name, int family, bool multi);

// Whether host.conf text read from `file` turns "multi" on (its last "multi"
// line decides; glibc's default is off).
bool hostsMulti(std::FILE* file);

// The order of the "hosts" line of nsswitch.conf read from `file`: 'f' for
// "files", 'b' for "dns", other services and actions skipped; "fb" when the
// file has no such line (as c-ares takes it).
std::string nsswitchHosts(std::FILE* file);

// What resolv.conf says of the search, as glibc reads it: the words of its
// last "search" or "domain" line, however long (nothing when it has
// neither), and the last "ndots:" of its "options" lines (1 without one, at
// most 15). Lines that begin with '#' or ';' are comments.
struct ResolvSearch {
  std::optional<std::vector<std::string>> domains;
  int ndots = 1;
};
ResolvSearch resolvSearch(std::FILE* file);

// One name a DNS look-up asks; `fromList` when made from a search domain.
struct SearchName {
  std::string name;
  bool fromList = false;
  bool operator==(const SearchName&) const = default;
};

// The names glibc's resolver asks for `name`, in order: a name that ends
// with a dot as it is, alone; one with at least `ndots` dots as it is, then
// with each search domain; one with fewer, with each domain, then as it is.
std::vector<SearchName> searchNames(std::string_view name, int ndots, const std::vector<std::string>& domains);

}  // namespace tw
