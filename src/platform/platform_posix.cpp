#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace tw::platform {

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

// A POSIX terminal has no console mode or attributes: colour goes in-band.
std::optional<std::uint32_t> getConsoleMode() { return std::nullopt; }
bool setConsoleMode(std::uint32_t) { return false; }
std::optional<std::uint16_t> getConsoleAttributes() { return std::nullopt; }
bool setConsoleAttributes(std::uint16_t) { return false; }

FileType stdoutFileType() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return FileType::Unknown;
  if (S_ISREG(st.st_mode)) return FileType::Disk;
  if (S_ISCHR(st.st_mode)) return FileType::Character;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FileType::Pipe;
  return FileType::Unknown;
}

std::optional<std::string> stdoutPipeName() { return std::nullopt; }

void prepareStandardStreams() {}

int writeAll(Stream stream, std::span<const std::string_view> pieces) {
  const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (auto piece : pieces) {
    if (!piece.empty()) iov.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  std::size_t first = 0;
  while (first < iov.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    const ssize_t n = writev(fd, iov.data() + first, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    // Skip what went out; a partial write resumes inside the piece it stopped in.
    auto left = static_cast<std::size_t>(n);
    while (first < iov.size() && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (left > 0) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return 0;
}

std::string errorText(int err) { return std::strerror(err); }

char** utf8Arguments(int&, char** argv) { return argv; }

void unsetEnvironment(const char* name) { unsetenv(name); }

void adviseLargePages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  // Advice is given for whole pages. It changes no contents, so the partial
  // pages at the edges are taken in too: leaving out the first one would keep
  // the whole first large page of the buffer's mapping from being used.
  if (size == 0) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t offset = reinterpret_cast<std::uintptr_t>(data) & (page - 1);
  const std::size_t length = (offset + size + page - 1) & ~(page - 1);
  madvise(static_cast<char*>(data) - offset, length, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace tw::platform
