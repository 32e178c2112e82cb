#pragma once

// Parts of the Windows implementation that its own tests reach directly.

#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// UTF-16 to UTF-8 by the system's strict conversion. Each lone surrogate,
// which has no UTF-8 form, becomes the single byte 0xFF: the result is then
// not well-formed UTF-8, and whoever checks for that notices.
std::string utf8FromWide(std::wstring_view wide);

// The arguments of a command line, split by the system's rules, in UTF-8;
// empty when the system cannot split it.
std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine);

}  // namespace tw::platform
