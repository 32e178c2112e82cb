#include "rules/chunked.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

struct Decoded {
  ChunkedStatus status;
  std::string data;
};

// Feeds the framing in pieces cut at the given positions.
Decoded decode(const std::string& framed, const std::vector<std::size_t>& cuts = {}) {
  ChunkedDecoder d;
  Decoded out{ChunkedStatus::More, {}};
  std::size_t from = 0;
  auto feed = [&](std::size_t to) {
    out.status = feedChunked(d, std::string_view(framed).substr(from, to - from), [&](std::string_view data) {
      out.data.append(data);
      return true;
    });
    from = to;
  };
  for (std::size_t cut : cuts) {
    if (out.status != ChunkedStatus::More) break;
    feed(cut);
  }
  if (out.status == ChunkedStatus::More) feed(framed.size());
  return out;
}

const char* name(ChunkedStatus s) {
  switch (s) {
    case ChunkedStatus::More: return "more";
    case ChunkedStatus::Done: return "done";
    case ChunkedStatus::Malformed: return "malformed";
    case ChunkedStatus::Stopped: return "stopped";
  }
  return "?";
}

std::string repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

// Trailer lines "A:vvv...", none longer than libcurl holds, whose bytes (line
// breaks not counted) add up to total.
std::string trailers(std::size_t total) {
  const std::size_t lines = (total + kMaxTrailerLine - 1) / kMaxTrailerLine;
  std::string all;
  for (std::size_t i = 0; i < lines; ++i) {
    const std::size_t line = total / lines + (i < total % lines ? 1 : 0);
    all += "A:" + std::string(line - 2, 'v') + "\r\n";
  }
  return all;
}

