#include "rules/location.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <new>
#include <optional>

#include "util/text.h"

namespace tw {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> getPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

std::string reasonFor(CURLUcode code) {
  switch (code) {
    case CURLUE_BAD_PORT_NUMBER: return "invalid port";
    case CURLUE_NO_HOST: return "missing host";
    case CURLUE_BAD_HOSTNAME:
    case CURLUE_BAD_IPV6: return "invalid host";
    case CURLUE_BAD_SCHEME:
    case CURLUE_NO_SCHEME: return "invalid scheme";
    case CURLUE_BAD_LOGIN:
    case CURLUE_BAD_USER:
    case CURLUE_BAD_PASSWORD: return "invalid user information";
    case CURLUE_OUT_OF_MEMORY: throw std::bad_alloc();
    default: return "malformed address";
  }
}

Failure refused(std::string reason) { return {std::move(reason), {}}; }

// Whether a reference names an http or https address without a host in it:
// "https:///p", "//:8443/p", "https:/p". libcurl's parser would read the
// first as the host "p".
bool lacksHost(std::string_view ref) {
  std::size_t i = 0;
  bool web = false;  // an http or https scheme is written out
  if (const std::size_t n = schemeLength(ref); n > 0) {
    const std::string s = lowerASCII(ref.substr(0, n));
    web = s == "http" || s == "https";
    i = n + 1;
    if (!web) return false;  // refused by its scheme elsewhere
  }
  if (ref.substr(i, 2) != "//") return web;
  std::string_view authority = ref.substr(i + 2);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.starts_with('[')) return authority.size() < 3 || authority[1] == ']';
  return authority.substr(0, authority.find(':')).empty();
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether a "%" in the text is not followed by two hex digits (RFC 3986
// section 2.1), in whichever part it stands. libcurl's parser passes such a
// "%" on, and then the host looked up, the path requested or the user name
// would be something the text does not say.
bool hasInvalidPercentEscape(std::string_view ref) {
  for (std::size_t i = ref.find('%'); i != std::string_view::npos; i = ref.find('%', i + 1)) {
    if (i + 2 >= ref.size() || !isHexDigit(ref[i + 1]) || !isHexDigit(ref[i + 2])) return true;
  }
  return false;
}

// Refuses what libcurl's parser would read as something else than written.
std::optional<Failure> checkReference(std::string_view ref) {
  if (ref.find('\0') != std::string_view::npos) return refused("malformed address");
  if (hasInvalidPercentEscape(ref)) return refused("invalid percent-escape");
  if (lacksHost(ref)) return refused("missing host");
  return std::nullopt;
}

// Takes apart the address u holds, refusing every scheme but http and https.
Outcome<Address> takeApart(CURLU* u) {
  auto scheme = getPart(u, CURLUPART_SCHEME);
  if (!scheme) return refused("invalid scheme");
  *scheme = lowerASCII(*scheme);
  if (*scheme != "http" && *scheme != "https") return refused(fillTemplate("unsupported scheme %q", {*scheme}));
  auto host = getPart(u, CURLUPART_HOST);
  if (!host || host->empty()) return refused("missing host");
  // libcurl decodes percent-escapes in the host and refuses the control
  // characters below 0x20 they give, but lets "%7f" through: a host name
  // with DEL in it would be looked up, and the address would not read back.
  if (host->find('\x7f') != std::string::npos) return refused("invalid host");
  auto port = getPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return refused("malformed address");
  // Credentials are no part of the address requested (nor of a Referer).
  curl_url_set(u, CURLUPART_USER, nullptr, 0);
  curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
  auto url = getPart(u, CURLUPART_URL);
  if (!url) return refused("malformed address");

  Address a;
  a.url = std::move(*url);
  a.scheme = std::move(*scheme);
  a.host = lowerASCII(*host);
  if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
  const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), a.port);
  if (ec != std::errc() || end != port->data() + port->size()) return refused("invalid port");

  // The Referer form: the same address without its fragment.
  curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
  auto referer = getPart(u, CURLUPART_URL);
  if (!referer) return refused("malformed address");
  a.referer = std::move(*referer);
  return a;
}

// Unknown schemes are read too, so that they are refused by name.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

Outcome<Address> parseAddress(std::string_view url) {
  UrlPtr u(curl_url());
  if (!u) throw std::bad_alloc();
  if (auto failure = checkReference(url)) return std::move(*failure);
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), kParseFlags);
  if (rc != CURLUE_OK) return refused(reasonFor(rc));
  return takeApart(u.get());
}

Outcome<Address> resolveLocation(const Address& base, std::string_view location) {
  UrlPtr u(curl_url());
  if (!u) throw std::bad_alloc();
  if (auto failure = checkReference(location)) return std::move(*failure);
  if (curl_url_set(u.get(), CURLUPART_URL, base.url.c_str(), kParseFlags) != CURLUE_OK) {
    return refused("malformed address");
  }
  // Setting a relative reference on a handle that holds an address resolves
  // it against that address.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), kParseFlags);
  if (rc != CURLUE_OK) return refused(reasonFor(rc));
  return takeApart(u.get());
}

}  // namespace tw
