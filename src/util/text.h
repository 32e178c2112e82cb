#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tw {

// The value of a hexadecimal digit (either case); -1 for any other byte.
int hexDigitValue(char c);

// Fills the program's own templates. Each "%s", "%v" or "%d" takes the next
// argument as it stands, "%q" takes it quoted (see quote), "%%" is a single
// "%". Any other "%" sequence, or a verb with no argument left, is copied
// unchanged. Arguments are never read as templates themselves.
std::string fillTemplate(std::string_view tmpl, std::initializer_list<std::string_view> args);

// The text between double quotes, readable on any terminal: printable ASCII
// as is (with \" and \\), \a \b \t \n \v \f \r, other control bytes and DEL
// as \xHH, well-formed UTF-8 as is except U+0080..U+009F, U+2028 and U+2029
// as \uHHHH, and each byte of an ill-formed sequence as \xHH.
std::string quote(std::string_view s);

// Text from elsewhere made safe to show on a terminal: control bytes
// (0x00-0x08, 0x0B-0x1F, 0x7F), the C1 controls U+0080..U+009F and every byte
// of an ill-formed UTF-8 sequence become \xHH; tab, line feed and a carriage
// return directly before a line feed pass, as does all other text.
std::string terminalSafe(std::string_view s);

// terminalSafe for text that arrives in pieces: a UTF-8 sequence or a
// carriage return cut by the end of a piece is held back and judged with the
// bytes that follow it, so the result does not depend on where the text was
// cut. At most three bytes are held.
struct TerminalSafeStream {
  std::string held;
};

// Appends the safe form of what can be judged so far to out.
void terminalSafeAppend(TerminalSafeStream& stream, std::string_view piece, std::string& out);

// The text has ended: what is held back is judged as the end of the text.
void terminalSafeFinish(TerminalSafeStream& stream, std::string& out);

// ASCII letters in lower case, every other byte as it is.
std::string lowerASCII(std::string_view s);

// a and b are equal when ASCII letters are compared without case.
bool equalsIgnoreCaseASCII(std::string_view a, std::string_view b);

// Length of the scheme an address begins with (RFC 3986: a letter, then
// letters, digits, "+", "-" or "."), where a ":" follows it; 0 where none.
std::size_t schemeLength(std::string_view s);

// The text without the blanks and tabs around it.
std::string_view trimBlanks(std::string_view s);

}  // namespace tw
