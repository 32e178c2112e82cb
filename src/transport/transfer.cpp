#include "transport/transfer.h"

#include <curl/curl.h>
#include <nghttp2/nghttp2ver.h>
#include <openssl/bio.h>
#include <openssl/opensslv.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "config.h"
#include "platform/platform.h"
#include "transport/h2watch.h"
#include "util/text.h"

// The program's version and the versions of the libraries it was compiled
// with, as one line of text kept in the binary: in a release build, where
// they are linked in, what a check of the release against its bill of
// materials reads. Nothing in the program uses it.
#if defined(__ELF__)
#define TARNWICK_KEPT [[gnu::used, gnu::retain]]
#else
#define TARNWICK_KEPT [[gnu::used]]
#endif
extern "C" TARNWICK_KEPT const char tarnwick_build_record[] =
    "tarnwick/" TARNWICK_VERSION " libcurl/" LIBCURL_VERSION " OpenSSL/" OPENSSL_VERSION_STR " nghttp2/" NGHTTP2_VERSION
    " zlib/" ZLIB_VERSION;

namespace tw {

namespace {

constexpr long kConnectTimeoutMs = 30000;
// The TLS handshake with the service, from the moment the connection (or the
// proxy tunnel) under it is up.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// libcurl's send buffer, which it clears: a request is its head and a JSON
// text of some hundred bytes, so the least libcurl takes (16 KiB) rather
// than its 64 KiB default, fifteen pages written for nothing at every run.
constexpr long kSendBufferBytes = 16L * 1024;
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
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl is set up only on the paths that send something.
void initCurlOnce() {
  static const bool done = [] {
    // libcurl would write the TLS session secrets to the file this names, and
    // with them everything sent, the key included. The program writes no files.
    platform::unsetEnvironment("SSLKEYLOGFILE");
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  if (!done) throw std::bad_alloc();
}

// The TLS settings, written once for the service and an https proxy alike:
// libcurl keeps the two sets apart.
struct TLSOptions {
  CURLoption versions, verifyPeer, verifyHost, caFile, caDir, sslOptions;
};
constexpr TLSOptions kServiceTLS{CURLOPT_SSLVERSION, CURLOPT_SSL_VERIFYPEER, CURLOPT_SSL_VERIFYHOST,
                                 CURLOPT_CAINFO,     CURLOPT_CAPATH,         CURLOPT_SSL_OPTIONS};
constexpr TLSOptions kProxyTLS{CURLOPT_PROXY_SSLVERSION, CURLOPT_PROXY_SSL_VERIFYPEER, CURLOPT_PROXY_SSL_VERIFYHOST,
                               CURLOPT_PROXY_CAINFO,     CURLOPT_PROXY_CAPATH,         CURLOPT_PROXY_SSL_OPTIONS};

void applyTLS(CURL* h, const TLSOptions& o, const TrustStore& trust) {
  curl_easy_setopt(h, o.versions, kTlsVersions);
  curl_easy_setopt(h, o.verifyPeer, 1L);
  curl_easy_setopt(h, o.verifyHost, 2L);
  if (trust.nativeCA) {
    curl_easy_setopt(h, o.sslOptions, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  } else if (!trust.file.empty() || !trust.dir.empty()) {
    curl_easy_setopt(h, o.caFile, trust.file.empty() ? nullptr : trust.file.c_str());
    curl_easy_setopt(h, o.caDir, trust.dir.empty() ? nullptr : trust.dir.c_str());
  }
}

Route routeOf(const std::optional<ProxyAddress>& proxy) {
  if (!proxy) return Route::Direct;
  if (proxy->scheme == "https") return Route::HttpsProxy;
  if (proxy->scheme == "socks5" || proxy->scheme == "socks5h") return Route::SocksProxy;
  return Route::HttpProxy;
}

// The proxy is always handed over explicitly: left unset, libcurl would pick
// one from the environment by rules of its own.
void setProxy(CURL* h, const std::optional<ProxyAddress>& proxy, const TrustStore& trust) {
  if (!proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    return;
  }
  curl_easy_setopt(h, CURLOPT_PROXY, proxyURL(*proxy).c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (proxy->hasCredentials) {
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
  // A SOCKS5 proxy is offered no authentication, or user name and password
  // when the address carries them; never GSS-API.
  curl_easy_setopt(h, CURLOPT_SOCKS5_AUTH, static_cast<long>(CURLAUTH_BASIC));
  applyTLS(h, kProxyTLS, trust);
}

// What the callbacks share during one transfer.
struct Transfer {
  ReplyReader* reader = nullptr;
  CURL* handle = nullptr;
  TransferFacts facts;
  // The TLS handshake with the service is the n-th one on the connection
  // (the second behind an https proxy); 0 when there is none.
  int serviceHandshake = 0;
  std::optional<Clock::time_point> serviceHandshakeStart;
  H2Frames frames;
  int requests = 0;              // times libcurl went to send the request
  std::exception_ptr exception;  // thrown inside a callback, to be thrown again outside libcurl
};

bool http2(CURL* h) {
  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  return version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3;
}

// An exception must not cross libcurl's C frames. Running out of memory in
// the reader stops the transfer like any other failure of the reader's; any
// other exception is kept and thrown again once libcurl has returned.
template <class Step>
bool guarded(Transfer& t, Step step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    t.reader->facts.stopped = Failure{"out of memory", {}};
  } catch (...) {
    t.exception = std::current_exception();
  }
  return false;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  return guarded(t, [&] { return readHeaderLine(*t.reader, std::string_view(data, n), http2(t.handle)); }) ? n : 0;
}

// libcurl hands the body over in pieces of at most CURL_MAX_WRITE_SIZE (16 KiB)
// whatever its receive buffer, and over TLS each of its reads takes one record
// (at most 16 KiB) and over HTTP/2 one frame's data: its default buffer serves.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.facts.bodyBytes += n;
  return guarded(t, [&] { return readBody(*t.reader, std::string_view(data, n)); }) ? n : 0;  // 0 stops it
}

// Every read the service's TLS session makes from the connection under it,
// once done: a read that found the end of the stream is the peer's orderly
// close; one that failed, and is not to be tried again, a broken connection.
long onServiceRead(BIO* bio, int oper, const char*, std::size_t, int, long, int ret, std::size_t*) {
  if (oper != (BIO_CB_READ | BIO_CB_RETURN) || ret > 0) return ret;
  auto* t = reinterpret_cast<Transfer*>(BIO_get_callback_arg(bio));
  if (t == nullptr) return ret;
  if (ret == 0 && !BIO_should_retry(bio)) {
    t->facts.connectionEnd = ConnectionEnd::Closed;
  } else if (!BIO_should_retry(bio) && t->facts.connectionEnd == ConnectionEnd::Open) {
    t->facts.connectionEnd = ConnectionEnd::Broken;
  }
  return ret;
}

// The service's TLS session: its reads are watched from the handshake on,
// and close_notify, the alert that ends the session in order, is noted.
void onServiceTLSInfo(const SSL* ssl, int where, int alert) {
  auto* t = static_cast<Transfer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (t == nullptr) return;
  if ((where & SSL_CB_HANDSHAKE_START) != 0) {
    BIO* in = SSL_get_rbio(ssl);
    if (in != nullptr && BIO_get_callback_ex(in) == nullptr) {
      BIO_set_callback_arg(in, reinterpret_cast<char*>(t));
      BIO_set_callback_ex(in, onServiceRead);
    }
  }
  if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT && (alert & 0xFF) == SSL_AD_CLOSE_NOTIFY) {
    t->facts.tlsClosed = true;
  }
}

// OpenSSL's verdict on each certificate of the service's chain, passed on as
// it is; the first fault is noted, since libcurl does not always keep it
// (behind an https proxy it reports a failed handshake instead).
int onServiceCertificate(int ok, X509_STORE_CTX* store) {
  if (ok == 0) {
    const auto* ssl = static_cast<const SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* t = ssl != nullptr ? static_cast<Transfer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))) : nullptr;
    if (t != nullptr && t->facts.certificateError == 0) t->facts.certificateError = X509_STORE_CTX_get_error(store);
  }
  return ok;
}

