#pragma once

// Parts of the Windows implementation that its own tests reach directly.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// UTF-16 to UTF-8 by the system's strict conversion. Each lone surrogate,
// which has no UTF-8 form, becomes the single byte 0xFF: the result is then
// not well-formed UTF-8, and whoever checks for that notices.
std::string utf8FromWide(std::wstring_view wide);

// How many bytes at the end of the text begin a UTF-8 character that is not
// complete yet: a lead byte followed by fewer continuation bytes than it
// announces (0 to 3).
std::size_t incompleteUTF8Tail(std::string_view text);

// UTF-8 to UTF-16 by the system's conversion; bytes that form no character
// become U+FFFD.
std::wstring wideFromUTF8(std::string_view text);

// The arguments of a command line, split by the system's rules, in UTF-8;
// empty when the system cannot split it.
std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine);

}  // namespace tw::platform
