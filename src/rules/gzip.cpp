#include "rules/gzip.h"

#include <zlib.h>

#include <array>
#include <new>

namespace tw {

namespace {

constexpr std::size_t kPieceBytes = 64 * 1024;

Failure corrupt() { return {"gzip: corrupt compressed data in the reply body", {}}; }

}  // namespace

struct GzipDecoder {
  z_stream stream{};
  bool started = false;    // some input has been seen
  bool memberEnd = false;  // the last member ended exactly at the input seen so far
  bool failed = false;
  std::array<char, kPieceBytes> piece{};
};

void GzipDecoderDeleter::operator()(GzipDecoder* d) const {
  inflateEnd(&d->stream);
  delete d;
}

GzipDecoderPtr makeGzipDecoder() {
  GzipDecoderPtr d(new GzipDecoder);
  // 16 + MAX_WBITS: a gzip wrapper, not zlib or raw deflate.
  if (inflateInit2(&d->stream, 16 + MAX_WBITS) != Z_OK) throw std::bad_alloc();
  return d;
}

std::optional<Failure> feedGzip(GzipDecoder& d, std::string_view data, const GzipOutput& out) {
  if (d.failed) return corrupt();
  if (data.empty()) return std::nullopt;
  d.started = true;
  d.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  d.stream.avail_in = static_cast<uInt>(data.size());
  for (;;) {
    if (d.memberEnd) {  // another member follows
      inflateReset(&d.stream);
      d.memberEnd = false;
    }
    d.stream.next_out = reinterpret_cast<Bytef*>(d.piece.data());
    d.stream.avail_out = static_cast<uInt>(d.piece.size());
    const int rc = inflate(&d.stream, Z_NO_FLUSH);
    const std::size_t produced = d.piece.size() - d.stream.avail_out;
    if (produced > 0 && !out(std::string_view(d.piece.data(), produced))) return std::nullopt;
    if (rc == Z_STREAM_END) {
      d.memberEnd = true;
      if (d.stream.avail_in == 0) break;
    } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
      // Go on while input is left or the output piece came back full.
      if (d.stream.avail_in == 0 && d.stream.avail_out != 0) break;
      if (rc == Z_BUF_ERROR && d.stream.avail_in != 0 && d.stream.avail_out != 0) {
        d.failed = true;
        return corrupt();
      }
    } else if (rc == Z_MEM_ERROR) {
      throw std::bad_alloc();
    } else {
      d.failed = true;
      return corrupt();
    }
  }
  return std::nullopt;
}

std::optional<Failure> finishGzip(const GzipDecoder& d) {
  if (d.failed) return corrupt();
  if (d.started && !d.memberEnd) return Failure{"gzip: the reply body ends inside a compressed stream", {}};
  return std::nullopt;
}

}  // namespace tw
