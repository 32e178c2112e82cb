// The help screen's bytes written by a program that does nothing else: the
// floor that tarnwick's own help screen is measured against. run.sh generates
// help_bytes.h from tarnwick's actual output.
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "help_bytes.h"  // constexpr char kHelpBytes[]

int main() {
  const char* p = kHelpBytes;
  std::size_t left = sizeof kHelpBytes - 1;
  while (left > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}
