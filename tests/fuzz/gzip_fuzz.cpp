// Decoding a gzip reply body as it arrives: however the bytes are cut into
// reads, the decoded text and the verdict are those of the whole body fed at
// once, and a failure stays a failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "rules/gzip.h"

namespace {

struct Decoded {
  std::string text;
  std::string failure;  // the first failure, from a feed or from the end
};

std::string causeOf(const std::optional<tw::Failure>& failure) {
  if (failure) FUZZ_CHECK(!failure->cause.empty(), "a failure says why");
  return failure ? failure->cause : std::string();
}

Decoded decode(std::string_view body, const std::vector<std::size_t>& cuts) {
  Decoded d;
  const tw::GzipOutput out = [&](std::string_view text) {
    FUZZ_CHECK(!text.empty() && text.size() <= 64 * 1024, "decoded text comes in bounded pieces");
    d.text += text;
    return true;
  };
  tw::GzipDecoderPtr decoder = tw::makeGzipDecoder();
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    if (cut < at || cut > body.size()) continue;
    d.failure = causeOf(tw::feedGzip(*decoder, body.substr(at, cut - at), out));
    at = cut;
    if (!d.failure.empty()) break;
  }
  if (d.failure.empty()) d.failure = causeOf(tw::feedGzip(*decoder, body.substr(at), out));
  if (d.failure.empty()) {
    d.failure = causeOf(tw::finishGzip(*decoder));
  } else {
    FUZZ_CHECK(tw::feedGzip(*decoder, body.substr(at), out).has_value(), "no feed after a failure succeeds");
    FUZZ_CHECK(tw::finishGzip(*decoder).has_value(), "the end after a failure is a failure");
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto [body, cuts] = fuzz::cutBody(data, size);

  const Decoded whole = decode(body, {});
  const Decoded pieces = decode(body, cuts);
  FUZZ_CHECK(whole.failure == pieces.failure, "same verdict however the body is cut");
  if (whole.failure.empty()) FUZZ_CHECK(whole.text == pieces.text, "same text however the body is cut");
  return 0;
}
