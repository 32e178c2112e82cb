// The no-proxy list and the proxy value: the list means what its entries mean
// one by one, whatever their case or the blanks around them; a host name
// entry covers the host, its port and its subdomains; an address range covers
// exactly the addresses that share its prefix; a proxy value read once reads
// the same again from its written form; and no proxy is ever chosen for a
// host the list exempts or for the machine itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "rules/proxy.h"
#include "util/ipaddr.h"
#include "util/text.h"

namespace {

std::vector<std::string_view> splitAt(std::string_view s, char sep, std::size_t most) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < most) {
    const std::size_t at = s.find(sep);
    if (at == std::string_view::npos) break;
    parts.push_back(s.substr(0, at));
    s.remove_prefix(at + 1);
  }
  parts.push_back(s);
  return parts;
}

std::string upperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

// A host name made of the input's bytes: letters, digits, dots and hyphens,
// at least one letter (so never an address), not starting with a dot.
std::string hostName(std::string_view bytes) {
  constexpr std::string_view kChars = "abcdefghijklmnopqrstuvwxyz0123456789.-";
  std::string name = "h";
  for (unsigned char b : bytes.substr(0, 40)) name += kChars[b % kChars.size()];
  return name;
}

std::string ipv4Text(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string ipv6Text(const std::uint8_t* b) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int group = 0; group < 8; ++group) {
    if (group != 0) out += ':';
    for (int k = 0; k < 4; ++k) out += kHex[(b[group * 2 + k / 2] >> (k % 2 == 0 ? 4 : 0)) & 0xF];
  }
  return out;
}

