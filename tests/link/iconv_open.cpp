// Opens a character set conversion, which glibc's static library can do only
// by loading gconv modules at run time: linked as the static program is, this
// must not link (tests/CMakeLists.txt, link-guard).
#include <iconv.h>

int main() { return iconv_open("UTF-8", "ISO-8859-1") != reinterpret_cast<iconv_t>(-1) ? 0 : 1; }