struct Case {
  std::string name;
  std::string framed;
  ChunkedStatus status;
  std::string data;  // for bodies that decode
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"one chunk", "5\r\nhello\r\n0\r\n\r\n", ChunkedStatus::Done, "hello"},
      {"several chunks, upper and lower hex", "3\r\nabc\r\nA\r\n0123456789\r\nb\r\nabcdefghijk\r\n0\r\n\r\n",
       ChunkedStatus::Done, "abc0123456789abcdefghijk"},
      {"empty body", "0\r\n\r\n", ChunkedStatus::Done, ""},
      {"leading zeros", "0003\r\nabc\r\n000\r\n\r\n", ChunkedStatus::Done, "abc"},
      {"extensions", "3;a=b;c\r\nabc\r\n0 ; last=\"x y\"\r\n\r\n", ChunkedStatus::Done, "abc"},
      {"bare line feeds", "3\nabc\n0\n\n", ChunkedStatus::Done, "abc"},
      {"trailers", "1\r\nx\r\n0\r\nExpires: never\r\nX-T:\r\n\r\n", ChunkedStatus::Done, "x"},
      {"CRLF in the data", "4\r\n\r\n\r\n\r\n0\r\n\r\n", ChunkedStatus::Done, "\r\n\r\n"},
      {"bytes after the end are not the body's", "1\r\nx\r\n0\r\n\r\nHTTP/1.1 200 OK\r\n", ChunkedStatus::Done, "x"},
      {"not yet ended", "5\r\nhel", ChunkedStatus::More, "hel"},
      {"the largest size libcurl counts", "7fffffffffffffff\r\nabc", ChunkedStatus::More, "abc"},
      {"size line of exactly 4096 bytes", "1;" + std::string(4094, 'e') + "\r\nx\r\n0\r\n\r\n", ChunkedStatus::Done,
       "x"},
      {"trailer line of the most libcurl holds", "0\r\nA:" + std::string(4091, 'v') + "\r\n\r\n", ChunkedStatus::Done,
       ""},
      {"last chunk without the empty line", "1\r\nx\r\n0\r\n", ChunkedStatus::More, "x"},
      {"16 chunks ended by bare line feeds", repeated("1\nx\n", 16) + "0\n\n", ChunkedStatus::Done,
       std::string(16, 'x')},
      {"tab inside an extension", "1;a=\tb\r\nx\r\n0\r\n\r\n", ChunkedStatus::Done, "x"},
      {"trailers of exactly 64 KiB", "0\r\n" + trailers(kMaxTrailerBytes) + "\r\n", ChunkedStatus::Done, ""},

      {"no size", "\r\nabc\r\n0\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"no size, then what would end the body", "1\r\nx\r\n\r\n\r\n", ChunkedStatus::Malformed, "x"},
      {"16 digits over libcurl's count", "8000000000000000\r\nabc", ChunkedStatus::Malformed, ""},
      {"16 digits, all ones", "ffffffffffffffff\r\nabc", ChunkedStatus::Malformed, ""},
      {"size line of 4097 bytes", "1;" + std::string(4095, 'e') + "\r\nx\r\n0\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"trailer line over what libcurl holds", "0\r\nA:" + std::string(4092, 'v') + "\r\n\r\n",
       ChunkedStatus::Malformed, ""},
      {"trailer line of 200 KB", "0\r\nA:" + std::string(200 * 1000, 'v') + "\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"trailer of a name alone", "1\r\nx\r\n0\r\nName\r\n\r\n", ChunkedStatus::Malformed, "x"},
      {"bad hex", "1g\r\nx\r\n0\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"sign before the size", "+1\r\nx\r\n0\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"overlong size", "00000000000000001\r\nx\r\n0\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"size over 64 bits", "1ffffffffffffffff\r\n", ChunkedStatus::Malformed, ""},
      {"overlong extension", "1;" + std::string(5000, 'e') + "\r\nx\r\n0\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"CR without LF after the size", "1\rx\r\n0\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"missing CRLF after the data", "2\r\nabcd\r\n0\r\n\r\n", ChunkedStatus::Malformed, "ab"},
      {"CR without LF after the data", "2\r\nab\rx0\r\n\r\n", ChunkedStatus::Malformed, "ab"},
      {"trailer without a colon", "1\r\nx\r\n0\r\nno colon\r\n\r\n", ChunkedStatus::Malformed, "x"},
      {"second trailer without a colon", "0\r\nA: b\r\nName\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"trailers one byte over 64 KiB", "0\r\n" + trailers(kMaxTrailerBytes + 1) + "\r\n", ChunkedStatus::Malformed,
       ""},
      {"trailer with a blank before the colon", "1\r\nx\r\n0\r\nName : v\r\n\r\n", ChunkedStatus::Malformed, "x"},
      {"trailer folded onto the next line", "0\r\nA: b\r\n c\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"trailer with a control byte", "0\r\nA: b\x01\r\n\r\n", ChunkedStatus::Malformed, ""},
      {"trailers too large", "0\r\n" + std::string(70 * 1024, 'a') + ": b\r\n\r\n", ChunkedStatus::Malformed, ""},
  };
  return all;
}

TEST(Chunked, Framings) {
  for (const Case& c : cases()) {
    const Decoded d = decode(c.framed);
    EXPECT_STREQ(name(d.status), name(c.status)) << c.name;
    EXPECT_EQ(d.data, c.data) << c.name;
  }
}

// Pieces may be cut anywhere: in two at every position, and a byte at a time,
// the verdict and the data are the same.
TEST(Chunked, CutAnywhere) {
  for (const Case& c : cases()) {
    if (c.framed.size() > 200) continue;
    const Decoded whole = decode(c.framed);
    for (std::size_t at = 0; at <= c.framed.size(); ++at) {
      const Decoded split = decode(c.framed, {at});
      EXPECT_STREQ(name(split.status), name(whole.status)) << c.name << ", cut at " << at;
      EXPECT_EQ(split.data, whole.data) << c.name << ", cut at " << at;
    }
    std::vector<std::size_t> bytes;
    for (std::size_t at = 1; at < c.framed.size(); ++at) bytes.push_back(at);
    const Decoded byByte = decode(c.framed, bytes);
    EXPECT_STREQ(name(byByte.status), name(whole.status)) << c.name << ", a byte at a time";
    EXPECT_EQ(byByte.data, whole.data) << c.name << ", a byte at a time";
  }
}

TEST(Chunked, ReceiverStops) {
  ChunkedDecoder d;
  int calls = 0;
  const auto status = feedChunked(d, "1\r\nx\r\n1\r\ny\r\n0\r\n\r\n", [&](std::string_view) { return ++calls < 1; });
  EXPECT_STREQ(name(status), "stopped");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tw
