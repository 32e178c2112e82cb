#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "client/body.h"

namespace tw {

// Decodes a gzip body as it arrives: one member after another, into a Body.
struct GzipDecoder;
struct GzipDecoderDeleter {
  void operator()(GzipDecoder* d) const;
};
using GzipDecoderPtr = std::unique_ptr<GzipDecoder, GzipDecoderDeleter>;

GzipDecoderPtr makeGzipDecoder();

// Feeds compressed bytes; returns an error text (empty when all is well).
std::string feedGzip(GzipDecoder& decoder, std::string_view data, Body& out);

// At the end of the body: an error text when the stream stopped inside a member.
std::string finishGzip(const GzipDecoder& decoder);

}  // namespace tw
