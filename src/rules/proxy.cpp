/*
 * Decides whether a request goes through a proxy, and through which. The settings are first
 * gathered through a lookup function; each choice then rules out local hosts, picks the variable
 * for the scheme, consults the exception list and only after that parses the value. An unreadable
 * setting is therefore no failure for a host that bypasses the proxy. The result is no proxy, a
 * parsed address or a failure with its reason. Hosts are compared in lower case and without
 * brackets, so both sides must be brought to that form first.
 */
#include "rules/proxy.h"

#include "util/ipaddr.h"
#include "util/text.h"

namespace tw {

namespace {

std::string_view stripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A port of 1..65535 written in decimal; 0 when the text is not one.
int parsePort(std::string_view text) {
  // Five digits hold 65535 and keep the sum far from overflowing an int. "0" yields 0 as well, so
  // port 0 counts as unreadable.
  if (text.empty() || text.size() > 5) return 0;
  int port = 0;
  for (char c : text) {
    if (!isDigit(c)) return 0;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : 0;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" is refused, while "%41" gives 4 * 16 + 1 = 65,
    // the letter A.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexDigitValue(s[i + 1]);
    const int lo = hexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool isHostNameChar(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// The result 0 also marks a scheme that is not supported; chooseProxy relies on this, so a new
// scheme has to be added here.
int defaultPort(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  if (scheme == "socks5" || scheme == "socks5h") return 1080;
  return 0;
}

// scheme "://" [user [":" password] "@"] host [":" [port]] ["/"]
std::optional<ProxyAddress> readProxyURL(std::string_view v) {
  const std::size_t i = schemeLength(v);
  if (i == 0 || v.substr(i, 3) != "://") return std::nullopt;
  ProxyAddress proxy;
  proxy.scheme = lowerASCII(v.substr(0, i));
  std::string_view rest = v.substr(i + 3);
  // Everything from the first '/', '?' or '#' on is dropped, so these characters must be
  // percent-escaped in a user name or password.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

  // The last '@' ends the credentials and the first ':' inside them ends the user name: "a:b:c@h"
  // gives user "a", password "b:c" and host "h". Decoding comes after the split, so an escaped
  // colon stays part of the user name.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    auto user = percentDecode(userinfo.substr(0, colon));
    auto password = percentDecode(colon == std::string_view::npos ? "" : userinfo.substr(colon + 1));
    if (!user || !password) return std::nullopt;
    proxy.hasCredentials = true;
    proxy.user = std::move(*user);
    proxy.password = std::move(*password);
    authority.remove_prefix(at + 1);
  }

  std::string_view host;
  std::string_view portText;
  bool hasPort = false;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    if (!parseIPAddress(host) || host.find(':') == std::string_view::npos) return std::nullopt;
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      hasPort = true;
      portText = after.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      hasPort = true;
      portText = authority.substr(colon + 1);
    }
    // This also turns away an IPv6 address without brackets: "::1" splits at its last colon into
    // host ":" and port "1", and a colon is no host name character.
    for (char c : host) {
      if (!isHostNameChar(c)) return std::nullopt;
    }
  }
  if (host.empty()) return std::nullopt;
  proxy.host = lowerASCII(host);
  // "host:" with nothing after the colon counts as having no port. An unknown scheme without a
  // port keeps port 0 here and is refused by chooseProxy.
  if (hasPort && !portText.empty()) {
    proxy.port = parsePort(portText);
    if (proxy.port == 0) return std::nullopt;
  } else {
    proxy.port = defaultPort(proxy.scheme);
  }
  return proxy;
}

bool endsWith(std::string_view s, std::string_view suffix) { return s.size() >= suffix.size() && s.ends_with(suffix); }

// One no-proxy entry (already trimmed and lower case) against the host.
bool entryMatches(std::string_view entry, std::string_view host, const std::optional<IPAddress>& hostIP, int port) {
  if (entry == "*") return true;
  // Ranges and bare addresses first: an IPv6 address is full of colons that
  // are no port separator.
  if (auto range = parseIPRange(entry)) return hostIP && inRange(*range, *hostIP);
  // An entry that reads as a range or address is settled here and never compared as a name.
  if (auto ip = parseIPAddress(entry)) return hostIP && *hostIP == *ip;

  std::string_view name = entry;
  int entryPort = 0;
  if (entry.starts_with('[')) {
    const std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return false;
    name = entry.substr(1, close - 1);
    const std::string_view after = entry.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':' || (entryPort = parsePort(after.substr(1))) == 0) return false;
    }
  } else if (const std::size_t colon = entry.rfind(':'); colon != std::string_view::npos) {
    // "example.com:8080" becomes the name "example.com" and port 8080; a port that does not parse
    // makes the entry match nothing.
    entryPort = parsePort(entry.substr(colon + 1));
    if (entryPort == 0) return false;
    name = entry.substr(0, colon);
  }
  // An entry port of 0 means none was written, and the entry then holds for every port.
  if (entryPort != 0 && entryPort != port) return false;
  if (auto range = parseIPRange(name)) return hostIP && inRange(*range, *hostIP);
  if (auto ip = parseIPAddress(name)) return hostIP && *hostIP == *ip;
  if (hostIP) return false;  // a domain never matches an IP literal

