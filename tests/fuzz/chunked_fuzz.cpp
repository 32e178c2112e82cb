// Reading a chunked body as it arrives: however the bytes are cut into reads,
// the data handed on and the verdict are those of the whole body fed at once;
// the data never holds more than the framing carried, and nothing is handed
// on after the body's end or a fault.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "rules/chunked.h"

namespace {

struct Decoded {
  std::string data;
  tw::ChunkedStatus status = tw::ChunkedStatus::More;
};

Decoded decode(std::string_view body, const std::vector<std::size_t>& cuts) {
  Decoded d;
  tw::ChunkedDecoder decoder;
  const tw::ChunkedOutput out = [&](std::string_view data) {
    FUZZ_CHECK(d.status == tw::ChunkedStatus::More, "no data after the end or a fault");
    d.data += data;
    return true;
  };
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (cut < at || cut > body.size()) continue;
    d.status = tw::feedChunked(decoder, body.substr(at, cut - at), out);
    at = cut;
    if (d.status != tw::ChunkedStatus::More) break;
  }
  if (d.status == tw::ChunkedStatus::More) d.status = tw::feedChunked(decoder, body.substr(at), out);
  FUZZ_CHECK(d.data.size() <= body.size(), "no more data than bytes");
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto [body, cuts] = fuzz::cutBody(data, size);

  const Decoded whole = decode(body, {});
  const Decoded pieces = decode(body, cuts);
  FUZZ_CHECK(whole.status == pieces.status, "same verdict however the body is cut");
  FUZZ_CHECK(whole.data == pieces.data, "same data however the body is cut");
  return 0;
}
