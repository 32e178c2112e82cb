#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "rules/location.h"
#include "rules/message.h"
#include "rules/proxy.h"
#include "rules/trust.h"
#include "rules/verdict.h"
#include "transport/reply.h"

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
// it comes, and tells what it saw: libcurl in the program (transfer.h), a
// stand-in in the tests.
using Transport = std::function<TransferFacts(const HopPlan& plan, ReplyReader& reader)>;

}  // namespace tw
