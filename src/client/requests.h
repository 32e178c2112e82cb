#pragma once

#include <map>
#include <string>
#include <string_view>

#include "client/exchange.h"

namespace tw {

// Each sends one authenticated request, shows the reply and returns the exit
// status: 0 when the whole reply was received and shown, 1 when the exchange
// failed or the body was cut short (after its message).
int getRequest(std::string_view key, std::string_view address);
int postJSON(std::string_view key, std::string_view address, const std::map<std::string, std::string>& object);

// Shows a reply: the status line with its mark, then the body and a line
// break in one write. "Get" or "Post" names the operation in a failure report.
int printJSON(const HttpReply& reply, std::string_view operation);

// The transport-failure message: Op "address": cause.
void reportFailure(std::string_view operation, std::string_view address, std::string_view cause);

}  // namespace tw
