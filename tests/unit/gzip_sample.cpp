/*
 * Compresses a text with a single deflate call into a buffer sized for the worst case, and throws
 * if zlib fails.
 */
#include "gzip_sample.h"

#include <zlib.h>

#include <memory>
#include <stdexcept>

namespace tw::test {

namespace {

struct DeflateEnd {
  void operator()(z_stream* z) const { deflateEnd(z); }
};

}  // namespace

std::string gzipOf(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  // Made only once deflateInit2 has succeeded; from here deflateEnd also runs when deflate fails
  // and throws.
  const std::unique_ptr<z_stream, DeflateEnd> guard(&z);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  return out;
}

}  // namespace tw::test
