#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tw {

// Reads a body sent in chunked framing (RFC 9112 §7.1) as it arrives, in
// pieces cut anywhere, and hands on the chunk data. libcurl passes the
// framing through untouched; the program decides for itself where the body
// ends and whether its framing holds.
//
// Accepted: hexadecimal sizes of at most 16 digits, chunk extensions after
// ";", a bare LF where CRLF belongs, trailer fields "name: value" (the name
// a token, no blank before the colon). Anything else is malformed.
struct ChunkedDecoder {
  enum class State { Size, Extension, SizeLF, Data, DataCR, DataLF, TrailerStart, Trailer, TrailerLF, EndLF, Done };
  State state = State::Size;
  int digits = 0;             // digits of the size read so far
  std::uint64_t left = 0;     // the size, then the bytes of the chunk still to come
  bool lastChunk = false;     // the size line being read is the last chunk's (size 0)
  std::size_t lineBytes = 0;  // bytes of the size or trailer line so far
  std::size_t trailerBytes = 0;
  bool nameEnded = false;       // the trailer line's name is over: a colon came
  bool blankAfterName = false;  // a blank came after the name, before any colon
};

enum class ChunkedStatus {
  More,       // the bytes were read; the body goes on
  Done,       // the body ended in order (bytes after its end are ignored)
  Malformed,  // the framing is broken
  Stopped,    // the receiver of the data asked to stop
};

// Receives chunk data; false stops the decoding.
using ChunkedOutput = std::function<bool(std::string_view)>;

// The longest size line (extensions included) and trailer section taken.
inline constexpr std::size_t kMaxChunkLine = 4096;
inline constexpr std::size_t kMaxTrailerBytes = 64 * 1024;

ChunkedStatus feedChunked(ChunkedDecoder& decoder, std::string_view bytes, const ChunkedOutput& out);

}  // namespace tw
