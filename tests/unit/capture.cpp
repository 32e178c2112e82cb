/*
 * Runs a function inside the test process with standard output and error redirected, and returns
 * its status with what it wrote. Two reader threads collect the output while the function runs,
 * and restoring the real streams ends and joins them before the results are taken. Environment and
 * descriptors belong to the whole process, so captures must not overlap.
 */
#include "capture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tw::test {

namespace {

[[noreturn]] void fail(const char* what) { throw std::runtime_error(std::string(what) + ": " + std::strerror(errno)); }

// Reads fd to its end: each read one entry (one packet on a packet socket).
void drain(int fd, std::vector<std::string>& reads) {
  std::array<char, 1 << 16> buffer{};
  for (;;) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero means that the last write end is closed; an error other than EINTR ends the reading
    // too.
    if (n <= 0) return;
    reads.emplace_back(buffer.data(), static_cast<std::size_t>(n));
  }
}

// Environment variables a call may read or set, put back afterwards.
class SavedEnvironment {
 public:
  SavedEnvironment() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      saved_.emplace_back(v == nullptr ? std::nullopt : std::optional<std::string>(v));
      unsetenv(name);
    }
  }
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;
  ~SavedEnvironment() {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  static constexpr std::array<const char*, 3> kNames = {"NO_COLOR", "TERM", "TARNWICK_API_KEY"};
  std::vector<std::optional<std::string>> saved_;
};

// Standard output and error pointed at fresh channels until destroyed.
class Redirect {
 public:
  explicit Redirect(Capture mode) {
    int out[2];
    int err[2];
    // SOCK_SEQPACKET keeps write boundaries: writes of "ab" and "c" arrive as two reads, where a
    // pipe may deliver "abc" in one.
    const int made = mode == Capture::Writes ? socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out) : pipe(out);
    if (made != 0 || pipe(err) != 0) fail("pipe");
    savedOut_ = dup(STDOUT_FILENO);
    savedErr_ = dup(STDERR_FILENO);
    if (savedOut_ < 0 || savedErr_ < 0 || dup2(out[1], STDOUT_FILENO) < 0 || dup2(err[1], STDERR_FILENO) < 0) {
      fail("dup2");
    }
    // Descriptors 1 and 2 must be the only write ends left here, or the readers would not see the
    // end after restore().
    close(out[1]);
    close(err[1]);
    // Reading has to go on while the function runs, since a full channel would block its writes.
    outReader_ = std::thread([this, fd = out[0]] {
      drain(fd, outReads_);
      close(fd);
    });
    errReader_ = std::thread([this, fd = err[0]] {
      drain(fd, errReads_);
      close(fd);
    });
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;
  ~Redirect() { restore(); }

  // Puts the real streams back and waits for everything written.
  void restore() {
    // A second call, as from the destructor after an explicit restore, does nothing; joining twice
    // would throw.
    if (savedOut_ < 0) return;
    dup2(savedOut_, STDOUT_FILENO);
    dup2(savedErr_, STDERR_FILENO);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = savedErr_ = -1;
    outReader_.join();
    errReader_.join();
  }

  // Filled by the reader threads, so read these only after restore() has joined them.
  std::vector<std::string> outReads_;
  std::vector<std::string> errReads_;

 private:
  int savedOut_ = -1;
  int savedErr_ = -1;
  std::thread outReader_;
  std::thread errReader_;
};

std::string joined(const std::vector<std::string>& pieces) {
  std::string all;
  for (const auto& p : pieces) all += p;
  return all;
}

}  // namespace

StylingFacts plainOutput() { return StylingFacts{}; }

StylingFacts terminalOutput() {
  StylingFacts facts;
  facts.terminal = true;
  return facts;
}

Captured capture(const std::function<int()>& fn, const StylingFacts& facts, Capture mode) {
  const SavedEnvironment environment;
  Captured result;
  {
    Redirect redirect(mode);
    startOutput(facts);
    result.status = fn();
    redirect.restore();
    result.writes = std::move(redirect.outReads_);
    result.err = joined(redirect.errReads_);
  }
  result.out = joined(result.writes);
  // Read boundaries on a pipe say nothing about single writes.
  if (mode == Capture::Bytes) result.writes.clear();
  return result;
}

}  // namespace tw::test
