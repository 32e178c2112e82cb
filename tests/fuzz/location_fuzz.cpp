// "Location" values and the redirect rules: an address that comes back is
// an http or https address that reads back the same (but for the form of a
// number host), its Referer form holds no credentials or fragment; the key goes
// only over https to the first host or below it; and the request after a
// redirect has the method, body and headers its status code calls for.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "rules/location.h"
#include "rules/redirect.h"
#include "util/ipaddr.h"

namespace {

constexpr std::array<std::string_view, 5> kBases = {
    "https://api.tarnwick.com/v1/logs", "https://api.tarnwick.com:8443/check/plain?x=1#top",
    "http://other.test/a/b/c?q",        "https://[::1]:9443/dir/",
    "https://127.0.0.1/v1/user/plan",
};
constexpr std::array<int, 5> kRedirects = {301, 302, 303, 307, 308};

bool sameAddress(const tw::Address& a, const tw::Address& b) {
  return a.url == b.url && a.scheme == b.scheme && a.host == b.host && a.port == b.port && a.referer == b.referer;
}

// The part between "scheme://" and the path, query or fragment.
std::string_view authority(std::string_view url) {
  const std::size_t start = url.find("://");
  if (start == std::string_view::npos) return {};
  url.remove_prefix(start + 3);
  return url.substr(0, url.find_first_of("/?#"));
}

const std::string* header(const tw::HttpRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::optional<tw::Address> address(const tw::Outcome<tw::Address>& outcome) {
  if (const auto* a = std::get_if<tw::Address>(&outcome)) return *a;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // First byte: the address that received the Location; second: the status
  // code of the redirect; the rest: the Location value.
  if (size < 2) return 0;
  const auto base = address(tw::parseAddress(kBases[data[0] % kBases.size()]));
  FUZZ_CHECK(base, "the base addresses read");
  const int code = kRedirects[data[1] % kRedirects.size()];
  const std::string_view location(reinterpret_cast<const char*>(data + 2), size - 2);

  const tw::Outcome<tw::Address> resolved = tw::resolveLocation(*base, location);
  if (const auto* failure = std::get_if<tw::Failure>(&resolved)) {
    FUZZ_CHECK(!failure->cause.empty(), "a refusal says why");
    return 0;
  }
  const tw::Address& next = std::get<tw::Address>(resolved);
  FUZZ_CHECK(authority(next.url).find('@') == std::string_view::npos, "no credentials in the address requested");
  FUZZ_CHECK(next.scheme == "http" || next.scheme == "https", "only http and https are followed");
  FUZZ_CHECK(next.url.starts_with(next.scheme + "://"), "the address starts with its scheme");
  FUZZ_CHECK(!next.host.empty() && next.port >= 0 && next.port <= 65535, "a host and a port");
  for (char c : next.host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "the host is lower case");
  FUZZ_CHECK(next.referer.find('#') == std::string::npos, "no fragment in the Referer");
  FUZZ_CHECK(authority(next.referer).find('@') == std::string_view::npos, "no credentials in the Referer");

  // Read again, the address is the same, but for libcurl writing a host that
  // is a number ("10", "0x7f.1") as a dotted address then; after that reading
  // changes nothing.
  const auto again = address(tw::parseAddress(next.url));
  FUZZ_CHECK(again && again->scheme == next.scheme && again->port == next.port, "the resolved address reads back");
  FUZZ_CHECK(again->host == next.host || tw::parseIPAddress(again->host), "only a number host is written anew");
  const auto settled = address(tw::parseAddress(again->url));
  FUZZ_CHECK(settled && sameAddress(*settled, *again), "a read address is settled");
  const auto absolute = address(tw::resolveLocation(*base, next.url));
  FUZZ_CHECK(absolute && sameAddress(*absolute, *again), "an absolute Location is read alike");

  // The key: only over https, only to the first host or below it.
  const tw::Address& first = *base;
  const bool key = tw::keyAllowed(first, next);
  if (key) {
    FUZZ_CHECK(next.scheme == "https", "the key goes over https only");
    // (An address may be written another way and still be the same one.)
    const bool name = next.host.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos &&
                      next.host.find(':') == std::string::npos;
    if (name) {
      FUZZ_CHECK(next.host == first.host || next.host.ends_with("." + first.host), "the key goes to the first host");
    }
  }
  if (next.scheme == "https" && next.host == first.host) FUZZ_CHECK(key, "the key goes to the first host again");

  tw::HttpRequest request{"POST", first.url, {}, true, "{\"password\":\"pw\"}"};
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"X-Api-Key", "k"}};
  const tw::Outcome<tw::HttpRequest> following = tw::redirectedRequest(request, first, request, first, code, next);
  if (const auto* failure = std::get_if<tw::Failure>(&following)) {
    FUZZ_CHECK((code == 307 || code == 308) && !key, "only a body bound where the key may not go is refused");
    FUZZ_CHECK(failure->address == next.url, "the refusal names the address it would have gone to");
    return 0;
  }
  const tw::HttpRequest& redirected = std::get<tw::HttpRequest>(following);
  FUZZ_CHECK(redirected.address == next.url, "the request goes to the resolved address");
  if (code == 307 || code == 308) {
    FUZZ_CHECK(redirected.method == "POST" && redirected.hasBody && redirected.body == request.body,
               "307 and 308 keep method and body");
  } else {
    FUZZ_CHECK(redirected.method == "GET" && !redirected.hasBody && redirected.body.empty(),
               "301, 302 and 303 turn into a GET without body");
  }
  FUZZ_CHECK((header(redirected, "X-Api-Key") != nullptr) == key, "the key header follows the key rule");
  const std::string* referer = header(redirected, "Referer");
  if (first.scheme == "https" && next.scheme == "http") {
    FUZZ_CHECK(referer == nullptr, "no Referer from https to http");
  } else {
    FUZZ_CHECK(referer != nullptr && *referer == first.referer, "the Referer names the previous address");
  }
  return 0;
}
