#pragma once

#include <optional>
#include <string>
#include <variant>

namespace tw {

// Why an exchange, or a step of it, came to nothing: the cause in the
// program's own words and, once it is known, the address of the request it
// befell. Every part of the client reports failure in this one shape.
struct Failure {
  std::string cause;
  std::string address;
};

// A value, or why there is none.
template <class T>
using Outcome = std::variant<T, Failure>;

}  // namespace tw
