/*
 * Builds the request that follows a redirect and decides what it may carry. redirectedRequest asks
 * keyAllowed once and uses the answer for both the body and the key header, then adds the Referer
 * that refererFor grants. Nothing here sends anything or keeps state between hops.
 */
#include "rules/redirect.h"

#include "util/ipaddr.h"
#include "util/text.h"

namespace tw {

namespace {

bool sameOrSubdomain(const std::string& first, const std::string& next) {
  const auto firstIP = parseIPAddress(first);
  if (firstIP || parseIPAddress(next)) {
    const auto nextIP = parseIPAddress(next);
    return firstIP && nextIP && *firstIP == *nextIP;
  }
  // The character before the suffix must be a dot: for "example.com", "api.example.com" has one at
  // index 15 - 11 - 1 = 3 and matches, while "badexample.com" has 'd' at index 2 and does not.
  return next == first ||
         (next.size() > first.size() && next.ends_with(first) && next[next.size() - first.size() - 1] == '.');
}

}  // namespace

std::string tooManyRedirects() { return fillTemplate("stopped after %d redirects", {std::to_string(kMaxRequests)}); }

bool followsRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

bool keyAllowed(const Address& first, const Address& next) {
  return next.scheme == "https" && sameOrSubdomain(first.host, next.host);
}

std::optional<std::string> refererFor(const Address& previous, const Address& next) {
  if (previous.scheme == "https" && next.scheme == "http") return std::nullopt;
  return previous.referer;
}

Outcome<HttpRequest> redirectedRequest(const HttpRequest& first, const Address& firstAddress,
                                       const HttpRequest& previous, const Address& previousAddress, int code,
                                       const Address& next) {
  const bool withKey = keyAllowed(firstAddress, next);
  HttpRequest request;
  request.address = next.url;
  if (code == 307 || code == 308) {
    if (previous.hasBody && !withKey) {
      return Failure{"redirect would resend the check input to an address outside the service", next.url};
    }
    request.method = previous.method;
    request.hasBody = previous.hasBody;
    request.body = previous.body;
  } else {
    request.method = "GET";
  }
  // Copying from first rather than previous keeps an earlier hop's Referer out, and lets a key
  // withheld on one hop return on a later one that keyAllowed accepts.
  for (const auto& header : first.headers) {
    if (equalsIgnoreCaseASCII(header.first, kKeyHeader) && !withKey) continue;
    request.headers.push_back(header);
  }
  if (auto referer = refererFor(previousAddress, next)) request.headers.emplace_back("Referer", std::move(*referer));
  return request;
}

}  // namespace tw
