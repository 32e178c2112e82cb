#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "capture.h"
#include "platform/platform.h"

// Allocation can be made to fail on one thread, as it does when memory runs
// out: the message that says so must still be written.
namespace {
thread_local bool failAllocations = false;
}  // namespace

void* operator new(std::size_t size) {
  void* p = failAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// GCC takes these for a mismatch of new and free: they are the pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace tw {
namespace {

struct NoAllocation {
  NoAllocation() { failAllocations = true; }
  ~NoAllocation() { failAllocations = false; }
  NoAllocation(const NoAllocation&) = delete;
  NoAllocation& operator=(const NoAllocation&) = delete;
};

void pause_for(std::chrono::milliseconds time) {
  const auto ns = std::chrono::nanoseconds(time).count();
  const timespec wait = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  nanosleep(&wait, nullptr);
}

int write(platform::Stream stream, const std::vector<std::string_view>& pieces) {
  const NoAllocation none;
  return platform::writeAll(stream, pieces);
}

// Every piece arrives, in order, however many there are and whichever are
// empty, and writing them allocates nothing.
TEST(PlatformPOSIX, WriteAllWritesEveryPieceWithoutAllocating) {
  std::vector<std::string> texts;
  std::string joined;
  for (int i = 0; i < 300; ++i) {
    texts.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x'));
    joined += texts.back();
  }
  const std::vector<std::string_view> many(texts.begin(), texts.end());
  const std::vector<std::string_view> oom = {"tarnwick: out of memory\n"};
  struct Case {
    std::string name;
    platform::Stream stream;
    const std::vector<std::string_view>& pieces;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"many pieces to standard output", platform::Stream::Out, many, joined},
      {"the out-of-memory message to standard error", platform::Stream::Err, oom, "tarnwick: out of memory\n"},
  };
  for (const Case& c : cases) {
    const test::Captured run = test::capture([&] { return write(c.stream, c.pieces); });
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(c.stream == platform::Stream::Out ? run.out : run.err, c.expected) << c.name;
  }
}

// The certificate names OpenSSL looks up in a directory (eight lower-case
// hex digits, a dot, a sequence number) are found among any others, in a
// directory too large to be read in one batch.
TEST(PlatformPOSIX, FindsHashedCertificateNames) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tw-hashed-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<std::string> hashed;
  for (int i = 0; i < 150; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08x.%d", 0x1a2b3c00 + i, i % 3);
    hashed.emplace_back(name);
    std::ofstream(dir / hashed.back()) << "x";
    std::ofstream(dir / ("Some_Root_Certificate_Authority_" + std::to_string(i) + ".pem")) << "x";
  }
  for (const char* other : {"1A2B3C4D.0", "1a2b3c4d.r0", "1a2b3c4.0", "1a2b3c4d.", "1a2b3c4d0", "1a2b3c4g.0"}) {
    std::ofstream(dir / other) << "x";
  }

  std::vector<std::string> all = platform::hashedCertificateNames(dir.string());
  std::sort(all.begin(), all.end());
  std::sort(hashed.begin(), hashed.end());
  EXPECT_EQ(all, hashed);
  EXPECT_TRUE(platform::hashedCertificateNames((dir / "missing").string()).empty());
  fs::remove_all(dir);
}

