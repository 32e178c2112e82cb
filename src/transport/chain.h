#pragma once

#include <variant>

#include "transport/display.h"
#include "transport/hop.h"

namespace tw {

// Header lines, request line and Host together may not exceed this: nothing
// larger can be sent over HTTP/2 (nghttp2's limit on a header block), and no
// server takes it over HTTP/1.1.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
// A request head counts as the method, the address, the host, each header
// set here with 4 bytes for ": " and CRLF, and this much for the rest: the
// request line's (or HTTP/2's pseudo-headers'), Host and the client's own few.
constexpr std::size_t kClientHeadBytes = 256;

// What the run's environment fixes for all its requests.
struct ExchangeSettings {
  ProxySettings proxies;
  Outcome<TrustStore> trust;
  Clock::time_point deadline;
};

// The outcome of the whole exchange: the reply that ended the chain was shown
// (whole or cut short), or the failure that left none, with the address it
// befell.
using ExchangeResult = std::variant<Delivered, Failure>;

// Sends first, and each request its redirects lead to, through transport, to
// at most kMaxRequests requests; the reply that ends the chain is shown on
// printer as it arrives. Before each request goes out it is checked: a header
// value with a control byte, a head too large to send, a proxy setting that
// forbids it or the deadline passed end the exchange with nothing sent.
ExchangeResult exchange(const HttpRequest& first, const ExchangeSettings& settings, const Transport& transport,
                        JSONPrinter& printer);

// The failure, if any, that keeps a request from being sent at all.
std::optional<Failure> checkRequest(const HttpRequest& request, const Address& address);

}  // namespace tw
