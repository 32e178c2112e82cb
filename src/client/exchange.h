#pragma once

#include <chrono>

#include "client/message.h"

namespace tw {

using Clock = std::chrono::steady_clock;

// Carries out the whole exchange for one request, all of it (and the reading
// of the body) within the deadline: either a reply or the reason there is none.
HttpOutcome sendRequest(const HttpRequest& request, Clock::time_point deadline);

}  // namespace tw
