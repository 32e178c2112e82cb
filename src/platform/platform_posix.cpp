#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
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

void prepareStandardStreams() {
  // A reader that goes away (tarnwick logs | head -c 100) makes the next
  // write fail with EPIPE rather than end the process: the run stops its
  // transfer and ends with status 1, as on Windows, where there is no signal.
  signal(SIGPIPE, SIG_IGN);
  // Likewise output past the file-size limit (ulimit -f): the write fails
  // with EFBIG, which is lost output like any other.
  signal(SIGXFSZ, SIG_IGN);
  // A descriptor of 0-2 that is closed at start would be the number the next
  // file or socket gets (the connection to the server, libcurl's own socket
  // pair), and the reply or a message written "to standard output" would go
  // into it. Each closed one is held by an end of a pipe of its own, the end
  // for the direction the stream is not used in: writing to standard output
  // or error (reading standard input) then fails with EBADF as on the closed
  // stream, so lost output is still reported as lost. A pipe needs no file:
  // nothing here can block or depend on what /dev holds. pipe takes the two
  // lowest free numbers, and the lower ones are open by the time each is
  // reached, so its read end takes the closed number (standard input's is
  // then given the write end).
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int ends[2];
    if (pipe(ends) != 0) {
      // Without it the program could not keep its output out of its
      // connections. Where standard error is the closed one, the message
      // goes nowhere.
      const std::string message =
          "tarnwick: cannot hold a closed standard stream: " + std::string(std::strerror(errno)) + "\n";
      (void)!write(STDERR_FILENO, message.data(), message.size());
      std::_Exit(1);
    }
    if (fd == STDIN_FILENO) dup2(ends[1], fd);
    close(ends[1]);
  }
}

int writeAll(Stream stream, std::span<const std::string_view> pieces) {
  const int fd = stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
  // Nothing here allocates: "out of memory" must be writable when memory has
  // run out. The pieces go out in batches of up to kBatch per writev.
  constexpr std::size_t kBatch = 16;
  std::size_t piece = 0;  // the first piece not wholly written
  std::size_t done = 0;   // bytes of it already written
  while (true) {
    while (piece < pieces.size() && done == pieces[piece].size()) {
      ++piece;
      done = 0;
    }
    if (piece == pieces.size()) return 0;
    std::array<iovec, kBatch> iov{};
    int count = 0;
    for (std::size_t i = piece; i < pieces.size() && count < static_cast<int>(kBatch); ++i) {
      const std::size_t skip = i == piece ? done : 0;
      if (pieces[i].size() == skip) continue;
      iov[static_cast<std::size_t>(count++)] = {const_cast<char*>(pieces[i].data() + skip), pieces[i].size() - skip};
    }
    const ssize_t n = writev(fd, iov.data(), count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    // Skip what went out; a partial write resumes inside the piece it stopped in.
    for (auto left = static_cast<std::size_t>(n); left > 0;) {
      const std::size_t take = std::min(left, pieces[piece].size() - done);
      done += take;
      left -= take;
      if (done == pieces[piece].size() && left > 0) {
        ++piece;
        done = 0;
      }
    }
  }
}

std::string errorText(int err) { return std::strerror(err); }

char** utf8Arguments(int&, char** argv) { return argv; }

const char* environmentValue(const char* name) { return std::getenv(name); }

void unsetEnvironment(const char* name) { unsetenv(name); }

PathKind pathKind(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::Other;
  if (S_ISREG(st.st_mode)) return PathKind::File;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

namespace {

// Eight hex digits, a dot, a decimal sequence number.
bool isHashedName(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot != 8 || name.size() < 10) return false;
  const bool hex = name.substr(0, 8).find_first_not_of("0123456789abcdef") == std::string_view::npos;
  const bool number = name.substr(9).find_first_not_of("0123456789") == std::string_view::npos;
  return hex && number;
}

}  // namespace

std::vector<std::string> hashedCertificateNames(const std::string& dir) {
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::vector<std::string> names;
  const std::unique_ptr<DIR, DirCloser> d(opendir(dir.c_str()));
  if (!d) return names;
  while (const dirent* entry = readdir(d.get())) {
    if (isHashedName(entry->d_name)) names.emplace_back(entry->d_name);
  }
  return names;
}

PathFacts pathFacts(const std::string& path) {
  PathFacts facts;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    const int err = errno;
    facts.kind = err == ENOENT || err == ENOTDIR ? PathKind::Missing : PathKind::Other;
    // A directory on the way that this process may not search hides the
    // rest: what is there cannot be read.
    facts.readable = facts.kind == PathKind::Other && err != EACCES;
    return facts;
  }
  facts.kind = S_ISREG(st.st_mode) ? PathKind::File : S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::Other;
  facts.readable = access(path.c_str(), S_ISDIR(st.st_mode) ? R_OK | X_OK : R_OK) == 0;
  facts.othersMayWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  // As many links as the kernel follows; stat has followed them all already.
  std::array<char, PATH_MAX> target;
  for (const std::string* name = &path; facts.links.size() < 40; name = &facts.links.back()) {
    const ssize_t n = readlink(name->c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) == target.size()) break;
    std::string next(target.data(), static_cast<std::size_t>(n));
    if (next[0] != '/') next.insert(0, name->substr(0, name->rfind('/') + 1));
    facts.links.push_back(std::move(next));
  }
  return facts;
}

