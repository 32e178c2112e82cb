#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tw {

// Appends s as a JSON string: quotes, \" \\ \b \t \n \f \r, other control
// bytes as \u00hh, & < > as \u0026 \u003c \u003e, U+2028/U+2029 as \u2028
// \u2029, well-formed UTF-8 unchanged, and \ufffd for every byte that starts
// no well-formed sequence. The result is always well-formed UTF-8.
void appendJSONString(std::string& out, std::string_view s);

// Compact JSON object with text members in ascending byte order of names.
std::string encodeJSONObject(const std::map<std::string, std::string>& object);

}  // namespace tw
