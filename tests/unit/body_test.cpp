#include "client/body.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

std::string joined(const std::vector<std::string_view>& pieces) {
  std::string text;
  for (auto p : pieces) text += p;
  return text;
}

struct Gathered {
  std::string text;    // bodyText
  std::string pieces;  // bodyPieces, joined
  std::size_t size;
  bool operator==(const Gathered&) const = default;
};

void PrintTo(const Gathered& g, std::ostream* os) {
  *os << "text " << g.text.size() << " bytes, pieces " << g.pieces.size() << " bytes, size " << g.size;
}

TEST(Body, AppendAcrossChunks) {
  std::string sample;
  for (int i = 0; sample.size() < 3 * 1024 * 1024; ++i) sample += std::to_string(i) + (i % 7 ? "," : "\n");

  struct Case {
    std::string name;
    std::size_t total;      // bytes of the sample appended
    std::size_t pieceSize;  // appended in pieces of this size
    std::size_t sizeHint;
  };
  const std::vector<Case> cases = {
      {"nothing", 0, 1, 0},
      {"one byte", 1, 1, 0},
      {"byte by byte past the first chunk", 40000, 1, 0},
      {"exactly the first chunk", 16 * 1024, 16 * 1024, 0},
      {"one byte past the first chunk", 16 * 1024 + 1, 16 * 1024 + 1, 0},
      {"uneven pieces over many chunks", 3 * 1024 * 1024, 9999, 0},
      {"one large piece", 3 * 1024 * 1024, 3 * 1024 * 1024, 0},
      {"hint met exactly", 100000, 333, 100000},
      {"hint too small", 100000, 333, 10},
      {"hint too large", 1000, 10, 1 << 20},
  };
  for (const Case& c : cases) {
    Body body;
    body.sizeHint = c.sizeHint;
    const std::string_view data = std::string_view(sample).substr(0, c.total);
    for (std::size_t at = 0; at < data.size(); at += c.pieceSize) appendBody(body, data.substr(at, c.pieceSize));
    const Gathered got{bodyText(body), joined(bodyPieces(body)), body.size};
    EXPECT_EQ(got, (Gathered{std::string(data), std::string(data), data.size()})) << c.name;
  }
}

// The chunks exist so that a growing body is not copied again and again, and
// so that it goes out in few pieces: they must grow, and a size hint that
// holds must give one chunk.
TEST(Body, ChunkCount) {
  struct Case {
    std::string name;
    std::size_t total;
    std::size_t pieceSize;
    std::size_t sizeHint;
    std::size_t mostChunks;
  };
  const std::vector<Case> cases = {
      {"no body, no chunk", 0, 1, 0, 0},
      {"hint that holds", 200000, 1000, 200000, 1},
      {"small body", 100, 10, 0, 1},
      {"10 MiB in 4 KiB pieces", 10 << 20, 4096, 0, 16},
  };
  const std::string piece(1 << 20, 'b');
  for (const Case& c : cases) {
    Body body;
    body.sizeHint = c.sizeHint;
    for (std::size_t left = c.total; left > 0;) {
      const std::size_t n = std::min(left, c.pieceSize);
      appendBody(body, std::string_view(piece).substr(0, n));
      left -= n;
    }
    EXPECT_LE(bodyPieces(body).size(), c.mostChunks) << c.name;
  }
}

}  // namespace
}  // namespace tw