CURLcode onSSLContext(CURL*, void* context, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (++t.facts.handshakes == t.serviceHandshake) {
    t.serviceHandshakeStart = Clock::now();
    auto* ctx = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_app_data(ctx, &t);
    SSL_CTX_set_info_callback(ctx, onServiceTLSInfo);
    SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), onServiceCertificate);
  }
  return CURLE_OK;
}

// libcurl is about to send the request on an established connection.
int onRequest(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  // None goes out once the run's time is up.
  if (Clock::now() >= t.reader->deadline) {
    t.reader->facts.stopped = Failure{std::string(kDeadlineCause), {}};
    return CURL_PREREQFUNC_ABORT;
  }
  // Never twice in one transfer: the second would be libcurl's own resend.
  if (++t.requests > 1) {
    t.facts.notProcessed = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// A connection is opened only before the request goes out. libcurl opens
// another after that only to resend a request it judges unprocessed; that is
// the program's decision (at most once, see exchange in chain.h), so the
// socket is refused and nothing more reaches the server.
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.requests > 0 || t.frames.refused) {
    t.facts.notProcessed = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, platform::closedOnExec(address->socktype), address->protocol);
}

bool handshakeDone(CURL* h) {
  curl_off_t done = 0;
  curl_easy_getinfo(h, CURLINFO_APPCONNECT_TIME_T, &done);
  return done > 0;
}

