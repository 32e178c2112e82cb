#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "transport/chain.h"

namespace tw {

// How long a run may take, from the request's start to the reply's end.
inline constexpr auto kTimeLimit = std::chrono::seconds(20);

// Each sends one authenticated request, shows the reply as it arrives and
// returns the exit status: 0 when the whole reply was received and shown (or
// standard output failed, which main reports), 1 when the exchange failed or
// the body was cut short (after its message).
int getRequest(std::string_view key, std::string_view address);
int postJSON(std::string_view key, std::string_view address, const std::map<std::string, std::string>& object);

// Sends request through transport and shows the outcome: the reply (and, for
// a body cut short, its message after it) or the transport-failure message.
// "Get" or "Post" names the operation in a message. The exit status as above.
int sendAndShow(const HttpRequest& request, std::string_view operation, const ExchangeSettings& settings,
                const Transport& transport);

// The transport-failure message: Op "address": cause.
void reportFailure(std::string_view operation, const Failure& failure);

}  // namespace tw
