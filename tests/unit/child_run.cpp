#include "child_run.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace tw::test {

namespace {

// A child that hangs is killed after this long instead of stalling the suite.
constexpr unsigned kChildSeconds = 30;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// An anonymous file: gone from the directory at once, kept while open.
int tempFile() {
  std::string path = (std::filesystem::temp_directory_path() / "tw-unit-XXXXXX").string();
  const int fd = mkstemp(path.data());
  if (fd < 0) fail("mkstemp");
  unlink(path.c_str());
  return fd;
}

// The whole file from its start; the child moved the shared offset, not us.
std::string readFile(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("pread");
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

bool writeFull(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// One packet per write, until every writer has closed its end.
std::vector<std::string> readPackets(int fd) {
  std::vector<std::string> packets;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("recv");
    if (n == 0) return packets;
    if (static_cast<std::size_t>(n) > buffer.size()) throw std::runtime_error("a write larger than the packet buffer");
    packets.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

ChildRun runInChild(const std::function<int()>& fn, Capture capture, const std::function<std::string()>& report) {
  Fd out(tempFile()), err(tempFile()), reported(tempFile());
  Fd packetsRead, packetsWrite;
  if (capture == Capture::Writes) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0) fail("socketpair");
    packetsRead.fd = pair[0];
    packetsWrite.fd = pair[1];
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    alarm(kChildSeconds);
    packetsRead.reset();
    const int outFd = capture == Capture::Writes ? packetsWrite.fd : out.fd;
    if (dup2(outFd, STDOUT_FILENO) < 0 || dup2(err.fd, STDERR_FILENO) < 0) _exit(120);
    packetsWrite.reset();  // only standard output holds the socket now, so its closing ends the reading
    unsetenv("NO_COLOR");
    const int status = fn();
    if (report && !writeFull(reported.fd, report())) _exit(121);
    _exit(status & 0xFF);
  }

  ChildRun run;
  packetsWrite.reset();
  if (capture == Capture::Writes) {
    run.writes = readPackets(packetsRead.fd);
    for (const auto& w : run.writes) run.out += w;
  }
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (capture == Capture::Files) run.out = readFile(out.fd);
  run.err = readFile(err.fd);
  run.report = readFile(reported.fd);
  if (WIFEXITED(wstatus)) {
    run.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    run.failure = std::string("child killed by signal ") + strsignal(WTERMSIG(wstatus));
  }
  return run;
}

}  // namespace tw::test
