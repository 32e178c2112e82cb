#pragma once

#include <string>
#include <utility>
#include <vector>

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

}  // namespace tw
