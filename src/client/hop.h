#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "client/location.h"
#include "client/message.h"
#include "client/proxy.h"
#include "client/reply.h"
#include "client/trust.h"
#include "client/verdict.h"

namespace tw {

using Clock = std::chrono::steady_clock;

// One request as it is handed to the transport: what to send, where, through
// which proxy, trusting what, and by when everything must be over.
struct HopPlan {
  const HttpRequest& request;
  const Address& address;
  const std::optional<ProxyAddress>& proxy;
  const TrustStore& trust;
  Clock::time_point deadline;
};

// Carries out one request's transfer, handing what arrives to the reader as
// it comes, and tells what it saw: libcurl in the program (exchange.h), a
// stand-in in the tests.
using Transport = std::function<TransferFacts(const HopPlan& plan, ReplyReader& reader)>;

}  // namespace tw
