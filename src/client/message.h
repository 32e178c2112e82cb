#pragma once

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "client/body.h"

namespace tw {

// One request as the request operations build it. Header names are stored
// canonical, in the order they were set.
struct HttpRequest {
  std::string method;  // "GET" or "POST"
  std::string address;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hasBody = false;
  std::string body;
};

struct HttpReply {
  int code = 0;
  std::string statusText;
  Body body;
  std::string address;      // the address whose reply this is
  std::string readFailure;  // why reading the body stopped early; empty when it arrived whole
};

struct HttpFailure {
  std::string address;  // the address of the request that failed
  std::string cause;
};

using HttpOutcome = std::variant<HttpReply, HttpFailure>;

}  // namespace tw
