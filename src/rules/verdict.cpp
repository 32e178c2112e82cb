#include "rules/verdict.h"

#include <curl/curl.h>

#include "platform/platform.h"
#include "util/text.h"

namespace tw {

namespace {

constexpr std::string_view kHeadTooLarge = "reply head too large";
constexpr std::string_view kMalformedHead = "malformed reply head";
constexpr std::string_view kH2ProtocolError = "HTTP/2 protocol error";
constexpr std::string_view kH2StreamReset = "HTTP/2 stream was reset by the server";

Failure cause(std::string_view text) { return {std::string(text), {}}; }

std::string connectFailure(const TransferFacts& t, std::string_view what) {
  const std::string text = fillTemplate("could not connect%s", {what});
  return t.osError != 0 ? text + ": " + platform::errorText(static_cast<int>(t.osError)) : text;
}

std::string_view certificateFailure(long verifyResult) {
  switch (verifyResult) {
    // The chain was fine, the name was not. libcurl checks the name itself
    // once the handshake is done, and when that fails it has not yet recorded
    // the chain's result: the value is still its "not known" 1.
    case 0:
    case 1:
    case 62:  // X509_V_ERR_HOSTNAME_MISMATCH, should OpenSSL check the name
      return "TLS certificate is not valid for this host";
    case 9: return "TLS certificate is not yet valid";  // X509_V_ERR_CERT_NOT_YET_VALID
    case 10: return "TLS certificate has expired";      // X509_V_ERR_CERT_HAS_EXPIRED
    default: return "TLS certificate is not trusted";
  }
}

std::string_view socksFailure(long code) {
  switch (code) {
    case CURLPX_NO_AUTH: return "SOCKS proxy demands another kind of authentication";
    case CURLPX_USER_REJECTED: return "SOCKS proxy refused the user name or password";
    case CURLPX_CLOSED: return "SOCKS proxy closed the connection";
    case CURLPX_REPLY_NOT_ALLOWED: return "SOCKS proxy does not allow the connection";
    case CURLPX_REPLY_CONNECTION_REFUSED: return "SOCKS proxy could not connect: Connection refused";
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE: return "SOCKS proxy could not reach the host";
    case CURLPX_RESOLVE_HOST: return "could not resolve host";
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE: return "SOCKS proxy failed to connect to the host";
    case CURLPX_REPLY_TTL_EXPIRED: return "SOCKS proxy timed out connecting to the host";
    default: return "SOCKS proxy failed";
  }
}

// The peer ended the connection in order: the end of its stream was read, or
// its TLS session said goodbye first.
bool closedByPeer(const TransferFacts& t) { return t.tlsClosed || t.connectionEnd == ConnectionEnd::Closed; }

// How the stream or connection ended before the reply did, from the frames
// when the watch saw them, else from libcurl's code and the TLS session's reads.
enum class Ending {
  StreamReset,         // the server reset the stream
  ServerEnded,         // the server ended the connection in order (GOAWAY without error, a close)
  ServerEndedInError,  // the server ended the connection with an error code (GOAWAY)
  Broken,              // a read or write failed
  EndedHere,           // HTTP/2: this side found a violation and ended the stream or connection
  NotKnown,            // no observation: only libcurl's code tells
};

Ending endingOf(const TransferFacts& t) {
  if (t.http2 && t.h2Watched) {
    if (t.h2Reset) return Ending::StreamReset;
    if (t.h2GoAway) return *t.h2GoAway == 0 ? Ending::ServerEnded : Ending::ServerEndedInError;
    if (closedByPeer(t)) return Ending::ServerEnded;
    if (t.connectionEnd == ConnectionEnd::Broken) return Ending::Broken;
    // The connection was still there: libcurl may even call that a success.
    return Ending::EndedHere;
  }
  if (t.http2 && t.result == CURLE_HTTP2_STREAM) return Ending::StreamReset;
  if (t.http2 && t.result == CURLE_HTTP2) return Ending::EndedHere;
  if (closedByPeer(t)) return Ending::ServerEnded;
  if (t.connectionEnd == ConnectionEnd::Broken) return Ending::Broken;
  return Ending::NotKnown;
}

// The last resort, for a code this table does not know.
Failure fallback(const TransferFacts& t) { return {fillTemplate("transfer failed (%s)", {t.resultText}), {}}; }

bool bodyComplete(const ReplyHead& head, const ReplyFacts& reply, const TransferFacts& t) {
  if (head.bodyLength) return t.bodyBytes >= *head.bodyLength;
  if (head.chunked) return reply.framingEnded;
  // Without frames to read, libcurl's result is all there is.
  if (t.http2) return t.h2Watched ? t.h2EndStream : t.result == CURLE_OK;
  // A connection that ends without TLS's own end (close_notify) may have been
  // cut anywhere; libcurl takes that for the body's end all the same.
  if (head.closeDelimited && t.tls) return t.tlsClosed;
  return t.result == CURLE_OK;
}

// libcurl reads a chunked body's framing too, after the reader has seen each
// piece, and ends the transfer when it refuses it: with a receive error, or
// with "too large" for a trailer line past its buffer. The reader refuses
// all that libcurl 8.14.1 does, on the same piece; should a libcurl refuse
// first, its error on a connection still open, that neither side closed, is
// that refusal. Only a TLS connection's end is observed: over plain http
// nothing tells such an error from a broken connection.
bool framingRefusedByLibcurl(const ReplyHead& head, const TransferFacts& t) {
  return head.chunked && t.tls && (t.result == CURLE_RECV_ERROR || t.result == CURLE_TOO_LARGE);
}

Failure bodyCut(const ReplyHead& head, const TransferFacts& t) {
  const std::string_view lost = "connection lost while reading the reply body";
  // An orderly end of the connection before the body's.
  const std::string_view ended = head.bodyLength ? "reply body ended before its announced length" : lost;
  switch (t.result) {
    case CURLE_OPERATION_TIMEDOUT: return cause(kBodyDeadlineCause);
    case CURLE_OUT_OF_MEMORY: return cause("out of memory");
    default: break;
  }
  switch (endingOf(t)) {
    case Ending::StreamReset: return cause(kH2StreamReset);
    case Ending::ServerEnded: return cause(ended);
    case Ending::ServerEndedInError:
    case Ending::EndedHere: return cause(kH2ProtocolError);
    case Ending::Broken: return cause(lost);
    case Ending::NotKnown: break;
  }
  if (framingRefusedByLibcurl(head, t)) return cause(kMalformedChunked);
  switch (t.result) {
    case CURLE_OK:
    case CURLE_PARTIAL_FILE: return cause(ended);
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR: return cause(lost);
    default: return fallback(t);
  }
}

// Before any head was complete, a head larger than libcurl takes: it gives up
// on a line over its own limit before the program could count it.
bool headTooLargeForLibcurl(const TransferFacts& t) { return t.result == CURLE_TOO_LARGE; }

// A final head began and did not end.
Failure headCut(const TransferFacts& t) {
  const std::string_view lost = "connection lost while reading the reply head";
  switch (t.result) {
    case CURLE_OPERATION_TIMEDOUT: return cause(kDeadlineCause);
    case CURLE_OUT_OF_MEMORY: return cause("out of memory");
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return cause(kMalformedHead);
    default: break;
  }
  if (headTooLargeForLibcurl(t)) return cause(kHeadTooLarge);
  switch (endingOf(t)) {
    case Ending::StreamReset: return cause(kH2StreamReset);
    case Ending::ServerEndedInError:
    case Ending::EndedHere: return cause(kH2ProtocolError);
    case Ending::ServerEnded:
    case Ending::Broken:
    case Ending::NotKnown: break;
  }
  switch (t.result) {
    case CURLE_OK:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return cause(lost);
    default: return fallback(t);
  }
}

// Only an https address goes through an http or https proxy by a tunnel.
bool tunnels(const TransferFacts& t) { return (t.route == Route::HttpProxy || t.route == Route::HttpsProxy) && t.tls; }

// The tunnel stood: the service's TLS handshake began inside it.
bool tunnelUp(const TransferFacts& t) { return t.handshakes >= (t.route == Route::HttpsProxy ? 2 : 1); }

// No head at all.
Failure noReply(const TransferFacts& t, const TrustStore& trust) {
  // Before the tunnel stands, a TLS failure behind an https proxy is the
  // proxy's own (over plain http there is no other TLS at all).
  const bool proxyTLS = t.route == Route::HttpsProxy && (!t.tls || t.handshakes < 2);
  const bool tunnelRefused = tunnels(t) && t.tunnelCode >= 300;
  if (tunnelRefused) {
    return {fillTemplate("proxy refused the tunnel with status %d", {std::to_string(t.tunnelCode)}), {}};
  }
  // Through a proxy, a failed look-up that libcurl reports as such is the
  // proxy's name: with an http or https proxy it is the only name this side
  // looks up, and a SOCKS5 proxy's host that cannot be resolved here comes
  // back as the proxy's failure (CURLE_PROXY).
  const bool proxyNameOnly = t.route != Route::Direct;
  switch (t.result) {
    case CURLE_OPERATION_TIMEDOUT: return cause(kDeadlineCause);
    case CURLE_COULDNT_RESOLVE_HOST:
      return cause(proxyNameOnly ? "could not resolve proxy host" : "could not resolve host");
    case CURLE_COULDNT_RESOLVE_PROXY: return cause("could not resolve proxy host");
    case CURLE_COULDNT_CONNECT: return {connectFailure(t, t.route == Route::Direct ? "" : " to the proxy"), {}};
    case CURLE_PROXY: return cause(t.route == Route::SocksProxy ? socksFailure(t.proxyError) : "proxy failed");
    case CURLE_PEER_FAILED_VERIFICATION:
      return {std::string(proxyTLS ? "proxy " : "") +
                  std::string(certificateFailure(proxyTLS ? t.proxyVerifyResult : t.verifyResult)),
              {}};
    case CURLE_SSL_CONNECT_ERROR:
      if (proxyTLS) return cause("proxy TLS handshake failed");
      // A certificate fault that libcurl reported only as a failed handshake.
      if (t.certificateError != 0) return cause(certificateFailure(t.certificateError));
      return cause("TLS handshake failed");
    case CURLE_SSL_CACERT_BADFILE: return unreadableTrustStore(trust, t.defaultTrustFile);
    case CURLE_OUT_OF_MEMORY: return cause("out of memory");
    default: break;
  }
  const bool closes = t.result == CURLE_GOT_NOTHING || t.result == CURLE_PARTIAL_FILE || t.result == CURLE_RECV_ERROR ||
                      t.result == CURLE_SEND_ERROR;
  if (tunnels(t) && (t.tunnelCode == 0 || !tunnelUp(t))) {
    // Whatever went wrong before the tunnel stood happened at the proxy: a
    // close before its answer, or an answer libcurl could not take (not
    // HTTP, an interim status, a head too large).
    if (t.tunnelCode == 0 && closes) return cause("proxy closed the connection before the tunnel was up");
    return cause("proxy failed");
  }
  switch (t.result) {
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL: return cause(kMalformedHead);
    default: break;
  }
  if (headTooLargeForLibcurl(t)) return cause(kHeadTooLarge);
  if (!closes && t.result != CURLE_HTTP2 && t.result != CURLE_HTTP2_STREAM) return fallback(t);
  // Plain http goes through an http or https proxy as a request to the proxy
  // itself: the connection that ends is the proxy's.
  const bool forwarded = !t.tls && (t.route == Route::HttpProxy || t.route == Route::HttpsProxy);
  const std::string_view closed =
      forwarded ? "proxy closed the connection without a reply" : "server closed the connection without a reply";
  const std::string_view lost = t.result == CURLE_SEND_ERROR ? "connection lost while sending the request"
                                                             : "connection lost while awaiting the reply";
  switch (endingOf(t)) {
    case Ending::StreamReset: return cause(kH2StreamReset);
    case Ending::ServerEnded:
    case Ending::ServerEndedInError: return cause(closed);
    case Ending::Broken: return cause(lost);
    case Ending::EndedHere: return cause(kH2ProtocolError);
    case Ending::NotKnown: break;
  }
  if (t.result == CURLE_SEND_ERROR) return cause(lost);
  // Over plain http the connection's end is known only from libcurl's code.
  if (t.result == CURLE_GOT_NOTHING || (!t.tls && t.result == CURLE_PARTIAL_FILE)) return cause(closed);
  return cause(lost);
}

}  // namespace

HopResult judgeHop(const ReplyFacts& reply, const TransferFacts& transfer, const TrustStore& trust) {
  if (transfer.handshakeTimedOut) return cause("TLS handshake timed out");
  if (reply.followed && reply.head) return Redirected{reply.head->code, reply.head->location};
  if (reply.shown && reply.head) {
    if (reply.outputLost) return Delivered{std::nullopt, true};
    if (reply.stopped) return Delivered{reply.stopped};
    if (bodyComplete(*reply.head, reply, transfer)) return Delivered{};
    return Delivered{bodyCut(*reply.head, transfer)};
  }
  if (reply.stopped) return *reply.stopped;
  if (transfer.notProcessed && !reply.headBegun) return NotProcessed{};
  if (reply.headBegun) return headCut(transfer);
  return noReply(transfer, trust);
}

}  // namespace tw
