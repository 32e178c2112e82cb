#include "transport/reply.h"

#include <new>

namespace tw {

namespace {

// Prints a piece of the body's text, unless the run's time is up.
bool printBodyText(ReplyReader& r, std::string_view text) {
  // Checked piece by piece: gzip turns one piece off the wire into a thousand.
  if (std::chrono::steady_clock::now() >= r.deadline) {
    r.facts.stopped = Failure{std::string(kBodyDeadlineCause), {}};
    return false;
  }
  if (printJSONBody(*r.printer, text)) return true;
  r.facts.outputLost = true;
  return false;
}

// Prints a piece of the body with its transfer framing removed: gzip decoded
// where it is gzip.
bool printBodyBytes(ReplyReader& r, std::string_view bytes) {
  if (!r.gzip) return printBodyText(r, bytes);
  auto failure = feedGzip(*r.gzip, bytes, [&](std::string_view text) { return printBodyText(r, text); });
  if (failure) r.facts.stopped = std::move(*failure);
  return !r.facts.stopped && !r.facts.outputLost;
}

bool headComplete(ReplyReader& r, bool http2) {
  Outcome<ReplyHead> read = readHead(r.lines, http2);
  r.lines.clear();
  if (auto* failure = std::get_if<Failure>(&read)) {
    r.facts.stopped = std::move(*failure);
    return false;
  }
  ReplyHead& head = std::get<ReplyHead>(read);
  if (isInterim(head.code)) {
    r.facts.headBegun = false;
    return true;
  }
  const bool followed = isFollowed(head);
  r.facts.head = std::move(head);
  r.bodyStarted = true;
  if (followed) {
    // The body of a redirect is of no use: stop before reading any of it.
    r.facts.followed = true;
    return false;
  }
  if (r.facts.head->chunked) r.chunked.emplace();
  if (r.facts.head->gzip) r.gzip = makeGzipDecoder();
  printJSONStatus(*r.printer, r.facts.head->code, r.facts.head->statusText);
  r.facts.shown = true;
  return true;
}

}  // namespace

ReplyReader makeReplyReader(JSONPrinter& printer) {
  ReplyReader reader;
  reader.printer = &printer;
  return reader;
}

bool readHeaderLine(ReplyReader& r, std::string_view line, bool http2) {
  const std::string_view raw = line;
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with('\n')) {
    line.remove_suffix(1);
  }
  if (r.bodyStarted) return true;
  r.headBytes += raw.size();
  if (r.headBytes > kMaxReplyHead || ++r.headLines > kMaxReplyHeadFields) {
    r.facts.stopped = Failure{"reply head too large", {}};
    return false;
  }
  if (line.empty()) return r.lines.empty() || headComplete(r, http2);
  if (r.lines.empty()) r.facts.headBegun = true;
  r.lines.emplace_back(line);
  return true;
}

bool readBody(ReplyReader& r, std::string_view bytes) {
  if (!r.facts.shown) return false;
  if (!r.chunked) return printBodyBytes(r, bytes);
  switch (feedChunked(*r.chunked, bytes, [&](std::string_view data) { return printBodyBytes(r, data); })) {
    case ChunkedStatus::More: return true;
    case ChunkedStatus::Done:
      // Whatever follows the body's end is not part of it.
      r.facts.framingEnded = true;
      return true;
    case ChunkedStatus::Malformed: r.facts.stopped = Failure{std::string(kMalformedChunked), {}}; return false;
    case ChunkedStatus::Stopped: return false;
  }
  return false;
}

HopResult finishReply(ReplyReader& r, const TransferFacts& transfer, const TrustStore& trust) {
  HopResult result = judgeHop(r.facts, transfer, trust);
  auto* delivered = std::get_if<Delivered>(&result);
  if (delivered != nullptr && !delivered->cutShortBy && !delivered->outputLost && r.gzip) {
    if (auto failure = finishGzip(*r.gzip)) delivered->cutShortBy = std::move(*failure);
  }
  return result;
}

}  // namespace tw
