#pragma once

#include <string>
#include <string_view>

namespace tw {

// A byte of an HTTP token (RFC 9110 §5.6.2): header names, for one.
bool isTokenChar(unsigned char c);

// Canonical form of a header name: when every byte is a token character, the
// first letter and each letter after a hyphen upper case, the rest lower
// case; any other name unchanged.
std::string canonicalHeaderKey(std::string_view name);

// The standard reason phrase of a status code, empty when it has none.
std::string_view reasonPhrase(int code);

// Status text of an HTTP/2 reply: the code, a blank and its phrase.
std::string statusTextHTTP2(int code);

// Status text of an HTTP/1.x reply from its status line (line break already
// removed): everything after the protocol version and the blank after it.
std::string statusTextHTTP1(std::string_view statusLine);

}  // namespace tw