bool isWindows() { return false; }

int closedOnExec(int type) { return type | SOCK_CLOEXEC; }

void hardenProcess() {
  // No core file, whatever the limits say: it would hold the key.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // Not dumpable: no core file either way, and no debugger or /proc reader
  // running as the same user can read the process's memory.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

void endProcess(int status) { _exit(status); }

namespace {

// The timer of armProcessEnd, made on first use; SIGALRM ends the process
// (endProcess is safe in a signal handler).
std::optional<timer_t> processEndTimer() {
  static const std::optional<timer_t> timer = []() -> std::optional<timer_t> {
    struct sigaction action = {};
    action.sa_handler = [](int) { endProcess(1); };
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGALRM, &action, nullptr) != 0) return std::nullopt;
    sigevent event = {};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = SIGALRM;
    timer_t made;
    if (timer_create(CLOCK_MONOTONIC, &event, &made) != 0) return std::nullopt;
    return made;
  }();
  return timer;
}

bool setProcessEnd(const timespec& at) {
  const std::optional<timer_t> timer = processEndTimer();
  const itimerspec value = {{0, 0}, at};
  return timer && timer_settime(*timer, TIMER_ABSTIME, &value, nullptr) == 0;
}

// libstdc++'s steady_clock reads CLOCK_MONOTONIC, the timers' clock. A time
// not after the clock's start is as good as now (zero would disarm).
timespec monotonicTime(std::chrono::steady_clock::time_point when) {
  const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  if (since <= 0) return {0, 1};
  return {static_cast<time_t>(since / 1000000000), static_cast<long>(since % 1000000000)};
}

// The call of armDeadlineCall and its timer, made for the thread that armed
// it; the timer signal's handler runs the call. SA_RESTART: a system call
// the signal interrupts where the call returns goes on.
std::atomic<void (*)()> deadlineCall = nullptr;
std::optional<timer_t> deadlineTimer;

bool handleDeadlineSignal() {
  static const bool handled = [] {
    struct sigaction action = {};
    action.sa_handler = [](int) {
      const int saved = errno;
      if (void (*call)() = deadlineCall.load()) call();
      errno = saved;
    };
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGRTMIN, &action, nullptr) == 0;
  }();
  return handled;
}

}  // namespace

bool armProcessEnd(std::chrono::steady_clock::time_point when) { return setProcessEnd(monotonicTime(when)); }

void disarmProcessEnd() { setProcessEnd({0, 0}); }

bool armDeadlineCall(std::chrono::steady_clock::time_point when, void (*call)()) {
  disarmDeadlineCall();
  if (!handleDeadlineSignal()) return false;
  sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGRTMIN;
  event._sigev_un._tid = gettid();
  timer_t made;
  if (timer_create(CLOCK_MONOTONIC, &event, &made) != 0) return false;
  deadlineCall = call;
  const itimerspec value = {{0, 0}, monotonicTime(when)};
  if (timer_settime(made, TIMER_ABSTIME, &value, nullptr) != 0) {
    deadlineCall = nullptr;
    timer_delete(made);
    return false;
  }
  deadlineTimer = made;
  return true;
}

void disarmDeadlineCall() {
  deadlineCall = nullptr;
  if (deadlineTimer) {
    timer_delete(*deadlineTimer);
    deadlineTimer.reset();
  }
}

}  // namespace tw::platform
