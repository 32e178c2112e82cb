/*
 * Reads the system's name look-up files from open streams and works out which names a search asks
 * for. The readers share one line loop and one word splitter; each gathers its result in locals
 * that its per-line function captures, and that function's return value says whether to read on.
 * Streams are read from where they stand, and are neither rewound nor closed. The ndots and
 * domains read from resolv.conf are what the name list is built from, once the caller has settled
 * on a list for a file that gives none.
 */
#include "rules/name_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace tw {
namespace {

// The line break belongs here because getline leaves it on the line: without it the last word of
// "hosts: dns" would be "dns\n" and match nothing.
constexpr std::string_view kBlanks = " \t\r\f\v\n";

// The next blank-separated word of `line` from `at`, empty at the end.
std::string_view nextWord(std::string_view line, size_t& at) {
  // `at` moves just past the word returned, so repeated calls walk the line: "  a b" from 0 gives
  // "a" and leaves `at` at 3. The word is a view into the line and lives no longer than it.
  size_t start = line.find_first_not_of(kBlanks, at);
  if (start == std::string_view::npos) {
    at = line.size();
    return {};
  }
  size_t end = line.find_first_of(kBlanks, start);
  if (end == std::string_view::npos) end = line.size();
  at = end;
  return line.substr(start, end - start);
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The address a line's first word gives for `family`, as glibc's parser of
// the hosts file reads it.
std::optional<HostsAddress> parseAddress(std::string_view word, int family) {
  // inet_pton needs a terminated string, which a view into the line is not.
  std::string text(word);
  HostsAddress address;
  in_addr v4{};
  if (family != AF_INET6 && inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    address.family = AF_INET;
    std::memcpy(address.bytes.data(), &v4, sizeof v4);
    return address;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return std::nullopt;
  if (family != AF_INET) {
    address.family = AF_INET6;
    std::memcpy(address.bytes.data(), &v6, sizeof v6);
    return address;
  }
  address.family = AF_INET;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(address.bytes.data(), v6.s6_addr + 12, 4);
  } else if (IN6_IS_ADDR_LOOPBACK(&v6)) {
    const in_addr_t loopback = htonl(INADDR_LOOPBACK);
    std::memcpy(address.bytes.data(), &loopback, sizeof loopback);
  } else {
    return std::nullopt;
  }
  return address;
}

// What one line gives `name`: its address when it names it.
std::optional<HostsAddress> lineAddress(std::string_view line, std::string_view name, int family) {
  line = line.substr(0, line.find('#'));
  size_t at = 0;
  std::string_view address = nextWord(line, at);
  if (address.empty()) return std::nullopt;
  for (std::string_view word = nextWord(line, at); !word.empty(); word = nextWord(line, at)) {
    // The address is parsed only once the name has matched, and the first match settles the line
    // even when the address does not parse.
    if (sameName(word, name)) return parseAddress(address, family);
  }
  return std::nullopt;
}

struct LineDeleter {
  void operator()(char* line) const { std::free(line); }
};

// Calls `take` with each line of `file` until it returns false.
template <typename Take>
void eachLine(std::FILE* file, Take take) {
  char* raw = nullptr;
  size_t capacity = 0;
  ssize_t length = 0;
  // getline reuses one buffer and may move it as it grows, so `take` must copy whatever it wants
  // to keep beyond its call.
  while ((length = getline(&raw, &capacity, file)) >= 0) {
    if (!take(std::string_view(raw, static_cast<size_t>(length)))) break;
  }
  std::unique_ptr<char, LineDeleter> owned(raw);
}

}  // namespace

std::vector<HostsAddress> hostsAddresses(std::FILE* file, std::string_view name, int family, bool multi) {
  std::vector<HostsAddress> addresses;
  eachLine(file, [&](std::string_view line) {
    if (auto address = lineAddress(line, name, family)) addresses.push_back(*address);
    // Without `multi` reading stops at the first address, not at the first matching line: a match
    // whose address does not parse leaves the list empty and the search goes on.
    return multi || addresses.empty();
  });
  return addresses;
}

bool hostsMulti(std::FILE* file) {
  bool multi = false;
  eachLine(file, [&](std::string_view line) {
    line = line.substr(0, line.find('#'));
    size_t at = 0;
    if (sameName(nextWord(line, at), "multi")) {
      std::string_view value = nextWord(line, at);
      if (sameName(value, "on")) multi = true;
      if (sameName(value, "off")) multi = false;
    }
    return true;
  });
  return multi;
}

std::string nsswitchHosts(std::FILE* file) {
  // Unset means no "hosts:" line was met and gives "fb"; a line naming neither service gives an
  // empty order instead. A later line replaces an earlier one, and "hosts: dns files" gives "bf".
  std::optional<std::string> order;
  eachLine(file, [&](std::string_view line) {
    line = line.substr(0, line.find('#'));
    size_t at = 0;
    if (nextWord(line, at) != "hosts:") return true;
    std::string steps;
    for (std::string_view word = nextWord(line, at); !word.empty(); word = nextWord(line, at)) {
      if (word == "files") steps.push_back('f');
      if (word == "dns") steps.push_back('b');
    }
    order = std::move(steps);
    return true;
  });
  return order.value_or("fb");
}

ResolvSearch resolvSearch(std::FILE* file) {
  ResolvSearch search;
  eachLine(file, [&](std::string_view line) {
    size_t at = 0;
    std::string_view keyword = nextWord(line, at);
    // nextWord skips leading blanks, so comparing with the start of the line rejects an indented
    // keyword.
    if (line.substr(0, keyword.size()) != keyword || keyword.empty()) return true;  // keywords begin a line
    if (keyword == "options") {
      for (std::string_view word = nextWord(line, at); !word.empty(); word = nextWord(line, at)) {
        if (word.substr(0, 6) != "ndots:") continue;
        int ndots = 0;
        auto [end, error] = std::from_chars(word.data() + 6, word.data() + word.size(), ndots);
        // A missing, negative or overflowing number leaves the earlier value; "ndots:20" is cut to
        // 15, and text after the digits is ignored.
        if (error == std::errc() && ndots >= 0) search.ndots = std::min(ndots, 15);
      }
      return true;
    }
    if (keyword != "search" && keyword != "domain") return true;
    std::vector<std::string> words;
    for (std::string_view word = nextWord(line, at); !word.empty(); word = nextWord(line, at)) {
      words.emplace_back(word);
      if (keyword == "domain") break;
    }
    if (!words.empty()) search.domains = std::move(words);  // an empty line leaves the list as it was
    return true;
  });
  return search;
}

std::vector<SearchName> searchNames(std::string_view name, int ndots, const std::vector<std::string>& domains) {
  std::vector<SearchName> names;
  if (!name.empty() && name.back() == '.') {
    names.push_back({std::string(name), false});
    return names;
  }
  // With ndots 1, "a.b" has enough dots and is asked as it is before "a.b.example"; with ndots 2
  // the order is reversed.
  const auto dots = std::count(name.begin(), name.end(), '.');
  const bool asIsFirst = dots >= ndots;
  if (asIsFirst) names.push_back({std::string(name), false});
  for (const auto& domain : domains) {
    std::string joined(name);
    joined += '.';
    joined += domain;
    names.push_back({std::move(joined), true});
  }
  if (!asIsFirst) names.push_back({std::string(name), false});
  return names;
}

}  // namespace tw
