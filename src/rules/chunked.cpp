/*
 * Decodes a chunked body through a state machine that takes framing one byte at a time but passes
 * chunk data on in whole stretches. Everything remembered between calls sits in the
 * ChunkedDecoder, so a piece may end anywhere, even between a CR and its LF. A size line leads to
 * data and its closing line break, then to the next size line; a size of zero leads to trailer
 * lines and an empty line instead.
 */
#include "rules/chunked.h"

#include <algorithm>
#include <cstdint>

#include "rules/http_text.h"
#include "util/text.h"

namespace tw {

namespace {

using State = ChunkedDecoder::State;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Where a line break is due: CR (then crState waits for its LF), or a bare
// LF (next follows at once); false for any other byte.
bool lineBreak(ChunkedDecoder& d, char c, State crState, State next) {
  if (c == '\r') {
    d.state = crState;
    return true;
  }
  if (c == '\n') {
    d.state = next;
    return true;
  }
  return false;
}

// Relies on lastChunk, so the Size state must set that before asking.
State afterSizeLine(const ChunkedDecoder& d) { return d.lastChunk ? State::TrailerStart : State::Data; }

}  // namespace

ChunkedStatus feedChunked(ChunkedDecoder& d, std::string_view bytes, const ChunkedOutput& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (d.state == State::Done) return ChunkedStatus::Done;
    if (d.state == State::Data) {
      // The minimum is taken in 64 bits because a chunk may be larger than size_t can hold on a
      // 32-bit build.
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(d.left, bytes.size() - i));
      if (!out(bytes.substr(i, n))) return ChunkedStatus::Stopped;
      i += n;
      d.left -= n;
      if (d.left == 0) d.state = State::DataCR;
      continue;
    }
    const char c = bytes[i++];
    switch (d.state) {
      case State::Size: {
        const int v = hexDigitValue(c);
        if (v >= 0) {
          if (++d.lineBytes > kMaxChunkLine || ++d.digits > kMaxChunkSizeDigits) return ChunkedStatus::Malformed;
          // Tests before multiplying, so left never overflows: after fifteen digits 7ff...f a
          // further f gives exactly kMaxChunkSize, while 800...0 is refused at its sixteenth
          // digit. Leading zeros count as digits too.
          if (d.left > (kMaxChunkSize - static_cast<std::uint64_t>(v)) / 16) return ChunkedStatus::Malformed;
          d.left = d.left * 16 + static_cast<std::uint64_t>(v);
          break;
        }
        // A size line needs at least one digit, so an empty line or a leading blank ends here.
        if (d.digits == 0) return ChunkedStatus::Malformed;
        d.lastChunk = d.left == 0;
        if (isBlank(c) || c == ';') {
          if (++d.lineBytes > kMaxChunkLine) return ChunkedStatus::Malformed;
          d.state = State::Extension;
        } else if (!lineBreak(d, c, State::SizeLF, afterSizeLine(d))) {
          return ChunkedStatus::Malformed;
        }
        break;
      }
      case State::Extension:
        if (c == '\r' || c == '\n') {
          lineBreak(d, c, State::SizeLF, afterSizeLine(d));
        } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || ++d.lineBytes > kMaxChunkLine) {
          return ChunkedStatus::Malformed;
        }
        break;
      case State::SizeLF:
        if (c != '\n') return ChunkedStatus::Malformed;
        d.state = afterSizeLine(d);
        break;
      case State::DataCR:
        if (!lineBreak(d, c, State::DataLF, State::Size)) return ChunkedStatus::Malformed;
        // After a bare LF the next size line starts at once and needs zeroed counters; after a CR,
        // the reset waits for DataLF.
        if (d.state == State::Size) d = ChunkedDecoder{};
        break;
      case State::DataLF:
        if (c != '\n') return ChunkedStatus::Malformed;
        d = ChunkedDecoder{};
        break;
      case State::TrailerStart:
        // An empty line ends the body; anything else begins a trailer field.
        if (c == '\r') {
          d.state = State::EndLF;
        } else if (c == '\n') {
          d.state = State::Done;
        } else if (isTokenChar(c)) {
          d.state = State::Trailer;
          // The line count restarts with each field, while trailerBytes runs on across the whole
          // section.
          d.lineBytes = 1;
          d.nameEnded = false;
          if (++d.trailerBytes > kMaxTrailerBytes) return ChunkedStatus::Malformed;
        } else {
          return ChunkedStatus::Malformed;
        }
        break;
      case State::Trailer:
        if (c == '\r' || c == '\n') {
          // A line that ends before its colon is no field.
          if (!d.nameEnded) return ChunkedStatus::Malformed;
          lineBreak(d, c, State::TrailerLF, State::TrailerStart);
          break;
        }
        if (++d.lineBytes > kMaxTrailerLine || ++d.trailerBytes > kMaxTrailerBytes) return ChunkedStatus::Malformed;
        if (!d.nameEnded) {
          if (c == ':') {
            d.nameEnded = true;
          } else if (!isTokenChar(c)) {
            return ChunkedStatus::Malformed;  // a blank before the colon among them
          }
        } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          return ChunkedStatus::Malformed;
        }
        break;
      case State::TrailerLF:
        if (c != '\n') return ChunkedStatus::Malformed;
        d.state = State::TrailerStart;
        break;
      case State::EndLF:
        if (c != '\n') return ChunkedStatus::Malformed;
        d.state = State::Done;
        break;
      // Both are handled at the top of the loop, before a byte is taken.
      case State::Data:
      case State::Done: break;
    }
  }
  return d.state == State::Done ? ChunkedStatus::Done : ChunkedStatus::More;
}

}  // namespace tw
