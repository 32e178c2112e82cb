#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "rules/failure.h"
#include "rules/head.h"
#include "rules/trust.h"

namespace tw {

// The 20 seconds ran out before a reply head was complete.
inline constexpr std::string_view kDeadlineCause =
    "deadline exceeded (the overall time limit ran out while awaiting the reply headers)";
// The 20 seconds ran out while the body was arriving.
inline constexpr std::string_view kBodyDeadlineCause = "deadline exceeded while reading the reply body";
// A chunked body's framing broke, whichever reader of it saw that first.
inline constexpr std::string_view kMalformedChunked = "malformed chunked framing";

// What a request goes through on its way to the service.
enum class Route { Direct, HttpProxy, HttpsProxy, SocksProxy };

// How reading from the service's connection ended, as the TLS session's own
// reads saw it: still open (or never read from, or plain http), the peer's
// orderly close (a read that found the end of the stream), or a failed read.
enum class ConnectionEnd { Open, Closed, Broken };

// What the driver saw of one transfer, besides the reply itself. Every field
// is an observation (a code, a callback, a frame), never a library's wording.
struct TransferFacts {
  int result = 0;          // libcurl's result code (a CURLcode)
  std::string resultText;  // libcurl's name for that code: the last resort of a cause
  Route route = Route::Direct;
  bool tls = true;         // the address is https: a TLS handshake with the service
  int handshakes = 0;      // TLS handshakes begun on the connection (two behind an https proxy)
  bool tlsClosed = false;  // the service ended its TLS session (close_notify) before the connection
  ConnectionEnd connectionEnd = ConnectionEnd::Open;
  long certificateError = 0;       // OpenSSL's first fault with the service's certificates, 0 when none
  bool handshakeTimedOut = false;  // the service's handshake outlasted its own limit
  long tunnelCode = 0;             // the proxy's answer to CONNECT; 0 when none came
  long verifyResult = 0;           // OpenSSL's verdict on the service's certificate
  long proxyVerifyResult = 0;      // and on an https proxy's
  long osError = 0;                // the system's error number of a failed connect
  long proxyError = 0;             // libcurl's code for a SOCKS failure (a CURLproxycode)
  std::uint64_t bodyBytes = 0;     // body bytes received, as they came off the wire
  std::string defaultTrustFile;    // the bundle libcurl reads when the environment names none
  // The request was not processed by the server: HTTP/2 said so (a
  // REFUSED_STREAM reset, or a GOAWAY whose last stream is below the
  // request's), or libcurl, judging the same, went to send it again on a
  // new connection, which the driver does not allow.
  bool notProcessed = false;
  // HTTP/2, from the frames themselves (see h2watch.h).
  bool http2 = false;                     // the transfer spoke HTTP/2
  bool h2Watched = false;                 // frames of it reached the watch: the fields below hold
  bool h2EndStream = false;               // the reply's last frame arrived
  std::optional<std::uint32_t> h2Reset;   // the server reset the stream, with this code
  std::optional<std::uint32_t> h2GoAway;  // the server ended the connection, with this code
};

// What the reply reader made of what arrived.
struct ReplyFacts {
  bool headBegun = false;          // a final head's status line arrived
  std::optional<ReplyHead> head;   // the final head, complete
  bool followed = false;           // the head is a redirect to follow: the transfer stopped there
  bool shown = false;              // the head's status line was printed: the body follows it
  std::optional<Failure> stopped;  // the reader stopped the transfer, and why
  bool outputLost = false;         // standard output failed: the transfer stopped
  bool framingEnded = false;       // a chunked body's framing reached its end
};

struct Redirected {
  int code = 0;
  std::string location;  // as the server sent it, blanks around it removed
};

// A reply that was shown; cutShortBy: the body was cut short, and why; outputLost:
// standard output failed, which ended the transfer.
struct Delivered {
  std::optional<Failure> cutShortBy;
  bool outputLost = false;
};

// The server said it did not process the request, and nothing of a reply
// came: the request may be sent once more.
struct NotProcessed {};

using HopResult = std::variant<Redirected, Delivered, Failure, NotProcessed>;

// How one request went: a redirect to follow, a reply shown (whole or cut
// short), a request the server did not process, or the failure that left no
// reply. A reply whose body arrived whole
// counts as whole however the stream or connection ended afterwards.
HopResult judgeHop(const ReplyFacts& reply, const TransferFacts& transfer, const TrustStore& trust);

}  // namespace tw
