#include "rules/head.h"

#include <charconv>

#include "rules/http_text.h"
#include "rules/redirect.h"
#include "util/text.h"

namespace tw {

namespace {

Failure malformed() { return {"malformed reply head", {}}; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/" digit ["." digit] SP 3digit [SP phrase]; the code, or -1.
int statusCode(std::string_view line) {
  if (!line.starts_with("HTTP/")) return -1;
  std::string_view rest = line.substr(5);
  if (rest.empty() || !isDigit(rest[0])) return -1;
  rest.remove_prefix(1);
  if (rest.starts_with('.')) {
    if (rest.size() < 2 || !isDigit(rest[1])) return -1;
    rest.remove_prefix(2);
  }
  if (rest.size() < 4 || rest[0] != ' ' || !isDigit(rest[1]) || !isDigit(rest[2]) || !isDigit(rest[3])) return -1;
  if (rest.size() > 4 && rest[4] != ' ') return -1;
  return (rest[1] - '0') * 100 + (rest[2] - '0') * 10 + (rest[3] - '0');
}

// A Content-Length value: one decimal number, or a list of equal ones.
std::optional<std::uint64_t> readLength(std::string_view value) {
  std::optional<std::uint64_t> length;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view item = trimBlanks(value.substr(0, comma));
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
    if (item.empty() || !isDigit(item[0]) || ec != std::errc() || end != item.data() + item.size()) return std::nullopt;
    if (length && *length != n) return std::nullopt;
    length = n;
    if (comma == std::string_view::npos) return length;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace

bool isInterim(int code) { return code >= 100 && code <= 199; }

bool isFollowed(const ReplyHead& head) { return followsRedirect(head.code) && !head.location.empty(); }

Outcome<ReplyHead> readHead(std::span<const std::string> lines, bool http2) {
  if (lines.empty()) return malformed();
  ReplyHead head;
  head.code = statusCode(lines[0]);
  // 101 answers a request to switch protocols, which the program never makes.
  if (head.code < 100 || head.code == 101) return malformed();
  head.statusText = http2 ? statusTextHTTP2(head.code) : statusTextHTTP1(lines[0]);

  std::optional<std::string> encoding;
  std::optional<std::string> location;
  std::optional<std::uint64_t> length;
  bool transferCoded = false;
  for (const std::string& line : lines.subspan(1)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view name = std::string_view(line).substr(0, colon);
    // Whitespace between a field name and its colon makes the whole reply
    // malformed (RFC 9112 section 5.1): libcurl would pass such a field over
    // and frame the body without it.
    if (name.ends_with(' ') || name.ends_with('\t')) return malformed();
    const std::string_view value = trimBlanks(std::string_view(line).substr(colon + 1));
    if (equalsIgnoreCaseASCII(name, "Content-Encoding")) {
      if (!encoding) encoding = std::string(value);
    } else if (equalsIgnoreCaseASCII(name, "Location")) {
      if (!location) location = std::string(value);
    } else if (equalsIgnoreCaseASCII(name, "Transfer-Encoding")) {
      // Chunked is the one transfer coding a reply may use here: nothing
      // else was offered (the program decodes the framing itself).
      if (!equalsIgnoreCaseASCII(value, "chunked")) return malformed();
      transferCoded = true;
    } else if (equalsIgnoreCaseASCII(name, "Content-Length")) {
      const auto n = readLength(value);
      if (!n || (length && *length != *n)) return malformed();
      length = n;
    }
  }
  head.gzip = encoding && equalsIgnoreCaseASCII(*encoding, "gzip");
  head.location = location.value_or("");
  // The length says nothing where a transfer coding frames the body, or where the reply
  // carries no body whatever it announces.
  const bool bodiless = head.code == 204 || head.code == 304 || isInterim(head.code);
  if (!transferCoded && !bodiless) head.bodyLength = length;
  if (bodiless) head.bodyLength = 0;
  head.chunked = transferCoded && !bodiless && !http2;
  head.closeDelimited = !http2 && !transferCoded && !head.bodyLength;
  return head;
}

}  // namespace tw