// What the system trust store's search is told of a path: its kind, links
// followed; whether this process may read it, as an unprivileged user (root
// reads anything: run as root, the test looks from a child that has become
// nobody); whether a group or other write bit is set, the sticky bit
// notwithstanding; the targets of the links it goes through.
TEST(PlatformPOSIX, PathFacts) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("tw-facts-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms(0755));
  const auto make = [&](const std::string& name, unsigned mode) {
    std::ofstream(dir / name) << "x";
    fs::permissions(dir / name, fs::perms(mode));
    return (dir / name).string();
  };
  fs::create_directory(dir / "sticky");
  fs::permissions(dir / "sticky", fs::perms(01777));
  fs::create_directory(dir / "closed");
  std::ofstream(dir / "closed" / "inside") << "x";
  fs::permissions(dir / "closed", fs::perms(0000));
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(make("target", 0644), dir / "link");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  make("group", 0664);
  make("other", 0646);
  make("secret", 0000);
  fs::create_symlink("target", dir / "relative");
  fs::create_symlink(dir / "relative", dir / "chain");
  struct Case {
    std::string name;
    platform::PathKind kind;
    bool readable, othersMayWrite;
    std::vector<std::string> links;
  };
  const std::string d = dir.string();
  using K = platform::PathKind;
  const std::vector<Case> cases = {
      {"target", K::File, true, false, {}},
      {"link", K::File, true, false, {d + "/target"}},
      {"relative", K::File, true, false, {d + "/target"}},
      {"chain", K::File, true, false, {d + "/relative", d + "/target"}},
      {"dangling", K::Missing, false, false, {}},
      {"missing", K::Missing, false, false, {}},
      {"fifo", K::Other, true, false, {}},
      {"group", K::File, true, true, {}},
      {"other", K::File, true, true, {}},
      {"sticky", K::Directory, true, true, {}},
      {"secret", K::File, false, false, {}},
      {"closed", K::Directory, false, false, {}},
      {"closed/inside", K::Other, false, false, {}},
  };
  for (const Case& c : cases) {
    const auto look = [&] {
      const platform::PathFacts f = platform::pathFacts(d + "/" + c.name);
      return f.kind == c.kind && f.readable == c.readable && f.othersMayWrite == c.othersMayWrite && f.links == c.links;
    };
    if (geteuid() != 0) {
      EXPECT_TRUE(look()) << c.name;
      continue;
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(setgid(65534) == 0 && setuid(65534) == 0 && look() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
  }
  fs::permissions(dir / "closed", fs::perms(0700));
  fs::remove_all(dir);
}

// The kernel's timer ends the process with status 1 at the time armed,
// whatever the process is doing; disarmed, it never fires. The child blocks
// far longer than the time armed, which only the timer cuts short, or waits
// well past it after disarming.
TEST(PlatformPOSIX, ProcessEndTimer) {
  using namespace std::chrono;
  struct Case {
    const char* name;
    bool disarm;
    milliseconds blocked;
    int status;
  };
  for (const Case c : {Case{"armed", false, milliseconds(60000), 1}, Case{"disarmed", true, milliseconds(600), 0}}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!platform::armProcessEnd(steady_clock::now() + milliseconds(100))) _exit(3);
      if (c.disarm) platform::disarmProcessEnd();
      // Blocked in a system call, as a run at its deadline may be.
      pause_for(c.blocked);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.name;
  }
}

// The deadline call interrupts the thread that armed it, at the time armed;
// a read it interrupts goes on and gets its bytes. Disarmed, it never comes.
// Armed, the call tells this process it came, and only then is the byte
// written; disarmed, the child looks well past the time armed.
TEST(PlatformPOSIX, DeadlineCall) {
  using namespace std::chrono;
  static volatile sig_atomic_t calls = 0;
  static int told = -1;
  for (const bool disarm : {false, true}) {
    int ends[2];
    int news[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(pipe(news), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ends[1]);
      close(news[0]);
      told = news[1];
      const auto armedFor = steady_clock::now() + milliseconds(100);
      const auto call = [] {
        calls = calls + 1;
        (void)!::write(told, "c", 1);
      };
      if (!platform::armDeadlineCall(armedFor, call)) _exit(3);
      if (disarm) platform::disarmDeadlineCall();
      char byte = 0;
      const ssize_t got = read(ends[0], &byte, 1);
      if (got != 1 || byte != 'x') _exit(4);
      while (steady_clock::now() < armedFor + milliseconds(200)) pause_for(milliseconds(50));
      _exit(calls == (disarm ? 0 : 1) ? 0 : 5);
    }
    close(news[1]);
    // The read end stays open here too: a child that gave up early must not
    // end this process by SIGPIPE.
    char news_byte = 0;
    if (!disarm) {
      EXPECT_EQ(read(news[0], &news_byte, 1), 1) << "the call came";
    }
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    close(news[0]);
    close(ends[0]);
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << disarm;
    EXPECT_EQ(WEXITSTATUS(status), 0) << (disarm ? "disarmed" : "armed");
  }
}

}  // namespace
}  // namespace tw
