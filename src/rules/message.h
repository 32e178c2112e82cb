#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw {

// The header that carries the API key, in the canonical form a request
// stores it in: the request operations set it, and a redirect leaves it out
// where the key may not go.
inline constexpr std::string_view kKeyHeader = "X-Api-Key";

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
