#pragma once

#include <optional>
#include <string>

#include "rules/failure.h"
#include "rules/location.h"
#include "rules/message.h"

namespace tw {

// At most this many requests go out for one operation, redirects included.
constexpr int kMaxRequests = 10;

// The cause when the last request allowed was answered by a redirect too:
// "stopped after <kMaxRequests> redirects".
std::string tooManyRedirects();

// 301, 302, 303, 307 and 308 are followed when they carry a "Location".
bool followsRedirect(int code);

// The key goes only over https, and only to the first request's host or a
// subdomain of it (an IP literal matches only itself); ports do not count.
bool keyAllowed(const Address& first, const Address& next);

// The Referer for a request to next made because previous was redirected:
// previous's address, except from https to http, where there is none.
std::optional<std::string> refererFor(const Address& previous, const Address& next);

// The request that follows a redirect of previous (made to previousAddress)
// with status code to next. 301, 302 and 303 turn it into a GET without a
// body; 307 and 308 keep method and body, and a body (the check input) goes
// only where the key may go: elsewhere the redirect is a failure, before
// anything is sent there. It carries the headers of the first request, less
// the key where keyAllowed says no, plus the Referer.
Outcome<HttpRequest> redirectedRequest(const HttpRequest& first, const Address& firstAddress,
                                       const HttpRequest& previous, const Address& previousAddress, int code,
                                       const Address& next);

}  // namespace tw
