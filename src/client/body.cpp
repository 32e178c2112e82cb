#include "client/body.h"

#include <algorithm>

#include "platform/platform.h"

namespace tw {

namespace {

constexpr std::size_t kFirstChunk = 16 * 1024;
constexpr std::size_t kLargestChunk = 8 * 1024 * 1024;
// A hint larger than this is not trusted for one allocation up front: a
// server may announce far more than it sends.
constexpr std::size_t kLargestHint = std::size_t{256} * 1024 * 1024;
// Chunks from this size on ask for large pages: filling them one 4 KiB page
// fault at a time costs more than the transfer itself.
constexpr std::size_t kLargePageChunk = std::size_t{2} * 1024 * 1024;

}  // namespace

void appendBody(Body& body, std::string_view data) {
  while (!data.empty()) {
    if (body.chunks.empty() || body.chunks.back().size() == body.chunks.back().capacity()) {
      std::size_t want = std::clamp(body.size, kFirstChunk, kLargestChunk);
      if (body.chunks.empty() && body.sizeHint > 0) want = std::min(std::max(body.sizeHint, data.size()), kLargestHint);
      body.chunks.emplace_back();
      body.chunks.back().reserve(want);
      if (want >= kLargePageChunk) platform::adviseLargePages(body.chunks.back().data(), want);
    }
    std::string& chunk = body.chunks.back();
    const std::size_t n = std::min(data.size(), chunk.capacity() - chunk.size());
    chunk.append(data.substr(0, n));
    body.size += n;
    data.remove_prefix(n);
  }
}

std::vector<std::string_view> bodyPieces(const Body& body) {
  std::vector<std::string_view> pieces;
  pieces.reserve(body.chunks.size());
  for (const auto& chunk : body.chunks) pieces.emplace_back(chunk);
  return pieces;
}

std::string bodyText(const Body& body) {
  std::string text;
  text.reserve(body.size);
  for (const auto& chunk : body.chunks) text += chunk;
  return text;
}

}  // namespace tw
