#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "rules/failure.h"

namespace tw {

// A reply head, read.
struct ReplyHead {
  int code = 0;
  std::string statusText;
  bool gzip = false;                        // Content-Encoding is gzip, in any letter case
  std::string location;                     // the first Location value, blanks around it removed
  std::optional<std::uint64_t> bodyLength;  // the length the body must have, when the head says
  bool chunked = false;                     // the body comes in chunked framing
  bool closeDelimited = false;              // HTTP/1.x, neither length nor transfer coding: the body
                                            // ends where the connection does
};

// Reads one complete head as libcurl hands it over: the status line, then the
// header lines, line breaks removed. Over HTTP/2 (http2) libcurl makes the
// status line up from the code, and the status text comes from the code.
// A head that breaks HTTP's rules is a failure, "malformed reply head": a
// status line that is not "HTTP/<version> <three digits>" with an optional
// blank and reason phrase after it, a 101 (no switch of protocols was asked
// for), a header field name followed by whitespace before its colon, a
// transfer coding other than chunked, or a Content-Length that is not a
// decimal number (or a list of equal ones) or differs from another.
Outcome<ReplyHead> readHead(std::span<const std::string> lines, bool http2);

// 1xx: an interim head; the final one is still to come.
bool isInterim(int code);

// A head that is followed rather than shown: 301, 302, 303, 307 or 308 with
// a Location.
bool isFollowed(const ReplyHead& head);

}  // namespace tw