  // "*.example.com" turns into ".example.com", which matches "a.example.com" but not "example.com"
  // itself.
  if (name.starts_with("*.")) name.remove_prefix(1);
  if (name.starts_with('.')) return name.size() > 1 && host.size() > name.size() && endsWith(host, name);
  if (name.empty()) return false;
  // A plain name matches itself and its subdomains. The dot test keeps "example.com" from matching
  // "myexample.com": index 13 - 11 - 1 = 1 holds 'y' there, but '.' in "a.example.com".
  return host == name ||
         (host.size() > name.size() && endsWith(host, name) && host[host.size() - name.size() - 1] == '.');
}

}  // namespace

ProxySettings readProxySettings(const std::function<const char*(const char*)>& lookup) {
  // The upper-case name wins unless it is unset or empty. The name kept is the one whose value was
  // used, for chooseProxy's message; when neither has a value it is the upper-case one.
  const auto pick = [&](const char* upper, const char* lower) {
    const char* v = lookup(upper);
    if (v != nullptr && *v != '\0') return ProxyVariable{upper, v};
    v = lookup(lower);
    return ProxyVariable{v != nullptr && *v != '\0' ? lower : upper, v == nullptr ? "" : v};
  };
  ProxySettings s;
  s.httpsProxy = pick("HTTPS_PROXY", "https_proxy");
  s.httpProxy = pick("HTTP_PROXY", "http_proxy");
  s.noProxy = pick("NO_PROXY", "no_proxy").value;
  const char* method = lookup("REQUEST_METHOD");
  s.requestMethodSet = method != nullptr && *method != '\0';
  return s;
}

std::optional<ProxyAddress> parseProxyValue(std::string_view value) {
  if (value.empty()) return std::nullopt;
  if (auto proxy = readProxyURL(value)) return proxy;
  // A value that names its scheme is read as written or not at all: put
  // behind "http://", its scheme would pass for a host.
  if (value.find("://") != std::string_view::npos) return std::nullopt;
  return readProxyURL("http://" + std::string(value));
}

std::string proxyURL(const ProxyAddress& proxy) {
  // The stored host has no brackets, so an IPv6 one gets them back to keep its colons apart from
  // the port. User and password are left out.
  const bool v6 = proxy.host.find(':') != std::string::npos;
  return proxy.scheme + "://" + (v6 ? "[" + proxy.host + "]" : proxy.host) + ":" + std::to_string(proxy.port);
}

bool noProxyMatches(std::string_view list, std::string_view host, int port) {
  const std::string h = lowerASCII(stripBrackets(host));
  const std::optional<IPAddress> hostIP = parseIPAddress(h);
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string entry = lowerASCII(trimBlanks(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // Empty entries, as in "a,,b", are skipped, and the first match ends the search.
    if (!entry.empty() && entryMatches(entry, h, hostIP, port)) return true;
  }
  return false;
}

ProxyChoice chooseProxy(const ProxySettings& settings, std::string_view scheme, std::string_view host, int port) {
  const std::string h = lowerASCII(stripBrackets(host));
  // Local hosts go direct whatever the settings say, even when the proxy variable could not be
  // read.
  if (h == "localhost") return std::nullopt;
  if (auto ip = parseIPAddress(h); ip && isLoopback(*ip)) return std::nullopt;
  const ProxyVariable& variable = scheme == "https" ? settings.httpsProxy : settings.httpProxy;
  if (variable.value.empty() || noProxyMatches(settings.noProxy, h, port)) return std::nullopt;
  auto proxy = parseProxyValue(variable.value);
  // The value may carry a password: the message names the variable only.
  if (!proxy) return Failure{fillTemplate("the proxy setting %s cannot be read as an address", {variable.name}), {}};
  // Under a web server's gateway interface HTTP_PROXY may come from the
  // client's "Proxy:" request header, so the http proxy is not trusted there.
  if (scheme == "http" && settings.requestMethodSet) {
    return Failure{"refusing the http proxy setting because REQUEST_METHOD is set", {}};
  }
  if (defaultPort(proxy->scheme) == 0) {
    return Failure{fillTemplate("unsupported proxy scheme %q", {proxy->scheme}), {}};
  }
  return proxy;
}

}  // namespace tw
