// Text that comes from a server and is shown to the user: the status text
// read from a status line or made from a code, header names, and the two
// ways server text is made harmless (terminal display and quoting).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "rules/head.h"
#include "rules/http_text.h"
#include "util/text.h"

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::string hexEscape(unsigned char b) { return std::string("\\x") + kHex[b >> 4] + kHex[b & 0xF]; }

bool isC1(char32_t cp) { return cp >= 0x80 && cp <= 0x9F; }

// Terminal display as the README states it, decided byte by byte.
std::string terminalSafeModel(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const auto cp = fuzz::decodeUTF8(s, i);
    if (!cp) {
      out += hexEscape(b);
      ++i;
      continue;
    }
    bool shown = cp->value >= 0x20 && cp->value != 0x7F && !isC1(cp->value);
    shown = shown || b == '\t' || b == '\n' || (b == '\r' && i + 1 < s.size() && s[i + 1] == '\n');
    for (std::size_t k = 0; k < cp->length; ++k) {
      out += shown ? std::string(1, s[i + k]) : hexEscape(static_cast<unsigned char>(s[i + k]));
    }
    i += cp->length;
  }
  return out;
}

// Reads quoted text back: the inverse of tw::quote, and nothing for any text
// that holds something quote never writes unescaped.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size();) {
    const auto b = static_cast<unsigned char>(q[i]);
    if (b == '"' || b < 0x20 || b == 0x7F) return std::nullopt;
    if (b != '\\') {
      const auto cp = fuzz::decodeUTF8(q, i);
      if (!cp || isC1(cp->value) || cp->value == 0x2028 || cp->value == 0x2029) return std::nullopt;
      out.append(q.substr(i, cp->length));
      i += cp->length;
      continue;
    }
    if (i + 1 >= q.size()) return std::nullopt;
    const char e = q[i + 1];
    i += 2;
    constexpr std::string_view kShort = "abtnvfr\\\"";
    constexpr std::string_view kMeaning = "\a\b\t\n\v\f\r\\\"";
    if (const std::size_t k = kShort.find(e); k != std::string_view::npos) {
      out += kMeaning[k];
    } else if (e == 'x') {
      const auto v = fuzz::hexValue(q, i, 2);
      if (!v) return std::nullopt;
      out += static_cast<char>(*v);
      i += 2;
    } else if (e == 'u') {
      const auto v = fuzz::hexValue(q, i, 4);
      if (!v) return std::nullopt;
      fuzz::appendUTF8(out, *v);
      i += 4;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool isTokenChar(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Status line: whatever follows the version and its blank is the text.
  FUZZ_CHECK(tw::statusTextHTTP1("HTTP/1.1 " + std::string(input)) == input, "status text after the version");
  FUZZ_CHECK(input.ends_with(tw::statusTextHTTP1(input)), "status text is the end of the line");

  // HTTP/2: the code, a blank, and a phrase of plain printable ASCII.
  if (size >= 2) {
    const int code = static_cast<std::int16_t>(data[0] | (data[1] << 8));
    const std::string text = tw::statusTextHTTP2(code);
    const std::string prefix = std::to_string(code) + " ";
    FUZZ_CHECK(text.starts_with(prefix), "HTTP/2 status text starts with the code and a blank");
    for (unsigned char c : std::string_view(text).substr(prefix.size())) {
      FUZZ_CHECK(c >= 0x20 && c < 0x7F, "HTTP/2 phrase is printable ASCII");
    }
  }

  // Header names: only letter case changes, only for token names, and the
  // canonical form is its own canonical form.
  const std::string canonical = tw::canonicalHeaderKey(input);
  FUZZ_CHECK(canonical.size() == input.size(), "canonical name keeps its length");
  bool token = true;
  for (std::size_t i = 0; i < input.size(); ++i) {
    FUZZ_CHECK(lowerASCII(canonical[i]) == lowerASCII(input[i]), "canonical name differs in case only");
    token = token && isTokenChar(static_cast<unsigned char>(input[i]));
  }
  if (!token) FUZZ_CHECK(canonical == input, "a name with a non-token byte is left alone");
  for (std::size_t i = 0; token && i < canonical.size(); ++i) {
    const char c = canonical[i];
    const bool upper = i == 0 || canonical[i - 1] == '-';
    FUZZ_CHECK(upper ? !(c >= 'a' && c <= 'z') : !(c >= 'A' && c <= 'Z'), "canonical letter case");
  }
  FUZZ_CHECK(tw::canonicalHeaderKey(canonical) == canonical, "canonical form is stable");

  // Terminal display: the stated rules exactly, and nothing a terminal acts on.
  const std::string safe = tw::terminalSafe(input);
  FUZZ_CHECK(safe == terminalSafeModel(input), "terminal display follows its rules");
  // A reply head made of the input's lines reads as a head or as malformed,
  // never as anything else.
  {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= input.size();) {
      const std::size_t end = std::min(input.find('\n', at), input.size());
      lines.emplace_back(input.substr(at, end - at));
      at = end + 1;
    }
    const auto head = tw::readHead(lines, input.size() % 2 == 1);
    if (const auto* failure = std::get_if<tw::Failure>(&head)) {
      FUZZ_CHECK(failure->cause == "malformed reply head", "a head that does not read is malformed");
    } else {
      const tw::ReplyHead& h = std::get<tw::ReplyHead>(head);
      FUZZ_CHECK(h.code >= 100 && h.code <= 999, "a status code has three digits");
      FUZZ_CHECK(h.statusText.starts_with(std::to_string(h.code)), "the status text starts with the code");
    }
  }
  // In pieces (cut where the input's first byte says), the display is the same.
  {
    tw::TerminalSafeStream stream;
    std::string pieces;
    const std::size_t cut = input.empty() ? 0 : static_cast<unsigned char>(input[0]) % (input.size() + 1);
    tw::terminalSafeAppend(stream, input.substr(0, cut), pieces);
    FUZZ_CHECK(stream.held.size() <= 3, "at most three bytes are held back");
    tw::terminalSafeAppend(stream, input.substr(cut), pieces);
    tw::terminalSafeFinish(stream, pieces);
    FUZZ_CHECK(pieces == safe, "terminal display is the same however the text is cut");
  }
  FUZZ_CHECK(fuzz::wellFormedUTF8(safe), "terminal display is well-formed UTF-8");
  for (std::size_t i = 0; i < safe.size();) {
    const auto cp = fuzz::decodeUTF8(safe, i);
    const char32_t v = cp->value;
    const bool crlf = v == '\r' && i + 1 < safe.size() && safe[i + 1] == '\n';
    FUZZ_CHECK((v >= 0x20 && v != 0x7F && !isC1(v)) || v == '\t' || v == '\n' || crlf,
               "no terminal control in terminal display");
    i += cp->length;
  }

  // Quoting: printable, and reads back to the very bytes.
  const std::string quoted = tw::quote(input);
  const auto back = unquote(quoted);
  FUZZ_CHECK(back && *back == input, "quoted text reads back exactly");
  return 0;
}
