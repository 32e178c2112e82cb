/*
 * Compresses known texts with zlib, then joins, cuts or damages the results and feeds them to the
 * decoder in pieces of chosen sizes. decode() takes one input through a new decoder, feeding first
 * and finishing last, and gathers the text and both errors into a Decoded that is compared as a
 * whole. The later tests cover a long stream cut in half, a body of no bytes and an output that
 * refuses more.
 */
#include "rules/gzip.h"

#include <gtest/gtest.h>

#include "gzip_sample.h"

#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tw {
namespace {

using test::gzipOf;

const std::string kCorrupt = "gzip: corrupt compressed data in the reply body";
const std::string kTruncated = "gzip: the reply body ends inside a compressed stream";

// Words in a repeatable pseudo-random order: compressible, but not trivially.
std::string sampleText(std::size_t size) {
  const char* words[] = {"alpha ", "beta\n", "{\"logs\":[", "0123456789", "\xc3\xa9t\xc3\xa9 ", "\t", "\0\x01\xff"};
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    // Unsigned arithmetic wraps modulo 2^32, so the sequence is the same on each run. The pick
    // uses the upper bits because the low bits of such a generator repeat in short cycles.
    state = state * 1103515245u + 12345u;
    const std::size_t pick = (state >> 16) % 7;
    // The word at index 6 begins with a zero byte, where length() would stop and answer 0, so its
    // 3 bytes are counted by hand.
    text.append(words[pick], pick == 6 ? 3 : std::char_traits<char>::length(words[pick]));
  }
  // The last word may run past size; cutting it gives exactly the length asked for, even in the
  // middle of a UTF-8 character.
  text.resize(size);
  return text;
}

struct Decoded {
  std::string text;
  std::string feedError;  // the first one reported
  std::string finishError;
  bool operator==(const Decoded&) const = default;
};

// Found by gtest when a comparison fails. Texts over 64 bytes are shown by size alone, or a
// mismatch in the 1 MiB case would flood the log.
void PrintTo(const Decoded& d, std::ostream* os) {
  *os << "text of " << d.text.size() << " bytes"
      << (d.text.size() <= 64 ? ": " + testing::PrintToString(d.text) : std::string()) << ", feed error "
      << testing::PrintToString(d.feedError) << ", finish error " << testing::PrintToString(d.finishError);
}

std::string causeOf(const std::optional<Failure>& failure) { return failure ? failure->cause : std::string(); }

// Goes on feeding after an error and finishes in any case, so the corrupt inputs also check that
// no further text comes out and that finishGzip reports the corruption again.
Decoded decode(const std::string& input, std::size_t pieceSize) {
  GzipDecoderPtr decoder = makeGzipDecoder();
  Decoded d;
  const GzipOutput append = [&](std::string_view text) {
    // The decoder hands its text on in bounded pieces, whatever it expands to.
    EXPECT_LE(text.size(), 64u * 1024);
    d.text += text;
    return true;
  };
  // With a pieceSize of npos the first substr takes the whole input and the step makes at equal
  // npos, which ends the loop. An empty input is not fed at all, only finished.
  for (std::size_t at = 0; at < input.size(); at += pieceSize) {
    const std::string error = causeOf(feedGzip(*decoder, std::string_view(input).substr(at, pieceSize), append));
    if (d.feedError.empty()) d.feedError = error;
  }
  d.finishError = causeOf(finishGzip(*decoder));
  return d;
}

TEST(Gzip, Decoding) {
  const std::string small = "{\"found\":false}\n";
  const std::string big = sampleText(300 * 1024);  // more than the 64 KiB output buffer
  const std::string zeros(1024 * 1024, '\0');      // one small input, much output
  const std::string gzSmall = gzipOf(small), gzBig = gzipOf(big), gzZeros = gzipOf(zeros);
  const std::string gzOther = gzipOf("second member");
  std::string badCRC = gzSmall;
  // A gzip member ends in a 4-byte checksum and a 4-byte length, so size - 8 is the checksum's
  // first byte. The compressed data stays intact, which is why the full text is still expected
  // beside the error.
  badCRC[badCRC.size() - 8] = static_cast<char>(badCRC[badCRC.size() - 8] ^ 0xFF);
  const std::size_t whole = std::string::npos;

  struct Case {
    std::string name;
    std::string input;
    std::size_t pieceSize;
    Decoded expected;
  };
  // The header zlib writes here is 10 bytes long, so substr(0, 10) leaves a member with no
  // compressed data. Taking 4 bytes off the end removes just the trailer's length field: the text
  // is complete, yet the stream counts as truncated.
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
  // The cut falls inside the compressed data, so feeding has nothing to object to and only
  // finishing can tell that the stream is incomplete.
  const Decoded d = decode(gz.substr(0, gz.size() / 2), 1000);
  EXPECT_EQ(d.feedError, "");
  EXPECT_EQ(d.finishError, kTruncated);
  EXPECT_GT(d.text.size(), 64u * 1024);
  EXPECT_LT(d.text.size(), big.size());
  EXPECT_EQ(d.text, big.substr(0, d.text.size()));
}

TEST(Gzip, EmptyPiecesChangeNothing) {
  GzipDecoderPtr decoder = makeGzipDecoder();
  std::string text;
  const GzipOutput append = [&](std::string_view piece) {
    text += piece;
    return true;
  };
  EXPECT_FALSE(feedGzip(*decoder, "", append));
  // A decoder that has received no bytes is not in the middle of a member, so finishing it is no
  // truncation.
  EXPECT_FALSE(finishGzip(*decoder));
  EXPECT_EQ(text, "");
}

// An output that refuses more stops the decoding of the bytes at hand: a
// small input that expands without end is not decoded to its end.
TEST(Gzip, OutputThatRefusesStopsTheDecoding) {
  const std::string gz = gzipOf(std::string(8 * 1024 * 1024, 'x'));
  GzipDecoderPtr decoder = makeGzipDecoder();
  std::size_t pieces = 0;
  // The third call answers false, so three pieces arrive; 8 MiB in pieces of at most 64 KiB would
  // need at least 128. Stopping this way is not reported as a failure.
  EXPECT_FALSE(feedGzip(*decoder, gz, [&](std::string_view) { return ++pieces < 3; }));
  EXPECT_EQ(pieces, 3u);
}

}  // namespace
}  // namespace tw
