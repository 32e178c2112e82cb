#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "rules/failure.h"

namespace tw {

// One proxy variable's value and the name it was read from.
struct ProxyVariable {
  std::string name;
  std::string value;  // empty: unset or empty
};

// The proxy variables, read once per run.
struct ProxySettings {
  ProxyVariable httpsProxy;       // HTTPS_PROXY, else https_proxy
  ProxyVariable httpProxy;        // HTTP_PROXY, else http_proxy
  std::string noProxy;            // NO_PROXY, else no_proxy
  bool requestMethodSet = false;  // REQUEST_METHOD is non-empty
};

// Reads the settings through lookup (getenv, or a table in tests). In each
// pair the upper-case name wins unless it is unset or empty.
ProxySettings readProxySettings(const std::function<const char*(const char*)>& lookup);

struct ProxyAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
  int port = 0;        // as given, else the scheme's default (0 when it has none)
  bool hasCredentials = false;
  std::string user;  // percent-decoded
  std::string password;
};

// Reads a proxy value: its scheme, user information, host and port; a path,
// query or fragment after them means nothing. One that names no scheme is
// read with "http://" in front, so "host:port" names an http proxy. Nothing
// comes back for a value that cannot be read.
std::optional<ProxyAddress> parseProxyValue(std::string_view value);

// "scheme://host:port" with the port always written out and an IPv6 host in
// brackets; credentials are never part of it.
std::string proxyURL(const ProxyAddress& proxy);

// Whether the no-proxy list exempts host (lower case, IPv6 with or without
// brackets) on port.
bool noProxyMatches(std::string_view list, std::string_view host, int port);

// The proxy for one request (none: connect directly), or why nothing may be
// sent at all: the proxy setting that applies cannot be read (someone who set
// a proxy must never be bypassed), has a scheme the program does not speak,
// or is the http one under REQUEST_METHOD.
using ProxyChoice = Outcome<std::optional<ProxyAddress>>;

// The proxy for one request to scheme://host:port.
ProxyChoice chooseProxy(const ProxySettings& settings, std::string_view scheme, std::string_view host, int port);

}  // namespace tw
