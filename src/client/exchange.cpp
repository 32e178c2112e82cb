#include "client/exchange.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

#include "client/chain.h"
#include "client/gzip.h"
#include "client/http_text.h"
#include "client/proxy.h"
#include "client/redirect.h"
#include "config.h"
#include "platform/platform.h"
#include "util/text.h"

namespace tw {

namespace {

constexpr long kConnectTimeoutMs = 30000;
// The TLS handshake with the service, from the moment the connection (or the
// proxy tunnel) under it is up.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);

// libcurl's receive buffer: its 16 KiB default turns a large body into many
// small callbacks and copies.
constexpr long kReceiveBufferBytes = 512L * 1024;
// TLS 1.2 at least, 1.3 at most (the maximum sits in the upper 16 bits).
constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | (static_cast<long>(CURL_SSLVERSION_TLSv1_3) << 16);

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;

// libcurl is set up only on the paths that send something.
void initCurlOnce() {
  static const bool done = [] {
    // libcurl would write the TLS session secrets to the file this names, and
    // with them everything sent, the key included. The program writes no files.
    platform::unsetEnvironment("SSLKEYLOGFILE");
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  (void)done;
}

bool hasControlByte(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  }
  return false;
}

// State the callbacks share during one transfer.
struct Transfer {
  // The head of the reply being read.
  int code = 0;
  std::string statusLine;
  std::optional<std::string> contentEncoding;  // first value seen
  std::optional<std::string> location;         // first value seen
  bool headComplete = false;                   // the final (non-1xx) head has ended
  bool lengthAnnounced = false;                // the final head carried a Content-Length
  bool followed = false;                       // the head is a redirect that will be followed: the transfer stops there

  // The TLS handshake with the service is the n-th one on the connection (the
  // second behind an https proxy); 0 when there is none (an http address).
  int serviceHandshake = 0;
  int handshakesStarted = 0;
  std::optional<Clock::time_point> serviceHandshakeStart;

