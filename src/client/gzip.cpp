#include "client/gzip.h"

#include <zlib.h>

namespace tw {

struct GzipDecoder {
  z_stream stream{};
  bool started = false;    // some input has been seen
  bool memberEnd = false;  // the last member ended exactly at the input seen so far
  bool failed = false;
};

void GzipDecoderDeleter::operator()(GzipDecoder* d) const {
  inflateEnd(&d->stream);
  delete d;
}

GzipDecoderPtr makeGzipDecoder() {
  GzipDecoderPtr d(new GzipDecoder);
  // 16 + MAX_WBITS: a gzip wrapper, not zlib or raw deflate.
  if (inflateInit2(&d->stream, 16 + MAX_WBITS) != Z_OK) d->failed = true;
  return d;
}

std::string feedGzip(GzipDecoder& d, std::string_view data, Body& out) {
  static const std::string corrupt = "gzip: corrupt compressed data in the reply body";
  if (d.failed) return corrupt;
  if (data.empty()) return {};
  d.started = true;
  d.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  d.stream.avail_in = static_cast<uInt>(data.size());
  char buffer[64 * 1024];
  for (;;) {
    if (d.memberEnd) {  // another member follows
      inflateReset(&d.stream);
      d.memberEnd = false;
    }
    d.stream.next_out = reinterpret_cast<Bytef*>(buffer);
    d.stream.avail_out = sizeof buffer;
    const int rc = inflate(&d.stream, Z_NO_FLUSH);
    appendBody(out, std::string_view(buffer, sizeof buffer - d.stream.avail_out));
    if (rc == Z_STREAM_END) {
      d.memberEnd = true;
      if (d.stream.avail_in == 0) break;
    } else if (rc == Z_OK || rc == Z_BUF_ERROR) {
      // Go on while input is left or the output buffer came back full.
      if (d.stream.avail_in == 0 && d.stream.avail_out != 0) break;
      if (rc == Z_BUF_ERROR && d.stream.avail_in != 0 && d.stream.avail_out != 0) {
        d.failed = true;
        return corrupt;
      }
    } else {
      d.failed = true;
      return corrupt;
    }
  }
  return {};
}

std::string finishGzip(const GzipDecoder& d) {
  if (d.failed) return "gzip: corrupt compressed data in the reply body";
  if (d.started && !d.memberEnd) return "gzip: the reply body ends inside a compressed stream";
  return {};
}

}  // namespace tw
