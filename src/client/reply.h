#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "client/display.h"
#include "client/gzip.h"
#include "client/verdict.h"

namespace tw {

// Takes one request's reply in as the driver hands it over, header line by
// header line and body piece by body piece, and decides as it goes: an
// interim head is passed over, a redirect to follow stops the transfer at its
// head, any other final head is shown at once on the printer and its body
// follows it there, gzip decoded on the way.
struct ReplyReader {
  JSONPrinter* printer = nullptr;
  std::vector<std::string> lines;  // the head being read
  bool bodyStarted = false;        // past the final head: later header lines are trailers
  GzipDecoderPtr gzip;
  ReplyFacts facts;
  // The run's deadline: no body piece is shown after it.
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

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
