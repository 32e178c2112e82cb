#pragma once

#include <string>

namespace tw::test {

// One gzip member holding text, made by zlib itself.
std::string gzipOf(const std::string& text);

}  // namespace tw::test
