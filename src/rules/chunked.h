#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace tw {

// Reads a body sent in chunked framing (RFC 9112 §7.1) as it arrives, in
// pieces cut anywhere, and hands on the chunk data.
//
// libcurl passes the framing through untouched, but parses it too, after
// handing each piece over, to find the message's end; when its parse fails it
// ends the transfer. What this decoder accepts is therefore a part of what
// libcurl accepts, cut into chunks and lines at the same bytes: it refuses
// every framing libcurl would refuse on the piece it has already seen, and
// libcurl's parse never ends a transfer on its own.
//
// Accepted: hexadecimal sizes of at most 16 digits and at most 2^63 - 1
// (libcurl's signed count), chunk extensions after ";", a bare LF where CRLF
// belongs, trailer fields "name: value" (the name a token, no blank before
// the colon) of at most kMaxTrailerLine bytes. Anything else is malformed.
struct ChunkedDecoder {
  enum class State { Size, Extension, SizeLF, Data, DataCR, DataLF, TrailerStart, Trailer, TrailerLF, EndLF, Done };
  State state = State::Size;
  int digits = 0;             // digits of the size read so far
  std::uint64_t left = 0;     // the size, then the bytes of the chunk still to come
  bool lastChunk = false;     // the size line being read is the last chunk's (size 0)
  std::size_t lineBytes = 0;  // bytes of the size or trailer line so far
  std::size_t trailerBytes = 0;
  bool nameEnded = false;  // the trailer line's name is over: a colon came
};

enum class ChunkedStatus {
  More,       // the bytes were read; the body goes on
  Done,       // the body ended in order (bytes after its end are ignored)
  Malformed,  // the framing is broken
  Stopped,    // the receiver of the data asked to stop
};

// Receives chunk data; false stops the decoding.
using ChunkedOutput = std::function<bool(std::string_view)>;

// The longest size line (extensions included, the line break not) and
// trailer section taken.
inline constexpr std::size_t kMaxChunkLine = 4096;
inline constexpr std::size_t kMaxTrailerBytes = 64 * 1024;
// The digits and the value of a chunk size: libcurl counts in a signed 64-bit
// number.
inline constexpr int kMaxChunkSizeDigits = 16;
inline constexpr std::uint64_t kMaxChunkSize = 0x7fff'ffff'ffff'ffff;
// The longest trailer line, its line break not counted: libcurl holds a
// trailer line with CRLF and a closing NUL in at most 4096 bytes.
inline constexpr std::size_t kMaxTrailerLine = 4096 - 3;

ChunkedStatus feedChunked(ChunkedDecoder& decoder, std::string_view bytes, const ChunkedOutput& out);

}  // namespace tw
