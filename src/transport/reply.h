#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "rules/chunked.h"
#include "rules/gzip.h"
#include "rules/verdict.h"
#include "transport/display.h"

namespace tw {

// Takes one request's reply in as the driver hands it over, header line by
// header line and body piece by body piece, and decides as it goes: an
// interim head is passed over, a redirect to follow stops the transfer at its
// head, any other final head is shown at once on the printer and its body
// follows it there, its chunked framing and gzip decoded on the way. The
// heads of one reply, interim ones included, may hold at most kMaxReplyHead
// bytes in at most kMaxReplyHeadFields lines: well below what libcurl itself
// takes, so that the program, not libcurl, decides that a head is too large.
struct ReplyReader {
  JSONPrinter* printer = nullptr;
  std::vector<std::string> lines;  // the head being read
  std::size_t headBytes = 0;       // bytes of every head so far, line breaks included
  std::size_t headLines = 0;
  bool bodyStarted = false;  // past the final head
  std::optional<ChunkedDecoder> chunked;
  GzipDecoderPtr gzip;
  ReplyFacts facts;
  // The run's deadline: no body piece is shown after it.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

inline constexpr std::size_t kMaxReplyHead = 64 * 1024;
inline constexpr std::size_t kMaxReplyHeadFields = 4000;

ReplyReader makeReplyReader(JSONPrinter& printer);

// A header line, line break included or not; http2 says how the reply came.
// False stops the transfer.
bool readHeaderLine(ReplyReader& reader, std::string_view line, bool http2);

// A piece of the body as it came off the wire. False stops the transfer.
bool readBody(ReplyReader& reader, std::string_view bytes);

// The transfer is over: how the request went (judgeHop), with a gzip body that
// stopped inside its compressed stream counted as cut short.
HopResult finishReply(ReplyReader& reader, const TransferFacts& transfer, const TrustStore& trust);

}  // namespace tw
