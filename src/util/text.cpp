/*
 * Builds the text the program shows and compares: it fills message templates, escapes bytes for
 * quoting or terminal display, and does small ASCII scans. The escaping paths walk their input
 * with forEachCharacter, which reports an ill-formed byte as length 0, and write unwanted bytes as
 * backslash escapes. Terminal display of a whole text runs through the piecewise path, one append
 * and then a finish, so both share the same rules. The stream's held bytes link the pieces, so
 * finish must come last or they are lost.
 */
#include "util/text.h"

#include <algorithm>

#include "util/utf8.h"

namespace tw {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Only the low 16 bits of cp are written; quote passes nothing above U+2029.
void appendU4(std::string& out, char32_t cp) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

}  // namespace

std::string fillTemplate(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  auto next = args.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c != '%' || i + 1 == tmpl.size()) {
      out += c;
      continue;
    }
    const char verb = tmpl[i + 1];
    if (verb == '%') {
      out += '%';
      ++i;
    } else if ((verb == 's' || verb == 'v' || verb == 'd' || verb == 'q') && next != args.end()) {
      out += verb == 'q' ? quote(*next) : std::string(*next);
      ++next;
      ++i;
    } else {
      // Only the percent sign is copied here; the next pass copies the character after it, so "%x"
      // comes out whole.
      out += c;
    }
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  forEachCharacter(s, [&](std::size_t i, std::size_t n, char32_t cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    // This test must come before the switch: an ill-formed byte arrives with cp 0, and its own
    // value is only in b.
    if (n == 0) return appendHexByte(out, b);
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\a': out += "\\a"; return;
      case '\b': out += "\\b"; return;
      case '\t': out += "\\t"; return;
      case '\n': out += "\\n"; return;
      case '\v': out += "\\v"; return;
      case '\f': out += "\\f"; return;
      case '\r': out += "\\r"; return;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F) {
      appendHexByte(out, b);
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      appendU4(out, cp);
    } else {
      out.append(s.substr(i, n));
    }
  });
  out += '"';
  return out;
}

namespace {

// Whether s[i..] is a proper beginning of a well-formed UTF-8 sequence: a
// lead byte and continuation bytes so far, fewer than it needs.
bool unfinishedSequence(std::string_view s, std::size_t i) {
  const std::size_t need = utf8LeadLength(static_cast<unsigned char>(s[i]));
  if (need == 0 || s.size() - i >= need) return false;
  // The bytes present must be what a well-formed sequence could start with:
  // padding with the smallest allowed continuation shows whether they are.
  std::string padded(s.substr(i));
  // The second byte's lower limit depends on the lead: 0xE0 needs 0xA0 and 0xF0 needs 0x90, while
  // 0xED rejects 0xA0 and takes 0x80. E0 80 fails with all three, so it is not held back.
  for (char c : {'\x80', '\x90', '\xA0'}) {
    std::string trial = padded;
    while (trial.size() < need) trial += c;
    if (utf8SequenceLength(trial, 0) == need) return true;
  }
  return false;
}

// Writes the safe form of s[0, end) to out; the character at i is judged with
// what follows it inside s only.
void appendSafe(std::string_view s, std::string& out) {
  forEachCharacter(s, [&](std::size_t i, std::size_t n, char32_t cp) {
    const bool control = n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
    const bool passes = cp == '\t' || cp == '\n' || (cp == '\r' && i + 1 < s.size() && s[i + 1] == '\n');
    if (!control || passes) {
      out.append(s.substr(i, n));
      return;
    }
    for (std::size_t k = 0; k < std::max<std::size_t>(n, 1); ++k)
      appendHexByte(out, static_cast<unsigned char>(s[i + k]));
  });
}

}  // namespace

void terminalSafeAppend(TerminalSafeStream& stream, std::string_view piece, std::string& out) {
  std::string joined;
  std::string_view text = piece;
  if (!stream.held.empty()) {
    joined = stream.held + std::string(piece);
    text = joined;
  }
  // Hold back a carriage return at the end (a line feed may follow) or the
  // beginning of a sequence that the next piece may complete.
  std::size_t keep = text.size();
  if (keep > 0 && text[keep - 1] == '\r') {
    --keep;
  } else {
    // Three bytes back is enough, as the longest sequence has four. For "a" E2 82, the step at 82
    // finds no lead byte, the step at E2 finds two bytes of three, and keep becomes 1.
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      if (unfinishedSequence(text, text.size() - back)) {
        keep = text.size() - back;
        break;
      }
    }
  }
  std::string rest(text.substr(keep));
  appendSafe(text.substr(0, keep), out);
  stream.held = std::move(rest);
}

void terminalSafeFinish(TerminalSafeStream& stream, std::string& out) {
  // A held carriage return has no line feed after it now, so it comes out as \x0d; clearing leaves
  // the stream ready for another text.
  appendSafe(stream.held, out);
  stream.held.clear();
}

std::string terminalSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  TerminalSafeStream stream;
  terminalSafeAppend(stream, s, out);
  terminalSafeFinish(stream, out);
  return out;
}

namespace {

char lowerASCIIChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string lowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerASCIIChar(c);
  return out;
}

bool equalsIgnoreCaseASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerASCIIChar(a[i]) != lowerASCIIChar(b[i])) return false;
  }
  return true;
}

std::size_t schemeLength(std::string_view s) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || !letter(s[0])) return 0;
  std::size_t n = 1;
  while (n < s.size() && (letter(s[n]) || (s[n] >= '0' && s[n] <= '9') || s[n] == '+' || s[n] == '-' || s[n] == '.')) {
    ++n;
  }
  return n < s.size() && s[n] == ':' ? n : 0;
}

// The result points into the caller's bytes, so it is valid only as long as they are.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace tw