  HttpReply reply;
  GzipDecoderPtr gzip;
  std::string bodyFailure;               // set by the write callback when it stops the transfer
  char curlError[CURL_ERROR_SIZE] = {};  // libcurl's own words on the failure, if any
};

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.ends_with("\r\n")) {
    line.remove_suffix(2);
  } else if (line.ends_with("\n")) {
    line.remove_suffix(1);
  }
  if (line.starts_with("HTTP/")) {  // a new head: informational or final
    t.statusLine = std::string(line);
    t.code = 0;
    const std::size_t blank = line.find(' ');
    if (blank != std::string_view::npos) {
      for (std::size_t i = blank + 1; i < line.size() && i < blank + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
        t.code = t.code * 10 + (line[i] - '0');
      }
    }
    t.contentEncoding.reset();
    t.location.reset();
    t.lengthAnnounced = false;
    return n;
  }
  if (line.empty()) {
    if (t.code >= 200) {
      t.headComplete = true;
      if (followsRedirect(t.code) && t.location && !t.location->empty()) {
        // The body of a redirect is of no use: stop before reading any of it.
        t.followed = true;
        return 0;
      }
      if (t.contentEncoding && equalsIgnoreCaseASCII(trimBlanks(*t.contentEncoding), "gzip"))
        t.gzip = makeGzipDecoder();
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimBlanks(line.substr(colon + 1));
  if (equalsIgnoreCaseASCII(name, "Content-Encoding") && !t.contentEncoding) {
    t.contentEncoding = std::string(value);
  } else if (equalsIgnoreCaseASCII(name, "Location") && !t.location) {
    t.location = std::string(value);
  } else if (equalsIgnoreCaseASCII(name, "Content-Length")) {
    std::size_t length = 0;
    bool ok = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || length > (SIZE_MAX - 9) / 10) {
        ok = false;
        break;
      }
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (ok) {
      t.reply.body.sizeHint = length;
      t.lengthAnnounced = true;
    }
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // An exception must not cross libcurl's C frames: a body larger than memory
  // ends the reading like any other failure, with what arrived kept.
  try {
    if (!t.gzip) {
      appendBody(t.reply.body, std::string_view(data, n));
      return n;
    }
    t.reply.body.sizeHint = 0;  // the announced length is that of the compressed form
    t.bodyFailure = feedGzip(*t.gzip, std::string_view(data, n), t.reply.body);
  } catch (const std::bad_alloc&) {
    t.bodyFailure = "out of memory while reading the reply body";
  }
  return t.bodyFailure.empty() ? n : 0;  // 0 stops the transfer
}

CURLcode onSSLContext(CURL*, void*, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (++t.handshakesStarted == t.serviceHandshake) t.serviceHandshakeStart = Clock::now();
  return CURLE_OK;
}

// What the hop goes through on its way to the service.
enum class Route { direct, httpProxy, httpsProxy, socksProxy };

Route routeOf(const ProxyChoice& choice) {
  if (!choice.proxy) return Route::direct;
  const std::string& scheme = choice.proxy->scheme;
  if (scheme == "https") return Route::httpsProxy;
  if (scheme == "socks5" || scheme == "socks5h") return Route::socksProxy;
  return Route::httpProxy;
}

std::string connectFailure(CURL* h, std::string_view what) {
  long err = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &err);
  const std::string cause = fillTemplate("could not connect%s", {what});
  return err != 0 ? cause + ": " + platform::errorText(static_cast<int>(err)) : cause;
}

std::string certificateFailure(long verifyResult) {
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

std::string socksFailure(long code) {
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

// The cause of a failed transfer, in the program's own words.
std::string failureCause(CURL* h, CURLcode rc, const Transfer& t, Route route) {
  static const std::string headTooLarge = "reply head too large";
  const bool inBody = t.headComplete;
  long tunnelCode = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &tunnelCode);
  // Before the tunnel stands, a TLS failure behind an https proxy is the proxy's
  // own (over plain http there is no other TLS at all).
  const bool proxyTLS = route == Route::httpsProxy && (t.serviceHandshake == 0 || t.handshakesStarted < 2);
  const bool tunnels = (route == Route::httpProxy || route == Route::httpsProxy) && t.serviceHandshake != 0;
  if (tunnels && (tunnelCode < 200 || tunnelCode > 299) && tunnelCode != 0) {
    return fillTemplate("proxy refused the tunnel with status %d", {std::to_string(tunnelCode)});
  }
  const bool tunnelPending = tunnels && tunnelCode == 0;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return inBody ? "deadline exceeded while reading the reply body"
                    : "deadline exceeded (the overall time limit ran out while awaiting the reply headers)";
    case CURLE_COULDNT_RESOLVE_HOST: return "could not resolve host";
    case CURLE_COULDNT_RESOLVE_PROXY: return "could not resolve proxy host";
    case CURLE_COULDNT_CONNECT: return connectFailure(h, route == Route::direct ? "" : " to the proxy");
    case CURLE_PROXY: {
      long code = 0;
      curl_easy_getinfo(h, CURLINFO_PROXY_ERROR, &code);
      return route == Route::socksProxy ? socksFailure(code) : "proxy failed";
    }
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      curl_easy_getinfo(h, proxyTLS ? CURLINFO_PROXY_SSL_VERIFYRESULT : CURLINFO_SSL_VERIFYRESULT, &verify);
      return (proxyTLS ? "proxy " : "") + certificateFailure(verify);
    }
    case CURLE_SSL_CONNECT_ERROR: return proxyTLS ? "proxy TLS handshake failed" : "TLS handshake failed";
    case CURLE_GOT_NOTHING: return "server closed the connection without a reply";
    case CURLE_SEND_ERROR: return "connection lost while sending the request";
    case CURLE_RECV_ERROR:
      if (tunnelPending) return "proxy closed the connection before the tunnel was up";
      if (inBody) return "connection lost while reading the reply body";
      // libcurl refuses a reply head larger than its limit with this code.
      if (std::string_view(t.curlError).starts_with("Too large response headers")) return headTooLarge;
      return "connection lost while awaiting the reply";
    case CURLE_OUT_OF_MEMORY:
      // libcurl holds each header line in a buffer of bounded size and calls a
      // longer line a failure to allocate.
      if (!inBody && !t.statusLine.empty()) return headTooLarge;
      break;
    case CURLE_PARTIAL_FILE:
      // An HTTP/2 connection that ends (after a GOAWAY) before the stream's
      // reply head has come.
      if (!inBody) return "server closed the connection without a reply";
      // libcurl says this also for a cut chunked or HTTP/2 body of no stated length.
      return t.lengthAnnounced ? "reply body ended before its announced length"
                               : "connection lost while reading the reply body";
    case CURLE_WEIRD_SERVER_REPLY: return "malformed reply from the server";
    case CURLE_HTTP2: return "HTTP/2 protocol error";
    case CURLE_HTTP2_STREAM: return "HTTP/2 stream was reset by the server";
    case CURLE_WRITE_ERROR:
      if (!t.bodyFailure.empty()) return t.bodyFailure;
      break;
    default: break;
  }
  return fillTemplate("transfer failed (%s)", {curl_easy_strerror(rc)});
}

void setTrustStore(CURL* h, CURLoption fileOption, CURLoption dirOption) {
  // The conventional OpenSSL variables name another trust store in place of
  // the system's; libcurl does not read them itself.
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  const bool haveFile = file != nullptr && *file != '\0';
  const bool haveDir = dir != nullptr && *dir != '\0';
  if (!haveFile && !haveDir) return;
  curl_easy_setopt(h, fileOption, haveFile ? file : nullptr);
  curl_easy_setopt(h, dirOption, haveDir ? dir : nullptr);
}

