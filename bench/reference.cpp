// The least a program can do to make tarnwick's request: resolve the host,
// one TLS handshake (1.2 to 1.3, the chain and the host name verified), one
// HTTP/2 request in hand-written frames, the reply's status line and body
// printed in tarnwick's layout. The floor that tarnwick's requests are
// measured against.
//
//   reference URL KEY USER_AGENT [JSON_BODY]     GET without a body, POST with one
//
// Trust: the file SSL_CERT_FILE names, or the directory SSL_CERT_DIR names;
// with neither, the system's store as Debian's libcurl reads it (and
// tarnwick's static program reads a Debian system's): the bundle, parsed
// whole, and the hashed directory beside it. OpenSSL's configuration file is
// read as OpenSSL reads it for every program. Not handled: a reply with a
// Content-Encoding (run.sh compares this program's output with tarnwick's,
// which would show it), HTTP/1.1, bodies of 2 GiB and more (the flow-control
// windows are opened once).
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct CtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct AddrDeleter {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

[[noreturn]] void fail(std::string_view what) {
  std::string line = "reference: ";
  line += what;
  line += '\n';
  (void)!write(STDERR_FILENO, line.data(), line.size());
  ERR_print_errors_fp(stderr);
  _exit(1);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// ---------------------------------------------------------------- HTTP/2

enum FrameType : std::uint8_t {
  kData = 0,
  kHeaders = 1,
  kRstStream = 3,
  kSettings = 4,
  kPing = 6,
  kGoaway = 7,
  kWindowUpdate = 8,
  kContinuation = 9
};
enum Flag : std::uint8_t { kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4, kPadded = 0x8, kPriority = 0x20 };
constexpr std::uint32_t kStream = 1;
constexpr std::uint32_t kLargestWindow = 0x7fffffff;

void putFrameHead(std::string& out, std::size_t length, std::uint8_t type, std::uint8_t flags, std::uint32_t stream) {
  const char head[9] = {
      static_cast<char>(length >> 16), static_cast<char>(length >> 8), static_cast<char>(length),
      static_cast<char>(type),         static_cast<char>(flags),       static_cast<char>(stream >> 24),
      static_cast<char>(stream >> 16), static_cast<char>(stream >> 8), static_cast<char>(stream)};
  out.append(head, sizeof head);
}

void putU32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, sizeof b);
}

// An HPACK integer with an N-bit prefix; `high` holds the bits above it.
void putInteger(std::string& out, std::size_t v, int prefixBits, std::uint8_t high) {
  const std::size_t max = (std::size_t{1} << prefixBits) - 1;
  if (v < max) {
    out += static_cast<char>(high | v);
    return;
  }
  out += static_cast<char>(high | max);
  for (v -= max; v >= 128; v >>= 7) out += static_cast<char>(0x80 | (v & 0x7f));
  out += static_cast<char>(v);
}

void putString(std::string& out, std::string_view s) {
  putInteger(out, s.size(), 7, 0);  // no Huffman coding
  out += s;
}

// A field "without indexing": with the name taken from the static table when
// nameIndex is set, else with the name spelled out.
void putField(std::string& out, std::size_t nameIndex, std::string_view name, std::string_view value) {
  putInteger(out, nameIndex, 4, 0);
  if (nameIndex == 0) putString(out, name);
  putString(out, value);
}

bool readInteger(std::string_view& in, int prefixBits, std::size_t& v) {
  if (in.empty()) return false;
  const std::size_t max = (std::size_t{1} << prefixBits) - 1;
  v = static_cast<unsigned char>(in[0]) & max;
  in.remove_prefix(1);
  if (v < max) return true;
  for (int shift = 0; shift < 28; shift += 7) {
    if (in.empty()) return false;
    const auto b = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    v += static_cast<std::size_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// The status code in a Huffman-coded value: digits only ('0' to '2' take five
// bits, '3' to '9' six), padded with ones.
int huffmanDigits(std::string_view coded) {
  std::uint32_t bits = 0;
  int have = 0;
  int code = 0;
  int digits = 0;
  for (unsigned char c : coded) {
    bits = (bits << 8) | c;
    have += 8;
    while (have >= 5) {
      const std::uint32_t five = (bits >> (have - 5)) & 0x1f;
      if (five <= 2) {
        code = code * 10 + static_cast<int>(five);
        have -= 5;
      } else if (have >= 6 && ((bits >> (have - 6)) & 0x3f) >= 0x19 && ((bits >> (have - 6)) & 0x3f) <= 0x1f) {
        code = code * 10 + static_cast<int>(((bits >> (have - 6)) & 0x3f) - 0x19 + 3);
        have -= 6;
      } else {
        break;
      }
      ++digits;
    }
  }
  // What is left must be padding: fewer than eight bits, all ones.
  const std::uint32_t rest = bits & ((1u << have) - 1);
  if (have >= 8 || rest != (1u << have) - 1 || digits != 3) return -1;
  return code;
}

// The status code of a reply head: the first field after any table size
// updates, as pseudo-header fields come first. Nothing before it can have
// entered the dynamic table, so the static table alone decodes it.
int statusOf(std::string_view block) {
  static constexpr int kIndexed[] = {200, 204, 206, 304, 400, 404, 500};  // static entries 8 to 14
  std::size_t v = 0;
  while (!block.empty() && (static_cast<unsigned char>(block[0]) & 0xe0) == 0x20) {
    if (!readInteger(block, 5, v)) return -1;
  }
  if (block.empty()) return -1;
  const auto first = static_cast<unsigned char>(block[0]);
  if (first & 0x80) {
    if (!readInteger(block, 7, v) || v < 8 || v > 14) return -1;
    return kIndexed[v - 8];
  }
  if (!readInteger(block, (first & 0x40) ? 6 : 4, v) || v != 8) return -1;
  if (block.empty()) return -1;
  const bool huffman = (static_cast<unsigned char>(block[0]) & 0x80) != 0;
  if (!readInteger(block, 7, v) || v > block.size()) return -1;
  const std::string_view value = block.substr(0, v);
  if (huffman) return huffmanDigits(value);
  if (value.size() != 3) return -1;
  int code = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    code = code * 10 + (c - '0');
  }
  return code;
}

std::string_view reasonPhrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

// ---------------------------------------------------------------- TLS

bool sendAll(SSL* ssl, std::string_view bytes) {
  std::size_t written = 0;
  return SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size();
}

int connectTo(const char* host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, "443", &hints, &found) != 0) fail("could not resolve host");
  const std::unique_ptr<addrinfo, AddrDeleter> addresses(found);
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    close(fd);
  }
  fail("could not connect");
}

