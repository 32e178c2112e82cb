#include "client/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw {
namespace {

const std::string kCorrupt = "gzip: corrupt compressed data in the reply body";
const std::string kTruncated = "gzip: the reply body ends inside a compressed stream";

struct DeflateEnd {
  void operator()(z_stream* z) const { deflateEnd(z); }
};

// One gzip member, made by zlib itself.
std::string gzipOf(const std::string& text) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  const std::unique_ptr<z_stream, DeflateEnd> guard(&z);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

// Words in a repeatable pseudo-random order: compressible, but not trivially.
std::string sampleText(std::size_t size) {
  const char* words[] = {"alpha ", "beta\n", "{\"logs\":[", "0123456789", "\xc3\xa9t\xc3\xa9 ", "\t", "\0\x01\xff"};
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245u + 12345u;
    const std::size_t pick = (state >> 16) % 7;
    text.append(words[pick], pick == 6 ? 3 : std::char_traits<char>::length(words[pick]));
  }
  text.resize(size);
  return text;
}

struct Decoded {
  std::string text;
  std::string feedError;  // the first one reported
  std::string finishError;
  bool operator==(const Decoded&) const = default;
};

void PrintTo(const Decoded& d, std::ostream* os) {
  *os << "text of " << d.text.size() << " bytes"
      << (d.text.size() <= 64 ? ": " + testing::PrintToString(d.text) : std::string()) << ", feed error "
      << testing::PrintToString(d.feedError) << ", finish error " << testing::PrintToString(d.finishError);
}

Decoded decode(const std::string& input, std::size_t pieceSize) {
  GzipDecoderPtr decoder = makeGzipDecoder();
  Body body;
  Decoded d;
  for (std::size_t at = 0; at < input.size(); at += pieceSize) {
    const std::string error = feedGzip(*decoder, std::string_view(input).substr(at, pieceSize), body);
    if (d.feedError.empty()) d.feedError = error;
  }
  d.text = bodyText(body);
  d.finishError = finishGzip(*decoder);
  return d;
}

TEST(Gzip, Decoding) {
  const std::string small = "{\"found\":false}\n";
  const std::string big = sampleText(300 * 1024);  // more than the 64 KiB output buffer
  const std::string zeros(1024 * 1024, '\0');      // one small input, much output
  const std::string gzSmall = gzipOf(small), gzBig = gzipOf(big), gzZeros = gzipOf(zeros);
  const std::string gzOther = gzipOf("second member");
  std::string badCRC = gzSmall;
  badCRC[badCRC.size() - 8] = static_cast<char>(badCRC[badCRC.size() - 8] ^ 0xFF);
  const std::size_t whole = std::string::npos;

  struct Case {
    std::string name;
    std::string input;
    std::size_t pieceSize;
    Decoded expected;
  };
  const std::vector<Case> cases = {
      {"small, whole", gzSmall, whole, {small, "", ""}},
      {"small, byte by byte", gzSmall, 1, {small, "", ""}},
      {"large, whole", gzBig, whole, {big, "", ""}},
      {"large, byte by byte", gzBig, 1, {big, "", ""}},
      {"large, 70000-byte pieces", gzBig, 70000, {big, "", ""}},
      {"1 MiB of zeros, whole", gzZeros, whole, {zeros, "", ""}},
      {"1 MiB of zeros, byte by byte", gzZeros, 1, {zeros, "", ""}},
      {"two members, whole", gzSmall + gzOther, whole, {small + "second member", "", ""}},
      {"two members, byte by byte", gzSmall + gzOther, 1, {small + "second member", "", ""}},
      {"two members, split at the boundary", gzSmall + gzOther, gzSmall.size(), {small + "second member", "", ""}},
      {"two members, 7-byte pieces", gzSmall + gzOther, 7, {small + "second member", "", ""}},
      {"large then small member", gzBig + gzSmall, 4096, {big + small, "", ""}},
      {"no body at all", "", whole, {"", "", ""}},
      {"member of empty text", gzipOf(""), whole, {"", "", ""}},
      {"empty member between two", gzSmall + gzipOf("") + gzOther, 3, {small + "second member", "", ""}},
      {"cut inside the trailer", gzSmall.substr(0, gzSmall.size() - 4), whole, {small, "", kTruncated}},
      {"cut after the header", gzSmall.substr(0, 10), whole, {"", "", kTruncated}},
      {"cut inside the second member", gzSmall + gzOther.substr(0, 10), 1, {small, "", kTruncated}},
      {"not gzip at all", "{\"plain\":true}", whole, {"", kCorrupt, kCorrupt}},
      {"not gzip, byte by byte", "{\"plain\":true}", 1, {"", kCorrupt, kCorrupt}},
      {"checksum wrong", badCRC, whole, {small, kCorrupt, kCorrupt}},
      {"garbage after a member", gzSmall + "xyz", whole, {small, kCorrupt, kCorrupt}},
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.input, c.pieceSize), c.expected) << c.name;
}

// What was decoded before the cut is kept for display.
TEST(Gzip, CutLargeMemberKeepsWhatWasDecoded) {
  const std::string big = sampleText(300 * 1024);
  const std::string gz = gzipOf(big);
  const Decoded d = decode(gz.substr(0, gz.size() / 2), 1000);
  EXPECT_EQ(d.feedError, "");
  EXPECT_EQ(d.finishError, kTruncated);
  EXPECT_GT(d.text.size(), 64u * 1024);
  EXPECT_LT(d.text.size(), big.size());
  EXPECT_EQ(d.text, big.substr(0, d.text.size()));
}

TEST(Gzip, EmptyPiecesChangeNothing) {
  GzipDecoderPtr decoder = makeGzipDecoder();
  Body body;
  EXPECT_EQ(feedGzip(*decoder, "", body), "");
  EXPECT_EQ(finishGzip(*decoder), "");
  EXPECT_EQ(body.size, 0u);
}

}  // namespace
}  // namespace tw