// The proxy is always handed over explicitly: left unset, libcurl would pick
// one from the environment by rules of its own.
void setProxy(CURL* h, const ProxyChoice& choice) {
  if (!choice.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    return;
  }
  const ProxyAddress& proxy = *choice.proxy;
  curl_easy_setopt(h, CURLOPT_PROXY, proxyURL(proxy).c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (proxy.hasCredentials) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  // A SOCKS5 proxy is offered no authentication, or user name and password
  // when the address carries them; never GSS-API.
  curl_easy_setopt(h, CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_BASIC));
  // A proxy spoken to over TLS is held to the same trust store and versions
  // as the service; libcurl keeps these settings apart.
  curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, kTlsVersions);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  setTrustStore(h, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH);
}

bool handshakeDone(CURL* h) {
  curl_off_t done = 0;
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &done);
  return done > 0;
}

// Runs the transfer; libcurl has no limit of its own on the handshake alone,
// so the wait between rounds is cut short when that limit comes first.
CURLcode perform(CURL* h, Transfer& t, bool& handshakeTimedOut) {
  MultiPtr multi(curl_multi_init());
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    int waitMs = 1000;
    if (t.serviceHandshakeStart && !handshakeDone(h)) {
      const auto left = *t.serviceHandshakeStart + kHandshakeLimit - Clock::now();
      if (left <= Clock::duration::zero()) {
        handshakeTimedOut = true;
        break;
      }
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
      waitMs = static_cast<int>(std::min<decltype(ms)>(ms, waitMs));
    }
    curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr);
  }
  curl_multi_remove_handle(multi.get(), h);
  return result;
}

HopOutcome sendOne(const HttpRequest& request, const Address& address, const ProxySettings& proxies,
                   Clock::time_point deadline) {
  const ProxyChoice choice = chooseProxy(proxies, address.scheme, address.host, address.port);
  if (!choice.refusal.empty()) return HttpFailure{request.address, choice.refusal};
  const Route route = routeOf(choice);

  Transfer t;  // outlives the handle, which holds its error buffer
  t.reply.address = request.address;
  if (address.scheme == "https") t.serviceHandshake = route == Route::httpsProxy ? 2 : 1;
  CurlPtr handle(curl_easy_init());
  CURL* h = handle.get();
  if (h == nullptr) return HttpFailure{request.address, "out of memory"};

  // Header lines; a value of blanks only goes out as an empty field ("Name;").
  SlistPtr headers;
  const auto addHeader = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown != nullptr) {
      (void)headers.release();
      headers.reset(grown);
    }
  };
  for (const auto& [name, value] : request.headers) {
    const std::string_view v = trimBlanks(value);
    addHeader(v.empty() ? name + ";" : name + ": " + std::string(v));
  }
  addHeader("Accept-Encoding: gzip");
  addHeader("User-Agent: tarnwick/" TARNWICK_VERSION);
  addHeader("Expect:");

  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (remaining <= 0) {
    return HttpFailure{request.address,
                       "deadline exceeded (the overall time limit ran out while awaiting the reply headers)"};
  }

  curl_easy_setopt(h, CURLOPT_URL, request.address.c_str());
  // Redirects are followed by the program itself (see followRedirects), never
  // by libcurl, which would carry the key to wherever they point.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  setProxy(h, choice);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, kTlsVersions);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  // On Windows the system verifies the chain: Schannel does so anyway, and
  // OpenSSL is told to take its roots from the system's store.
  curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  setTrustStore(h, CURLOPT_CAINFO, CURLOPT_CAPATH);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The program's headers (the key among them) go to the service only, never
  // into a CONNECT request, and the proxy's reply is not shown as the status.
  curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.curlError);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (request.hasBody) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  bool handshakeTimedOut = false;
  const CURLcode rc = perform(h, t, handshakeTimedOut);
  if (handshakeTimedOut) return HttpFailure{request.address, "TLS handshake timed out"};
  if (!t.headComplete) return HttpFailure{request.address, failureCause(h, rc, t, route)};

  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  // Over HTTP/2 there is no reason phrase on the wire, and libcurl's own
  // status line is synthesised: the text comes from the code.
  const bool h2 = version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3;
  t.reply.code = t.code;
  t.reply.statusText = h2 ? statusTextHTTP2(t.code) : statusTextHTTP1(t.statusLine);
  if (t.followed) return HopReply{std::move(t.reply), *t.location};
  if (rc != CURLE_OK) {
    t.reply.readFailure = failureCause(h, rc, t, route);
  } else if (t.gzip) {
    t.reply.readFailure = finishGzip(*t.gzip);
  }
  return HopReply{std::move(t.reply), t.location.value_or("")};
}

}  // namespace

HttpOutcome sendRequest(const HttpRequest& request, Clock::time_point deadline) {
  // The header values are checked before anything is sent; the value itself
  // (it is the key) never appears in the cause.
  for (const auto& [name, value] : request.headers) {
    if (hasControlByte(value)) return HttpFailure{request.address, fillTemplate("invalid value for header %q", {name})};
  }
  initCurlOnce();
  // Read once, as the first request goes out; every redirect uses the same.
  const ProxySettings proxies = readProxySettings([](const char* name) { return std::getenv(name); });
  return followRedirects(request,
                         [&](const HttpRequest& r, const Address& a) { return sendOne(r, a, proxies, deadline); });
}

}  // namespace tw
