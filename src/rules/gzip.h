#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "rules/failure.h"

namespace tw {

// Decodes a gzip body as it arrives, one member after another. The decoded
// text is handed on in pieces of a bounded size, so a small body that expands
// to a huge one never needs more memory than one piece.
struct GzipDecoder;
struct GzipDecoderDeleter {
  void operator()(GzipDecoder* d) const;
};
using GzipDecoderPtr = std::unique_ptr<GzipDecoder, GzipDecoderDeleter>;

GzipDecoderPtr makeGzipDecoder();

// Receives decoded text; false stops the decoding of the bytes at hand.
using GzipOutput = std::function<bool(std::string_view)>;

// Feeds compressed bytes: the failure when they are not gzip.
std::optional<Failure> feedGzip(GzipDecoder& decoder, std::string_view data, const GzipOutput& out);

// At the end of the body: the failure when it stopped inside a member.
std::optional<Failure> finishGzip(const GzipDecoder& decoder);

}  // namespace tw
