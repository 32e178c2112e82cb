#pragma once

#include <functional>
#include <string>
#include <variant>

#include "client/location.h"
#include "client/message.h"

namespace tw {

// What one request brought back: the reply, and its first "Location" value
// with the blanks around it removed (empty when there is none). A reply that
// will be followed comes without its body.
struct HopReply {
  HttpReply reply;
  std::string location;
};
using HopOutcome = std::variant<HopReply, HttpFailure>;
using SendOne = std::function<HopOutcome(const HttpRequest& request, const Address& address)>;

// Sends first through sendOne and follows the redirects that come back, to at
// most kMaxRequests requests: the reply that ends the chain, or why there is none.
HttpOutcome followRedirects(const HttpRequest& first, const SendOne& sendOne);

}  // namespace tw