// The connection as OpenSSL's input and output, with a BIO method of the
// program's own as libcurl has, rather than OpenSSL's socket BIO: the OpenSSL
// built into the release program has none (no-sock).
int socketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

int socketWrite(BIO* bio, const char* data, int length) {
  return static_cast<int>(send(socketOf(bio), data, static_cast<std::size_t>(length), 0));
}

int socketRead(BIO* bio, char* data, int length) {
  return static_cast<int>(recv(socketOf(bio), data, static_cast<std::size_t>(length), 0));
}

long socketControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

void attachSocket(SSL* ssl, int fd) {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket");
    if (m == nullptr || BIO_meth_set_write(m, socketWrite) != 1 || BIO_meth_set_read(m, socketRead) != 1 ||
        BIO_meth_set_ctrl(m, socketControl) != 1) {
      fail("no BIO method");
    }
    return m;
  }();
  BIO* bio = BIO_new(method);
  if (bio == nullptr) fail("no BIO");
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
}

void loadTrust(SSL_CTX* ctx) {
  const char* file = std::getenv("SSL_CERT_FILE");
  const char* dir = std::getenv("SSL_CERT_DIR");
  const bool haveFile = file != nullptr && *file != '\0';
  const bool haveDir = dir != nullptr && *dir != '\0';
  if (haveFile && SSL_CTX_load_verify_file(ctx, file) != 1) fail("cannot read SSL_CERT_FILE");
  if (haveDir && SSL_CTX_load_verify_dir(ctx, dir) != 1) fail("cannot use SSL_CERT_DIR");
  if (haveFile || haveDir) return;
  if (SSL_CTX_load_verify_file(ctx, "/etc/ssl/certs/ca-certificates.crt") != 1) fail("cannot read the system's bundle");
  if (SSL_CTX_load_verify_dir(ctx, "/etc/ssl/certs") != 1) fail("cannot use the system's hashed directory");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) fail("usage: reference URL KEY USER_AGENT [JSON_BODY]");
  std::string_view url = argv[1];
  if (!url.starts_with("https://")) fail("the address must be https");
  url.remove_prefix(8);
  const std::size_t slash = url.find('/');
  const std::string host(url.substr(0, slash));
  const std::string_view path = slash == std::string_view::npos ? "/" : url.substr(slash);
  const bool post = argc == 5;
  // A write to a connection the server has closed fails; it must not end the run.
  std::signal(SIGPIPE, SIG_IGN);

  const std::unique_ptr<SSL_CTX, CtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) fail("no TLS context");
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  loadTrust(ctx.get());

  const int fd = connectTo(host.c_str());
  const std::unique_ptr<SSL, SslDeleter> tls(SSL_new(ctx.get()));
  SSL* ssl = tls.get();
  static constexpr unsigned char kProtocols[] = "\x02h2\x08http/1.1";
  if (ssl == nullptr) fail("no TLS connection");
  attachSocket(ssl, fd);
  if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1 ||
      SSL_set_alpn_protos(ssl, kProtocols, sizeof kProtocols - 1) != 0) {
    fail("cannot set up the TLS connection");
  }
  if (SSL_connect(ssl) != 1) fail("TLS handshake failed");
  const unsigned char* alpn = nullptr;
  unsigned alpnLength = 0;
  SSL_get0_alpn_selected(ssl, &alpn, &alpnLength);
  if (alpnLength != 2 || std::memcmp(alpn, "h2", 2) != 0) fail("the server did not choose HTTP/2");

  // Preface, settings (no push, the largest stream window), the connection
  // window opened as far, the request's head and body: one write.
  std::string out = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  putFrameHead(out, 12, kSettings, 0, 0);
  out += std::string_view("\x00\x02\x00\x00\x00\x00\x00\x04", 8);
  putU32(out, kLargestWindow);
  putFrameHead(out, 4, kWindowUpdate, 0, 0);
  putU32(out, kLargestWindow - 65535);
  std::string head;
  head += static_cast<char>(post ? 0x83 : 0x82);  // :method POST / GET
  putField(head, 4, {}, path);                    // :path
  head += static_cast<char>(0x87);                // :scheme https
  putField(head, 1, {}, host);                    // :authority
  const std::string_view body = post ? argv[4] : "";
  // The fields tarnwick's requests carry, in the order libcurl sends them.
  if (post) putField(head, 0, "content-type", "application/json");
  putField(head, 0, "accept", "application/json");
  putField(head, 0, "x-api-key", argv[2]);
  putField(head, 0, "accept-encoding", "gzip");
  putField(head, 0, "user-agent", argv[3]);
  if (post) putField(head, 0, "content-length", std::to_string(body.size()));
  putFrameHead(out, head.size(), kHeaders, post ? kEndHeaders : kEndHeaders | kEndStream, kStream);
  out += head;
  if (post) {
    putFrameHead(out, body.size(), kData, kEndStream, kStream);
    out += body;
  }
  if (!sendAll(ssl, out)) fail("could not send the request");

  std::string in;
  std::string block;  // the reply head's header block, across CONTINUATION frames
  std::string reply;  // what is printed
  int status = -1;
  bool done = false;
  char buffer[64 * 1024];
  while (!done) {
    std::size_t got = 0;
    if (SSL_read_ex(ssl, buffer, sizeof buffer, &got) != 1) fail("connection lost before the reply ended");
    in.append(buffer, got);
    std::size_t at = 0;
    while (!done && in.size() - at >= 9) {
      const auto* h = reinterpret_cast<const unsigned char*>(in.data() + at);
      const std::size_t length = (std::size_t{h[0]} << 16) | (std::size_t{h[1]} << 8) | h[2];
      if (in.size() - at < 9 + length) break;
      const std::uint8_t type = h[3];
      const std::uint8_t flags = h[4];
      const std::uint32_t stream =
          ((std::uint32_t{h[5]} & 0x7f) << 24) | (std::uint32_t{h[6]} << 16) | (std::uint32_t{h[7]} << 8) | h[8];
      std::string_view payload(in.data() + at + 9, length);
      at += 9 + length;
      if ((type == kData || type == kHeaders) && (flags & kPadded)) {
        const std::size_t pad = payload.empty() ? length + 1 : static_cast<unsigned char>(payload[0]);
        if (pad + 1 > payload.size()) fail("malformed padding");
        payload = payload.substr(1, payload.size() - 1 - pad);
      }
      switch (type) {
        case kSettings:
          if (!(flags & kAck)) {
            std::string ack;
            putFrameHead(ack, 0, kSettings, kAck, 0);
            (void)sendAll(ssl, ack);  // a server that has said all it will say may be gone
          }
          break;
        case kPing:
          if (!(flags & kAck) && payload.size() == 8) {
            std::string pong;
            putFrameHead(pong, 8, kPing, kAck, 0);
            pong += payload;
            (void)sendAll(ssl, pong);
          }
          break;
        case kHeaders:
        case kContinuation:
          if (stream != kStream) break;
          if (type == kHeaders && (flags & kPriority)) payload.remove_prefix(std::min<std::size_t>(5, payload.size()));
          if (status < 0) block += payload;  // later heads are trailers
          if ((flags & kEndHeaders) && status < 0) {
            status = statusOf(block);
            if (status < 100) fail("no status in the reply head");
            if (status < 200) {  // an informational head: the final one follows
              status = -1;
              block.clear();
            }
          }
          if (type == kHeaders && (flags & kEndStream)) done = true;
          break;
        case kData:
          if (stream != kStream) break;
          reply += payload;
          if (flags & kEndStream) done = true;
          break;
        case kRstStream: fail("the server reset the stream");
        case kGoaway: fail("the server ended the connection");
        default: break;  // WINDOW_UPDATE, PRIORITY, unknown types
      }
    }
    in.erase(0, at);
  }
  SSL_shutdown(ssl);

  const bool success = status >= 200 && status <= 299;
  std::string shown = success ? "\n\u2705 " : "\n\u274c ";
  shown += std::to_string(status);
  shown += ' ';
  shown += reasonPhrase(status);
  shown += '\n';
  shown += reply;
  shown += '\n';
  if (!writeAll(STDOUT_FILENO, shown)) return 1;
  // Nothing is left to release that the end of the process does not release:
  // skip the library's teardown at exit.
  _exit(0);
}