// Runs the transfer; libcurl has no limit of its own on the handshake alone,
// so the wait between rounds is cut short when that limit comes first.
CURLcode perform(CURL* h, Transfer& t) {
  MultiPtr multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), h) != CURLM_OK) throw std::bad_alloc();
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode step = curl_multi_perform(multi.get(), &running);
    if (step == CURLM_OUT_OF_MEMORY) throw std::bad_alloc();
    if (step != CURLM_OK) {
      result = CURLE_FAILED_INIT;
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
        t.facts.handshakeTimedOut = true;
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

SlistPtr headerLines(const HttpRequest& request) {
  SlistPtr headers;
  const auto add = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    (void)headers.release();
    headers.reset(grown);
  };
  // A value of blanks only goes out as an empty field ("Name;").
  for (const auto& [name, value] : request.headers) {
    const std::string_view v = trimBlanks(value);
    add(v.empty() ? name + ";" : name + ": " + std::string(v));
  }
  add("Accept-Encoding: gzip");
  add("User-Agent: tarnwick/" TARNWICK_VERSION);
  add("Expect:");
  return headers;
}

void recordFacts(CURL* h, CURLcode rc, Transfer& t) {
  TransferFacts& f = t.facts;
  f.result = rc;
  f.resultText = curl_easy_strerror(rc);
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &f.tunnelCode);
  curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &f.verifyResult);
  curl_easy_getinfo(h, CURLINFO_PROXY_SSL_VERIFYRESULT, &f.proxyVerifyResult);
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &f.osError);
  curl_easy_getinfo(h, CURLINFO_PROXY_ERROR, &f.proxyError);
  char* defaultFile = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &defaultFile) == CURLE_OK && defaultFile != nullptr) {
    f.defaultTrustFile = defaultFile;
  }
  f.http2 = t.frames.seen || http2(h);
  f.h2Watched = t.frames.seen;
  f.h2EndStream = t.frames.endStream;
  f.h2Reset = t.frames.reset;
  f.h2GoAway = t.frames.goAway;
  if (t.frames.refused) f.notProcessed = true;
}

struct WatchGuard {
  explicit WatchGuard(H2Frames* frames) { watchH2(frames); }
  WatchGuard(const WatchGuard&) = delete;
  WatchGuard& operator=(const WatchGuard&) = delete;
  ~WatchGuard() { stopWatchingH2(); }
};

}  // namespace

TransferFacts runTransfer(const HopPlan& plan, ReplyReader& reader) {
  initCurlOnce();
  Transfer t;  // outlives the handle, whose callbacks point to it
  t.reader = &reader;
  t.facts.route = routeOf(plan.proxy);
  t.facts.tls = plan.address.scheme == "https";
  if (t.facts.tls) t.serviceHandshake = t.facts.route == Route::HttpsProxy ? 2 : 1;

  // The header list outlives the handle that points to it.
  const SlistPtr headers = headerLines(plan.request);
  CurlPtr handle(curl_easy_init());
  if (!handle) throw std::bad_alloc();
  CURL* h = handle.get();
  t.handle = h;
  const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(plan.deadline - Clock::now()).count();

  curl_easy_setopt(h, CURLOPT_URL, plan.request.address.c_str());
  // Redirects are followed by the program itself (see exchange in chain.h),
  // never by libcurl, which would carry the key to wherever they point.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  setProxy(h, plan.proxy, plan.trust);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Where libcurl looks names up in a thread of its own (the system's
  // libcurl, Windows), a look-up still under way when the transfer ends (the
  // deadline came first) is left to finish on its own: libcurl would
  // otherwise wait for that thread, past every limit the run keeps.
  curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  applyTLS(h, kServiceTLS, plan.trust);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &t);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<decltype(remaining)>(remaining, 1)));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // The program's headers (the key among them) go to the service only, never
  // into a CONNECT request, and the proxy's reply is not taken for the reply.
  curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  // The chunked framing reaches the reader as it came: the program decodes it.
  curl_easy_setopt(h, CURLOPT_HTTP_TRANSFER_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, onRequest);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kSendBufferBytes);
  if (plan.request.hasBody) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, plan.request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = CURLE_OK;
  {
    const WatchGuard watch(&t.frames);
    rc = perform(h, t);
  }
  if (t.exception) std::rethrow_exception(t.exception);
  recordFacts(h, rc, t);
  return t.facts;
}

}  // namespace tw