bool samePrefix(const std::uint8_t* a, const std::uint8_t* b, int bits) {
  for (int i = 0; i < bits; ++i) {
    const int shift = 7 - i % 8;
    if (((a[i / 8] >> shift) & 1) != ((b[i / 8] >> shift) & 1)) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The list, a host, a port and a proxy value, separated by NUL bytes.
  const std::vector<std::string_view> parts =
      splitAt(std::string_view(reinterpret_cast<const char*>(data), size), '\0', 4);
  const std::string_view list = parts[0];
  const std::string_view host = parts.size() > 1 ? parts[1] : "api.tarnwick.com";
  int port = 443;
  if (parts.size() > 2) {
    port = 0;
    for (unsigned char c : parts[2].substr(0, 5)) port = port * 10 + c % 10;
    port %= 65536;
  }
  const std::string_view proxyValue = parts.size() > 3 ? parts[3] : "";

  const bool matches = tw::noProxyMatches(list, host, port);
  bool anyEntry = false;
  std::string spaced;
  for (std::string_view entry : splitAt(list, ',', SIZE_MAX)) {
    anyEntry = anyEntry || tw::noProxyMatches(entry, host, port);
    spaced += (spaced.empty() ? " " : ", \t") + std::string(entry) + "\t ";
  }
  FUZZ_CHECK(matches == anyEntry, "a list matches when one of its entries does");
  FUZZ_CHECK(tw::noProxyMatches(upperASCII(list), host, port) == matches, "entries ignore letter case");
  FUZZ_CHECK(tw::noProxyMatches(spaced, host, port) == matches, "blanks around entries do not count");
  FUZZ_CHECK(tw::noProxyMatches(std::string(list) + ",*", host, port), "a star matches every host");
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) {
    FUZZ_CHECK(tw::noProxyMatches(list, "[" + std::string(host) + "]", port) == matches, "IPv6 brackets");
  }

  // Host names: the name, the name with this port, not with another, and
  // subdomains, with or without a leading dot or "*.".
  const std::string name = hostName(list);
  const std::string sub = "x." + name;
  const int other = port == 65535 ? 1 : port + 1;
  FUZZ_CHECK(tw::noProxyMatches(name, name, port), "a name matches itself");
  FUZZ_CHECK(tw::noProxyMatches(name, sub, port), "a name matches its subdomains");
  if (port > 0) {
    FUZZ_CHECK(tw::noProxyMatches(name + ":" + std::to_string(port), name, port), "a name with the port");
    FUZZ_CHECK(!tw::noProxyMatches(name + ":" + std::to_string(other), name, port), "a name with another port");
  }
  FUZZ_CHECK(!tw::noProxyMatches("." + name, name, port) && tw::noProxyMatches("." + name, sub, port),
             "a leading dot: subdomains only");
  FUZZ_CHECK(!tw::noProxyMatches("*." + name, name, port) && tw::noProxyMatches("*." + name, sub, port),
             "a leading star and dot: subdomains only");
  FUZZ_CHECK(!tw::noProxyMatches(name, "x" + name, port), "no match on a mere suffix");

  // Address ranges against a bit-by-bit comparison, for both families.
  if (size >= 33) {
    const std::uint8_t* a = data + size - 33;
    const std::uint8_t* b = data + size - 17;
    const int bits4 = data[size - 1] % 33;
    const int bits6 = data[size - 1] % 129;
    FUZZ_CHECK(
        tw::noProxyMatches(ipv4Text(a) + "/" + std::to_string(bits4), ipv4Text(b), port) == samePrefix(a, b, bits4),
        "an IPv4 range covers the addresses with its prefix");
    FUZZ_CHECK(
        tw::noProxyMatches(ipv6Text(a) + "/" + std::to_string(bits6), ipv6Text(b), port) == samePrefix(a, b, bits6),
        "an IPv6 range covers the addresses with its prefix");
    FUZZ_CHECK(tw::noProxyMatches(ipv4Text(a), ipv4Text(a), port) && tw::noProxyMatches(ipv6Text(b), ipv6Text(b), port),
               "an address matches itself");
    FUZZ_CHECK(!tw::noProxyMatches(name, ipv4Text(a), port), "a name never matches an address");
  }

  // A proxy value, once read, reads the same from its written form (for the
  // schemes the program uses, all of which have a default port).
  if (const auto proxy = tw::parseProxyValue(proxyValue); proxy && proxy->port != 0) {
    const std::string url = tw::proxyURL(*proxy);
    const auto again = tw::parseProxyValue(url);
    FUZZ_CHECK(again && again->scheme == proxy->scheme && again->host == proxy->host && again->port == proxy->port,
               "the written proxy address reads back the same");
    FUZZ_CHECK(!again->hasCredentials, "the written proxy address holds no credentials");
  }

  tw::ProxySettings settings;
  settings.httpsProxy = settings.httpProxy = {"HTTPS_PROXY", std::string(proxyValue)};
  settings.noProxy = std::string(list);
  for (const char* scheme : {"https", "http"}) {
    const auto direct = [](const tw::ProxyChoice& choice) {
      const auto* proxy = std::get_if<std::optional<tw::ProxyAddress>>(&choice);
      return proxy != nullptr && !*proxy;
    };
    if (matches) FUZZ_CHECK(direct(tw::chooseProxy(settings, scheme, host, port)), "an exempt host goes direct");
    for (std::string_view self : {"localhost", "127.0.0.1", "127.200.0.9", "::1", "[::1]"}) {
      FUZZ_CHECK(direct(tw::chooseProxy(settings, scheme, self, port)), "the machine itself goes direct");
    }
    // A value that applies and cannot be read is never a direct connection.
    if (!matches && !proxyValue.empty() && !tw::parseProxyValue(proxyValue)) {
      std::string h = tw::lowerASCII(host);
      if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
      const auto ip = tw::parseIPAddress(h);
      const bool machine = h == "localhost" || (ip && tw::isLoopback(*ip));
      FUZZ_CHECK(machine || std::holds_alternative<tw::Failure>(tw::chooseProxy(settings, scheme, host, port)),
                 "an unreadable setting that applies fails");
    }
  }
  return 0;
}
