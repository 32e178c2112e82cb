/*
 * Reads addresses with libcurl's URL parser and turns them into an Address. Both entry points fill
 * a CURLU handle, one from the text alone, the other from the base address and then the reference
 * set over it. Either way takeApart checks the scheme and copies the parts out, so a redirect
 * target meets the same rules as a first address. A failure comes back as an empty address with a
 * reason.
 */
#include "client/location.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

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

// libcurl allocates the text it hands out; owned frees it even if making the copy throws. An
// absent part and a failed call both give nullopt, so callers can't tell them apart.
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
    case CURLUE_OUT_OF_MEMORY: return "out of memory";
    default: return "malformed address";
  }
}

// Takes apart the address u holds, refusing every scheme but http and https.
ResolvedLocation takeApart(CURLU* u) {
  auto scheme = getPart(u, CURLUPART_SCHEME);
  if (!scheme) return {std::nullopt, "invalid scheme"};
  *scheme = lowerASCII(*scheme);
  if (*scheme != "http" && *scheme != "https") return {std::nullopt, fillTemplate("unsupported scheme %q", {*scheme})};
  auto host = getPart(u, CURLUPART_HOST);
  if (!host || host->empty()) return {std::nullopt, "missing host"};
  // With this flag an https address that names no port yields 443; without it there would be no
  // port and the address would be refused below. The whole address is read without the flag, so
  // the default isn't written into it.
  auto port = getPart(u, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto url = getPart(u, CURLUPART_URL);
  if (!port || !url) return {std::nullopt, "malformed address"};

  Address a;
  a.url = std::move(*url);
  a.scheme = std::move(*scheme);
  a.host = lowerASCII(*host);
  // libcurl gives an IPv6 host in its brackets: "[::1]" becomes "::1".
  if (a.host.size() >= 2 && a.host.front() == '[' && a.host.back() == ']') a.host = a.host.substr(1, a.host.size() - 2);
  const auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), a.port);
  if (ec != std::errc() || end != port->data() + port->size()) return {std::nullopt, "invalid port"};

  // The Referer form: the same address without credentials or fragment.
  UrlPtr copy(curl_url_dup(u));
  if (!copy) return {std::nullopt, "out of memory"};
  curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(copy.get(), CURLUPART_FRAGMENT, nullptr, 0);
  auto referer = getPart(copy.get(), CURLUPART_URL);
  if (!referer) return {std::nullopt, "malformed address"};
  a.referer = std::move(*referer);
  return {std::move(a), {}};
}

// Unknown schemes are read too, so that they are refused by name.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

}  // namespace

ResolvedLocation parseAddress(std::string_view url) {
  UrlPtr u(curl_url());
  if (!u) return {std::nullopt, "out of memory"};
  // c_str() is read up to the first NUL, so without this check the text after one would be dropped
  // silently and a shorter address accepted.
  if (url.find('\0') != std::string_view::npos) return {std::nullopt, "malformed address"};
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), kParseFlags);
  if (rc != CURLUE_OK) return {std::nullopt, reasonFor(rc)};
  return takeApart(u.get());
}

ResolvedLocation resolveLocation(const Address& base, std::string_view location) {
  UrlPtr u(curl_url());
  if (!u) return {std::nullopt, "out of memory"};
  if (location.find('\0') != std::string_view::npos) return {std::nullopt, "malformed address"};
  if (curl_url_set(u.get(), CURLUPART_URL, base.url.c_str(), kParseFlags) != CURLUE_OK) {
    return {std::nullopt, "malformed address"};
  }
  // Setting a relative reference on a handle that holds an address resolves
  // it against that address.
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), kParseFlags);
  if (rc != CURLUE_OK) return {std::nullopt, reasonFor(rc)};
  return takeApart(u.get());
}

}  // namespace tw
