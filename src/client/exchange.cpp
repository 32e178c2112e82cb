#include "client/exchange.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "client/gzip.h"
#include "client/http_text.h"
#include "config.h"
#include "platform/platform.h"
#include "util/text.h"

namespace tw {

namespace {

constexpr long kConnectTimeoutMs = 30000;
// libcurl's receive buffer: its 16 KiB default turns a large body into many
// small callbacks and copies.
constexpr long kReceiveBufferBytes = 512L * 1024;
// TLS 1.2 at least, 1.3 at most (the maximum sits in the upper 16 bits).
constexpr long kTlsVersions =
    static_cast<long>(CURL_SSLVERSION_TLSv1_2) | (static_cast<long>(CURL_SSLVERSION_TLSv1_3) << 16);

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// libcurl is set up only on the paths that send something.
void initCurlOnce() {
  static const bool done = [] {
    // libcurl would write the TLS session secrets to the file this names, and
    // with them everything sent, the key included. The program writes no files.
    unsetenv("SSLKEYLOGFILE");
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  (void)done;
}

std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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
  bool headComplete = false;                   // the final (non-1xx) head has ended

  HttpReply reply;
  GzipDecoderPtr gzip;
  std::string bodyFailure;  // set by the write callback when it stops the transfer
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
    return n;
  }
  if (line.empty()) {
    if (t.code >= 200) {
      t.headComplete = true;
      if (t.contentEncoding && equalsIgnoreCase(trimBlanks(*t.contentEncoding), "gzip")) t.gzip = makeGzipDecoder();
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trimBlanks(line.substr(colon + 1));
  if (equalsIgnoreCase(name, "Content-Encoding") && !t.contentEncoding) {
    t.contentEncoding = std::string(value);
  } else if (equalsIgnoreCase(name, "Content-Length")) {
    std::size_t length = 0;
    bool ok = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9' || length > (SIZE_MAX - 9) / 10) {
        ok = false;
        break;
      }
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (ok) t.reply.body.sizeHint = length;
  }
  return n;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.gzip) {
    appendBody(t.reply.body, std::string_view(data, n));
    return n;
  }
  t.reply.body.sizeHint = 0;  // the announced length is that of the compressed form
  t.bodyFailure = feedGzip(*t.gzip, std::string_view(data, n), t.reply.body);
  return t.bodyFailure.empty() ? n : 0;  // 0 stops the transfer
}

// The cause of a failed transfer, in the program's own words.
std::string failureCause(CURL* h, CURLcode rc, const Transfer& t) {
  const bool inBody = t.headComplete;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return inBody ? "deadline exceeded while reading the reply body"
                    : "deadline exceeded (the overall time limit ran out while awaiting the reply headers)";
    case CURLE_COULDNT_RESOLVE_HOST: return "could not resolve host";
    case CURLE_COULDNT_CONNECT: {
      long err = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &err);
      return err != 0 ? "could not connect: " + platform::errorText(static_cast<int>(err)) : "could not connect";
    }
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
      switch (verify) {
        case 0: return "TLS certificate is not valid for this host";  // the chain was fine: the name was not
        case 9: return "TLS certificate is not yet valid";            // X509_V_ERR_CERT_NOT_YET_VALID
        case 10: return "TLS certificate has expired";                // X509_V_ERR_CERT_HAS_EXPIRED
        default: return "TLS certificate is not trusted";
      }
    }
    case CURLE_SSL_CONNECT_ERROR: return "TLS handshake failed";
    case CURLE_GOT_NOTHING: return "server closed the connection without a reply";
    case CURLE_SEND_ERROR: return "connection lost while sending the request";
    case CURLE_RECV_ERROR:
      return inBody ? "connection lost while reading the reply body" : "connection lost while awaiting the reply";
    case CURLE_PARTIAL_FILE: return "reply body ended before its announced length";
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

void setTrustStore(CURL* h) {
  // The conventional OpenSSL variables name another trust store in place of
  // the system's; libcurl does not read them itself.
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  const bool haveFile = file != nullptr && *file != '\0';
  const bool haveDir = dir != nullptr && *dir != '\0';
  if (!haveFile && !haveDir) return;
  curl_easy_setopt(h, CURLOPT_CAINFO, haveFile ? file : nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, haveDir ? dir : nullptr);
}

}  // namespace

HttpOutcome sendRequest(const HttpRequest& request, Clock::time_point deadline) {
  // The header values are checked before anything is sent; the value itself
  // (it is the key) never appears in the cause.
  for (const auto& [name, value] : request.headers) {
    if (hasControlByte(value)) return HttpFailure{request.address, fillTemplate("invalid value for header %q", {name})};
  }

  initCurlOnce();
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

  Transfer t;
  t.reply.address = request.address;

  const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (remaining <= 0) {
    return HttpFailure{request.address,
                       "deadline exceeded (the overall time limit ran out while awaiting the reply headers)"};
  }

  curl_easy_setopt(h, CURLOPT_URL, request.address.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // No proxy: chosen by nobody yet, and libcurl must not pick one from the
  // environment by rules of its own.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(h, CURLOPT_SSLVERSION, kTlsVersions);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  setTrustStore(h);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (request.hasBody) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = curl_easy_perform(h);
  if (!t.headComplete) return HttpFailure{request.address, failureCause(h, rc, t)};

  long version = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_VERSION, &version);
  // Over HTTP/2 there is no reason phrase on the wire, and libcurl's own
  // status line is synthesised: the text comes from the code.
  const bool h2 = version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3;
  t.reply.code = t.code;
  t.reply.statusText = h2 ? statusTextHTTP2(t.code) : statusTextHTTP1(t.statusLine);
  if (rc != CURLE_OK) {
    t.reply.readFailure = failureCause(h, rc, t);
  } else if (t.gzip) {
    t.reply.readFailure = finishGzip(*t.gzip);
  }
  return std::move(t.reply);
}

}  // namespace tw
