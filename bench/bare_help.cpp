// tarnwick's help screen and its parse-error text written by a program that
// does nothing else: the floor that tarnwick's own are measured against.
// run.sh generates floor_bytes.h from tarnwick's actual output and runs this
// with tarnwick's arguments:
//   bare_help              the help screen on standard output, status 0
//   bare_help check -x     the parse error on standard error, status 2
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "floor_bytes.h"  // constexpr char kHelpBytes[], kParseErrorBytes[]

namespace {

bool writeAll(int fd, const char* p, std::size_t left) {
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char**) {
  if (argc == 1) return writeAll(STDOUT_FILENO, kHelpBytes, sizeof kHelpBytes - 1) ? 0 : 1;
  (void)writeAll(STDERR_FILENO, kParseErrorBytes, sizeof kParseErrorBytes - 1);
  return 2;
}
