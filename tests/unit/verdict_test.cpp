/*
 * Checks how judgeHop turns the facts about one hop into a verdict, with no network involved.
 * Small builders make the two inputs: what the reply reader saw, in stages from nothing to a reply
 * shown, and what libcurl and the connection reported. They nest, so a row starts from a plain
 * result and changes just the facts it is about. The verdict is then flattened into one string and
 * compared with the row's expected text. Two further tests cover the SOCKS refusal wording and the
 * naming of an unreadable trust store.
 */
#include "rules/verdict.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tw {
namespace {

// What a hop's reply reader made of what came, in the stages it can reach.
ReplyFacts nothing() { return {}; }
// The head has started but r.head stays empty, so the rows built on this expect a failure and not
// a cut reply: there is nothing complete to deliver.
ReplyFacts headBegun() {
  ReplyFacts r;
  r.headBegun = true;
  return r;
}
// A finished 200 head whose reply has gone to the output. From this stage on, trouble gives "reply
// cut" instead of "failure".
ReplyFacts shown(std::optional<std::uint64_t> bodyLength = std::nullopt) {
  ReplyFacts r;
  r.headBegun = true;
  // No length and a length of 0 are different facts. With shown(0) an HTTP/2 reply is whole even
  // though no last frame was seen, since nothing was left to arrive. With shown(10) and 4 body
  // bytes it is cut short, and with shown(2) and 2 bytes it is whole even if the deadline struck
  // afterwards.
  r.head = ReplyHead{200, "200 OK", false, "", bodyLength};
  r.shown = true;
  return r;
}

// A reply whose body ends where the connection does.
ReplyFacts shownChunked(bool ended) {
  // Starts without an announced length, so the chunk framing is the only mark of where the body
  // ends.
  ReplyFacts r = shown();
  r.head->chunked = true;
  // Once the framing has ended, the reply is whole whatever came next, even CURLE_RECV_ERROR on a
  // broken connection. If it has not, the reply is cut even when libcurl reports CURLE_OK.
  r.framingEnded = ended;
  return r;
}

// With neither a length nor chunks, the end of the connection is the end of the body, so how it
// ended decides. After close_notify or on a plain connection the reply is whole; over TLS without
// close_notify the same CURLE_OK means the connection was lost.
ReplyFacts shownUntilClose() {
  ReplyFacts r = shown();
  r.head->closeDelimited = true;
  return r;
}

// The base of every transfer in the tables: a direct one over TLS, with the connection still open
// unless said otherwise. Rows about plain http have to switch tls off themselves.
TransferFacts result(int code, ConnectionEnd end = ConnectionEnd::Open) {
  TransferFacts t;
  t.result = code;
  // Taken from libcurl itself because the verdict falls back on this text for a code it has no
  // words of its own for, as in "transfer failed (Maximum file size exceeded)".
  t.resultText = curl_easy_strerror(static_cast<CURLcode>(code));
  // The same code reads differently by how the connection ended. Take CURLE_RECV_ERROR on
  // unfinished chunks: with the connection open, libcurl refused the framing and it is "malformed
  // chunked framing"; closed or broken, the connection was lost. With 4 of 10 announced bytes,
  // closed means the body ended early and broken means the connection was lost.
  t.connectionEnd = end;
  return t;
}

// Takes the facts by value and returns the changed copy, so a shared base can serve several rows
// without one row's change reaching another, and calls can be nested inside a table entry.
template <class Change>
TransferFacts with(TransferFacts t, Change change) {
  change(t);
  return t;
}

// An HTTP/2 transfer whose frames were watched. For reset and goAway, no value means that no such
// frame came, while 0 means one came with NO_ERROR; passing 0 for "none" would change the verdict.
TransferFacts h2(int code, bool endStream, std::optional<std::uint32_t> reset = std::nullopt,
                 std::optional<std::uint32_t> goAway = std::nullopt) {
  return with(result(code), [&](TransferFacts& t) {
    t.http2 = true;
    t.h2Watched = true;
    // The last frame outranks a reset that follows it: with it seen, a reset of 0 still leaves a
    // whole reply, and without it the same reset gives "HTTP/2 stream was reset by the server".
    // With neither frame nor reset on an open connection, even CURLE_OK is judged a protocol
    // error.
    t.h2EndStream = endStream;
    t.h2Reset = reset;
    // The code in the GOAWAY matters once a reply has begun: 1 gives "HTTP/2 protocol error",
    // while 0 with CURLE_PARTIAL_FILE counts as a lost connection. Before any head, a GOAWAY of 2
    // while sending reads as the server closing without a reply.
    t.h2GoAway = goAway;
  });
}

// HTTP/2 without a frame seen by the watch: libcurl's code alone.
TransferFacts h2Unwatched(int code, ConnectionEnd end = ConnectionEnd::Open) {
  // h2Watched stays off, so the missing end of stream proves nothing and CURLE_OK must count as a
  // whole reply here, where h2(CURLE_OK, false) is a protocol error.
  return with(result(code, end), [](TransferFacts& t) { t.http2 = true; });
}

// Puts a transfer behind a proxy. The defaults describe a tunnel that is up with two handshakes
// begun; rows about an earlier stage must pass their own numbers, such as 0 and 0 for a proxy that
// closed before answering CONNECT.
TransferFacts via(Route route, TransferFacts t, long tunnelCode = 200, int handshakes = 2) {
  t.route = route;
  // The status the proxy gave to CONNECT, 0 if none came. 300 and 403 are refusals and are quoted
  // in the cause; 100 is not an answer that settles anything, so it ends as "proxy failed".
  t.tunnelCode = tunnelCode;
  // Tells whose handshake was under way. An https proxy takes the first for itself, so 1 there
  // blames the proxy and 2 the service, while through an http proxy 1 is already the service's.
  // With status 200 but 0 handshakes through an http proxy, the tunnel never came into use, and
  // the verdict is "proxy failed".
  t.handshakes = handshakes;
  return t;
}

// The verdict, written out: "reply", "reply cut: <cause>", "failure: <cause>"
// or "redirect <code> <location>".
std::string verdict(const ReplyFacts& reply, const TransferFacts& transfer, const TrustStore& trust = {}) {
  // An empty trust store is passed unless a test gives one, so a row about an unreadable store
  // falls back to the transfer's defaultTrustFile.
  const HopResult hop = judgeHop(reply, transfer, trust);
  if (const auto* r = std::get_if<Redirected>(&hop)) return "redirect " + std::to_string(r->code) + " " + r->location;
  if (const auto* f = std::get_if<Failure>(&hop)) return "failure: " + f->cause;
  // Carries no cause, unlike a failure. It is expected only where no head had begun: the same
  // notProcessed flag after headBegun() gives a lost connection.
  if (std::holds_alternative<NotProcessed>(hop)) return "not processed";
  // Whatever is left must be a delivered reply. Should HopResult gain another alternative,
  // std::get throws here and the test fails instead of mislabelling it.
  const auto& d = std::get<Delivered>(hop);
  // Comes before the cut, so a reply with both shows only the lost output.
  if (d.outputLost) return "reply, output lost";
  return d.cutShortBy ? "reply cut: " + d.cutShortBy->cause : "reply";
}

// The two halves of what is known about a hop and the verdict they must give, in the notation of
// verdict(). The trust store is not part of it; the last test covers that.
struct Case {
  std::string name;
  ReplyFacts reply;
  TransferFacts transfer;
  std::string expected;
};

// The rows are grouped by how far the reply got, because the same code means different things at
// each stage. CURLE_RECV_ERROR on a broken connection is "connection lost while reading the reply
// body" after shown(), "while reading the reply head" after headBegun(), and "while awaiting the
// reply" after nothing(). Behind a proxy it depends further on the tunnel: with no CONNECT answer,
// the proxy closed the connection before the tunnel was up. A new row belongs in the group of its
// stage, with a name that tells it apart in the failure message.
TEST(Verdict, EachCause) {
  // Shared by the rows with no head and with an unfinished one, since both are still waiting for
  // the headers. Once the reply is shown, the deadline has other words.
  const std::string deadline =
      "failure: deadline exceeded (the overall time limit ran out while awaiting the reply headers)";
  // Built from a shown reply to get a complete head, then marked as followed instead of shown: the
  // body of a redirect that will be followed is not passed on. Its row pairs it with
  // CURLE_WRITE_ERROR, which must not turn the redirect into a failure.
  ReplyFacts followed = shown();
  followed.shown = false;
  followed.followed = true;
  followed.head->code = 302;
  followed.head->location = "/next";
  ReplyFacts gzipBroken = shown();
  // The reader's own reason has to win. libcurl reports just CURLE_WRITE_ERROR when its callback
  // stops the transfer, which says nothing about gzip.
  gzipBroken.stopped = Failure{"gzip: corrupt compressed data in the reply body", {}};
  ReplyFacts malformed = headBegun();
  // The same rule before the head is complete: the reader's cause is given as it stands, but as a
  // failure, because no reply was shown.
  malformed.stopped = Failure{"malformed reply head", {}};
  ReplyFacts outputLost = shown();
  // The write failed on this side, so the verdict must not blame the server or the connection for
  // the CURLE_WRITE_ERROR that follows.
  outputLost.outputLost = true;
  // The result is left at CURLE_OK on purpose: the flag alone must produce the time-out, whatever
  // code comes with it.
  const TransferFacts timedOutHandshake = with(result(CURLE_OK), [](TransferFacts& t) { t.handshakeTimedOut = true; });
  // Used both directly and through three kinds of proxy. The words after the colon come from
  // osError, and the route decides whether the cause says "could not connect" or "could not
  // connect to the proxy".
  const TransferFacts refused = with(result(CURLE_COULDNT_CONNECT), [](TransferFacts& t) { t.osError = ECONNREFUSED; });

  // clang-format off
  const std::vector<Case> cases = {
      // Whole replies, however the transfer ended after them.
      {"whole", shown(), result(CURLE_OK), "reply"},
      {"chunked framing ended, then the connection broke", shownChunked(true), result(CURLE_RECV_ERROR,
       ConnectionEnd::Broken), "reply"},
      {"up to the connection's end after close_notify", shownUntilClose(), with(result(CURLE_OK),
       [](TransferFacts& t) { t.tlsClosed = true; }), "reply"},
      {"up to the end of a plain connection", shownUntilClose(), with(result(CURLE_OK),
       [](TransferFacts& t) { t.tls = false; }), "reply"},
      {"announced length arrived, then the connection broke", shown(2), with(result(CURLE_RECV_ERROR),
       [](TransferFacts& t) { t.bodyBytes = 2; }), "reply"},
      {"announced length arrived, then the deadline", shown(2), with(result(CURLE_OPERATION_TIMEDOUT),
       [](TransferFacts& t) { t.bodyBytes = 2; }), "reply"},
      {"HTTP/2 last frame, then a NO_ERROR reset while sending", shown(), h2(CURLE_HTTP2_STREAM, true, 0), "reply"},
      {"HTTP/2 last frame, then GOAWAY", shown(), h2(CURLE_OK, true, std::nullopt, 0), "reply"},
      {"HTTP/2 empty reply of announced length 0, reset while sending", shown(0), h2(CURLE_HTTP2_STREAM, false, 0),
       "reply"},
      {"HTTP/2 unwatched, libcurl calls it complete", shown(), h2Unwatched(CURLE_OK), "reply"},
      {"redirect to follow", followed, result(CURLE_WRITE_ERROR), "redirect 302 /next"},

      // Bodies cut short.
      {"deadline while reading the body", shown(), result(CURLE_OPERATION_TIMEDOUT),
       "reply cut: deadline exceeded while reading the reply body"},
      {"announced length not reached", shown(10), with(result(CURLE_PARTIAL_FILE),
       [](TransferFacts& t) { t.bodyBytes = 4; }), "reply cut: reply body ended before its announced length"},
      {"connection ended without close_notify", shownUntilClose(), result(CURLE_OK),
       "reply cut: connection lost while reading the reply body"},
      {"connection lost, no length announced", shown(), result(CURLE_RECV_ERROR),
       "reply cut: connection lost while reading the reply body"},
      {"connection lost, length announced", shown(10), result(CURLE_RECV_ERROR),
       "reply cut: connection lost while reading the reply body"},
      {"connection closed, no length announced", shown(), result(CURLE_PARTIAL_FILE),
       "reply cut: connection lost while reading the reply body"},
      {"chunked framing not ended", shownChunked(false), result(CURLE_OK), "reply cut: connection lost while reading the reply body"},
      // libcurl refused the framing before the reader did: its error, the connection still there.
      {"chunked framing refused by libcurl", shownChunked(false), result(CURLE_RECV_ERROR),
       "reply cut: malformed chunked framing"},
      {"chunked trailer line past libcurl's buffer", shownChunked(false), result(CURLE_TOO_LARGE),
       "reply cut: malformed chunked framing"},
      {"chunked framing not ended, connection reset", shownChunked(false), result(CURLE_RECV_ERROR,
       ConnectionEnd::Broken), "reply cut: connection lost while reading the reply body"},
      {"chunked framing not ended, connection closed", shownChunked(false), result(CURLE_RECV_ERROR,
       ConnectionEnd::Closed), "reply cut: connection lost while reading the reply body"},
      {"chunked framing not ended, close_notify", shownChunked(false), with(result(CURLE_RECV_ERROR),
       [](TransferFacts& t) { t.tlsClosed = true; }), "reply cut: connection lost while reading the reply body"},
      {"chunked framing not ended, plain http", shownChunked(false), with(result(CURLE_RECV_ERROR),
       [](TransferFacts& t) { t.tls = false; }), "reply cut: connection lost while reading the reply body"},
      {"announced length not reached, closed without close_notify", shown(10), with(result(CURLE_RECV_ERROR,
       ConnectionEnd::Closed), [](TransferFacts& t) { t.bodyBytes = 4; }),
       "reply cut: reply body ended before its announced length"},
      {"announced length not reached, connection reset", shown(10), with(result(CURLE_RECV_ERROR,
       ConnectionEnd::Broken), [](TransferFacts& t) { t.bodyBytes = 4; }),
       "reply cut: connection lost while reading the reply body"},
      {"HTTP/2 protocol error that libcurl calls a success", shown(), h2(CURLE_OK, false),
       "reply cut: HTTP/2 protocol error"},
      {"HTTP/2 stream reset by the server", shown(), h2(CURLE_HTTP2_STREAM, false, 2),
       "reply cut: HTTP/2 stream was reset by the server"},
      {"HTTP/2 NO_ERROR reset before the last frame", shown(), h2(CURLE_OK, false, 0),
       "reply cut: HTTP/2 stream was reset by the server"},
      {"HTTP/2 GOAWAY with an error code", shown(), h2(CURLE_RECV_ERROR, false, std::nullopt, 1),
       "reply cut: HTTP/2 protocol error"},
      {"HTTP/2 GOAWAY without one", shown(), h2(CURLE_PARTIAL_FILE, false, std::nullopt, 0),
       "reply cut: connection lost while reading the reply body"},
      {"HTTP/2 connection closed short of the length", shown(8), with(h2(CURLE_PARTIAL_FILE, false),
       [](TransferFacts& t) { t.connectionEnd = ConnectionEnd::Closed; }),
       "reply cut: reply body ended before its announced length"},
      {"HTTP/2 violation short of the length", shown(8), h2(CURLE_PARTIAL_FILE, false),
       "reply cut: HTTP/2 protocol error"},
      {"HTTP/2 connection lost", shown(), with(h2(CURLE_RECV_ERROR, false),
       [](TransferFacts& t) { t.connectionEnd = ConnectionEnd::Broken; }),
       "reply cut: connection lost while reading the reply body"},
      {"HTTP/2 unwatched, stream error", shown(), h2Unwatched(CURLE_HTTP2_STREAM),
       "reply cut: HTTP/2 stream was reset by the server"},
      {"HTTP/2 unwatched, protocol error", shown(), h2Unwatched(CURLE_HTTP2), "reply cut: HTTP/2 protocol error"},
      {"HTTP/2 unwatched, connection lost", shown(), h2Unwatched(CURLE_RECV_ERROR, ConnectionEnd::Broken),
       "reply cut: connection lost while reading the reply body"},
      {"HTTP/2 unwatched, closed short of the length", shown(8), h2Unwatched(CURLE_PARTIAL_FILE,
       ConnectionEnd::Closed), "reply cut: reply body ended before its announced length"},
      {"close_notify, then a reset, the connection not marked closed", shown(10), with(result(CURLE_RECV_ERROR,
       ConnectionEnd::Broken), [](TransferFacts& t) { t.tlsClosed = true; t.bodyBytes = 4; }),
       "reply cut: reply body ended before its announced length"},
      {"reader stopped on gzip", gzipBroken, result(CURLE_WRITE_ERROR),
       "reply cut: gzip: corrupt compressed data in the reply body"},
      {"out of memory in the body", shown(), result(CURLE_OUT_OF_MEMORY), "reply cut: out of memory"},
      {"output lost", outputLost, result(CURLE_WRITE_ERROR), "reply, output lost"},
      {"a code the table does not know", shown(), result(CURLE_FILESIZE_EXCEEDED),
       "reply cut: transfer failed (Maximum file size exceeded)"},

      // A head begun, not finished.
      {"head cut off", headBegun(), result(CURLE_OK), "failure: connection lost while reading the reply head"},
      {"head line over libcurl's limit", headBegun(), result(CURLE_TOO_LARGE), "failure: reply head too large"},
      {"out of memory inside the head", headBegun(), result(CURLE_OUT_OF_MEMORY), "failure: out of memory"},
      {"head cut by a reset", headBegun(), result(CURLE_RECV_ERROR, ConnectionEnd::Broken),
       "failure: connection lost while reading the reply head"},
      {"head begun, then not processed", headBegun(), with(result(CURLE_RECV_ERROR, ConnectionEnd::Closed),
       [](TransferFacts& t) { t.notProcessed = true; }), "failure: connection lost while reading the reply head"},
      {"HTTP/2 head begun on an open connection, then a stream error", headBegun(), h2(CURLE_HTTP2_STREAM, false),
       "failure: HTTP/2 protocol error"},
      {"HTTP/2 head begun, then reset", headBegun(), h2(CURLE_HTTP2_STREAM, false, 2),
       "failure: HTTP/2 stream was reset by the server"},
      {"HTTP/2 head begun, then the connection closed", headBegun(), with(h2(CURLE_PARTIAL_FILE, false),
       [](TransferFacts& t) { t.connectionEnd = ConnectionEnd::Closed; }),
       "failure: connection lost while reading the reply head"},
      {"HTTP/2 head begun, then GOAWAY with an error code", headBegun(), h2(CURLE_RECV_ERROR, false, std::nullopt, 1),
       "failure: HTTP/2 protocol error"},
      {"HTTP/2 unwatched head begun, then a stream error", headBegun(), h2Unwatched(CURLE_HTTP2_STREAM),
       "failure: HTTP/2 stream was reset by the server"},
      {"head refused by the reader", malformed, result(CURLE_WRITE_ERROR), "failure: malformed reply head"},
      {"deadline inside the head", headBegun(), result(CURLE_OPERATION_TIMEDOUT), deadline},

      // No head at all.
      {"status line over libcurl's limit", nothing(), result(CURLE_TOO_LARGE), "failure: reply head too large"},
      {"out of memory before the head", nothing(), result(CURLE_OUT_OF_MEMORY), "failure: out of memory"},
      {"not processed", nothing(), with(result(CURLE_COULDNT_CONNECT), [](TransferFacts& t) { t.notProcessed = true; }),
       "not processed"},
      {"not HTTP at all", nothing(), result(CURLE_UNSUPPORTED_PROTOCOL), "failure: malformed reply head"},
      {"weird reply", nothing(), result(CURLE_WEIRD_SERVER_REPLY), "failure: malformed reply head"},
      {"deadline", nothing(), result(CURLE_OPERATION_TIMEDOUT), deadline},
      {"handshake limit", nothing(), timedOutHandshake, "failure: TLS handshake timed out"},
      {"name look-up", nothing(), result(CURLE_COULDNT_RESOLVE_HOST), "failure: could not resolve host"},
      {"connection refused", nothing(), refused, "failure: could not connect: Connection refused"},
      {"untrusted certificate", nothing(), with(result(CURLE_PEER_FAILED_VERIFICATION),
       [](TransferFacts& t) { t.verifyResult = 20; }), "failure: TLS certificate is not trusted"},
      {"expired certificate", nothing(), with(result(CURLE_PEER_FAILED_VERIFICATION),
       [](TransferFacts& t) { t.verifyResult = 10; }), "failure: TLS certificate has expired"},
      {"certificate for another host", nothing(), with(result(CURLE_PEER_FAILED_VERIFICATION),
       [](TransferFacts& t) { t.verifyResult = 1; }), "failure: TLS certificate is not valid for this host"},
      {"certificate for another host, chain verdict 0", nothing(), result(CURLE_PEER_FAILED_VERIFICATION),
       "failure: TLS certificate is not valid for this host"},
      {"handshake failed", nothing(), result(CURLE_SSL_CONNECT_ERROR), "failure: TLS handshake failed"},
      {"certificate fault reported as a failed handshake", nothing(), with(result(CURLE_SSL_CONNECT_ERROR),
       [](TransferFacts& t) { t.certificateError = 20; }), "failure: TLS certificate is not trusted"},
      {"trust store unreadable", nothing(), with(result(CURLE_SSL_CACERT_BADFILE),
       [](TransferFacts& t) { t.defaultTrustFile = "/etc/ssl/certs/ca-certificates.crt"; }),
       "failure: trust store unusable: \"/etc/ssl/certs/ca-certificates.crt\": no certificate could be read from it"},
      {"closed without a reply", nothing(), result(CURLE_GOT_NOTHING),
       "failure: server closed the connection without a reply"},
      {"HTTP/2 connection ended before the head", nothing(), with(h2(CURLE_PARTIAL_FILE, false),
       [](TransferFacts& t) { t.connectionEnd = ConnectionEnd::Closed; }),
       "failure: server closed the connection without a reply"},
      {"lost while sending", nothing(), result(CURLE_SEND_ERROR), "failure: connection lost while sending the request"},
      {"lost while waiting", nothing(), result(CURLE_RECV_ERROR, ConnectionEnd::Broken),
       "failure: connection lost while awaiting the reply"},
      {"closed without close_notify, no reply", nothing(), result(CURLE_RECV_ERROR, ConnectionEnd::Closed),
       "failure: server closed the connection without a reply"},
      {"closed after close_notify, no reply", nothing(), with(result(CURLE_PARTIAL_FILE, ConnectionEnd::Closed),
       [](TransferFacts& t) { t.tlsClosed = true; }), "failure: server closed the connection without a reply"},
      {"plain http closed, no reply", nothing(), with(result(CURLE_PARTIAL_FILE),
       [](TransferFacts& t) { t.tls = false; }), "failure: server closed the connection without a reply"},
      {"plain http reset, no reply", nothing(), with(result(CURLE_RECV_ERROR),
       [](TransferFacts& t) { t.tls = false; }), "failure: connection lost while awaiting the reply"},
      {"HTTP/2 reset before the head", nothing(), h2(CURLE_HTTP2_STREAM, false, 2),
       "failure: HTTP/2 stream was reset by the server"},
      {"HTTP/2 violation before the head", nothing(), h2(CURLE_HTTP2_STREAM, false),
       "failure: HTTP/2 protocol error"},
      {"HTTP/2 framing", nothing(), h2(CURLE_HTTP2, false), "failure: HTTP/2 protocol error"},
      {"HTTP/2 GOAWAY with an error while sending", nothing(), h2(CURLE_SEND_ERROR, false, std::nullopt, 2),
       "failure: server closed the connection without a reply"},
      {"HTTP/2 connection broken while sending", nothing(), with(h2(CURLE_SEND_ERROR, false),
       [](TransferFacts& t) { t.connectionEnd = ConnectionEnd::Broken; }),
       "failure: connection lost while sending the request"},
      {"HTTP/2 GOAWAY, then the connection closed", nothing(), with(h2(CURLE_PARTIAL_FILE, false, std::nullopt, 0),
       [](TransferFacts& t) { t.connectionEnd = ConnectionEnd::Closed; }),
       "failure: server closed the connection without a reply"},

      // On the way through a proxy.
      {"proxy refuses the tunnel", nothing(), via(Route::HttpProxy, result(CURLE_RECV_ERROR), 403),
       "failure: proxy refused the tunnel with status 403"},
      {"proxy refuses the tunnel with the lowest refusal", nothing(), via(Route::HttpProxy, result(CURLE_RECV_ERROR),
       300), "failure: proxy refused the tunnel with status 300"},
      // The tunnel stands once the service's handshake began inside it: then nothing came.
      {"http proxy's tunnel up, one handshake", nothing(), via(Route::HttpProxy, result(CURLE_GOT_NOTHING), 200, 1),
       "failure: server closed the connection without a reply"},
      {"https proxy's tunnel up, two handshakes", nothing(), via(Route::HttpsProxy, result(CURLE_GOT_NOTHING), 200,
       2), "failure: server closed the connection without a reply"},
      {"proxy closes before the tunnel", nothing(), via(Route::HttpProxy, result(CURLE_RECV_ERROR), 0, 0),
       "failure: proxy closed the connection before the tunnel was up"},
      {"proxy answers CONNECT with what is not HTTP", nothing(), via(Route::HttpProxy,
       result(CURLE_BAD_FUNCTION_ARGUMENT), 0, 0), "failure: proxy failed"},
      {"proxy answers CONNECT with a weird reply", nothing(), via(Route::HttpsProxy,
       result(CURLE_WEIRD_SERVER_REPLY), 0, 1), "failure: proxy failed"},
      {"proxy's CONNECT answer too large for libcurl", nothing(), via(Route::HttpProxy, result(CURLE_RECV_ERROR),
       200, 0), "failure: proxy failed"},
      {"proxy answers CONNECT with an interim status", nothing(), via(Route::HttpProxy, result(CURLE_RECV_ERROR),
       100, 0), "failure: proxy failed"},
      {"http proxy's name not found, whatever code says so", nothing(), via(Route::HttpsProxy,
       result(CURLE_COULDNT_RESOLVE_HOST), 0, 0), "failure: could not resolve proxy host"},
      {"SOCKS5 proxy's name not found", nothing(), via(Route::SocksProxy,
       result(CURLE_COULDNT_RESOLVE_HOST), 0, 0), "failure: could not resolve proxy host"},
      {"proxy host unknown", nothing(), via(Route::HttpProxy, result(CURLE_COULDNT_RESOLVE_PROXY)),
       "failure: could not resolve proxy host"},
      {"proxy refuses the connection", nothing(), via(Route::HttpProxy, refused),
       "failure: could not connect to the proxy: Connection refused"},
      {"https proxy refuses the connection", nothing(), via(Route::HttpsProxy, refused, 0, 0),
       "failure: could not connect to the proxy: Connection refused"},
      {"SOCKS proxy refuses the connection", nothing(), via(Route::SocksProxy, refused, 0, 0),
       "failure: could not connect to the proxy: Connection refused"},
      {"plain http through a proxy that closes: no tunnel", nothing(), via(Route::HttpProxy,
       with(result(CURLE_GOT_NOTHING), [](TransferFacts& t) { t.tls = false; }), 0, 0),
       "failure: proxy closed the connection without a reply"},
      {"https proxy's certificate", nothing(), via(Route::HttpsProxy, with(result(CURLE_PEER_FAILED_VERIFICATION),
       [](TransferFacts& t) { t.proxyVerifyResult = 20; }), 0, 1), "failure: proxy TLS certificate is not trusted"},
      {"service's certificate behind an https proxy", nothing(), via(Route::HttpsProxy,
       with(result(CURLE_PEER_FAILED_VERIFICATION), [](TransferFacts& t) { t.verifyResult = 10; }), 200, 2),
       "failure: TLS certificate has expired"},
      {"https proxy's handshake", nothing(), via(Route::HttpsProxy, result(CURLE_SSL_CONNECT_ERROR), 0, 1),
       "failure: proxy TLS handshake failed"},
      {"SOCKS credentials refused", nothing(), via(Route::SocksProxy, with(result(CURLE_PROXY),
       [](TransferFacts& t) { t.proxyError = CURLPX_USER_REJECTED; })),
       "failure: SOCKS proxy refused the user name or password"},
      {"SOCKS proxy's connection refused", nothing(), via(Route::SocksProxy, with(result(CURLE_PROXY),
       [](TransferFacts& t) { t.proxyError = CURLPX_REPLY_CONNECTION_REFUSED; })),
       "failure: SOCKS proxy could not connect: Connection refused"},
      {"other proxy failure", nothing(), via(Route::HttpProxy, result(CURLE_PROXY)), "failure: proxy failed"},

      {"a code the table does not know, no reply", nothing(), result(CURLE_FILESIZE_EXCEEDED),
       "failure: transfer failed (Maximum file size exceeded)"},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(verdict(c.reply, c.transfer), c.expected) << c.name;
}

// A SOCKS proxy's words that the host refused the connection belong to that
// answer alone.
TEST(Verdict, SocksRefusalOnlyForItsCode) {
  // Goes through libcurl's whole range of proxy codes, with CURLPX_LAST as the end marker that is
  // not itself a code, so codes added by a newer libcurl are covered without a change here.
  for (int code = CURLPX_OK; code < CURLPX_LAST; ++code) {
    // The one code that may use the words; its full text is checked in the table above.
    if (code == CURLPX_REPLY_CONNECTION_REFUSED) continue;
    const TransferFacts t =
        via(Route::SocksProxy, with(result(CURLE_PROXY), [code](TransferFacts& f) { f.proxyError = code; }));
    // Looks just for the phrase and leaves the rest of the wording open, so other SOCKS causes can
    // be reworded freely. The code in the message is what identifies a failing round, as the loop
    // has no row names.
    EXPECT_EQ(verdict(nothing(), t).find("Connection refused"), std::string::npos) << "CURLproxycode " << code;
  }
}

// The same libcurl error is worded by the store that was in use. Its file leads to SSL_CERT_FILE
// and its directory to SSL_CERT_DIR.
TEST(Verdict, UnreadableTrustStoreNamesWhereItCameFrom) {
  const TransferFacts badFile = with(result(CURLE_SSL_CACERT_BADFILE), [](TransferFacts& t) {
    // Set in all three checks although none expects it: this default may be named only when the
    // store has nothing of its own to name, as in the table's row for an unreadable trust store.
    t.defaultTrustFile = "/etc/ssl/certs/ca-certificates.crt";
  });
  // The quotes inside the path must come out escaped, or the reader could not tell where the
  // quoted path ends.
  EXPECT_EQ(verdict(nothing(), badFile, TrustStore{"/tmp/ca \"x\".pem", "", false}),
            "failure: trust store unusable: SSL_CERT_FILE \"/tmp/ca \\\"x\\\".pem\": no certificate could be read "
            "from it");
  EXPECT_EQ(verdict(nothing(), badFile, TrustStore{"", "/tmp/certs", false}),
            "failure: trust store unusable: SSL_CERT_DIR \"/tmp/certs\": no certificate could be read from it");
  // Both paths are empty here, as in the default store, so the true in third place is what selects
  // the system's root store over the default file.
  EXPECT_EQ(verdict(nothing(), badFile, TrustStore{"", "", true}),
            "failure: trust store unusable: the system's root store: no certificate could be read from it");
}

}  // namespace
}  // namespace tw
