#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// A reply body gathered in memory as a list of chunks, so that a large body
// never needs a second, doubled copy while it grows; printed with one
// gathering write.
struct Body {
  std::vector<std::string> chunks;
  std::size_t size = 0;
  std::size_t sizeHint = 0;  // announced length, if any: the first chunk is made to fit it
};

void appendBody(Body& body, std::string_view data);

// The chunks as pieces for a gathering write.
std::vector<std::string_view> bodyPieces(const Body& body);

// The whole body as one string (tests and small bodies).
std::string bodyText(const Body& body);

}  // namespace tw
