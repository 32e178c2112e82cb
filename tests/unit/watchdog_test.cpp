#include "transport/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#endif

#include "capture.h"
#include "platform/platform.h"
#include "style/output.h"

namespace tw {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// What a watchdog did, seen from its hooks.
struct Seen {
  std::atomic<int> endings = 0;  // made
  std::atomic<int> exits = 0;
  std::atomic<int> firstStatus = -1;
  std::atomic<Steady::duration::rep> firstExitAt{0};  // since the start
  std::atomic<std::thread::id> endingThread{};        // the thread that made the ending
  std::atomic<bool> firstExitByEndingThread = false;
  std::atomic<bool> endingReleasedByExit = false;  // a blocked ending went on because exit was called
};

// When the main thread stops the watchdog: each a point it awaits, never a
// time, so that a busy machine changes nothing.
enum class MainEnds {
  AtOnce,             // the deadline far off
  AfterDeadline,      // as soon as the deadline has passed, well within the grace
  AfterExit,          // once exit was called: it overran
  WhileEndingBlocks,  // once the watchdog's ending has begun, and blocks
};

struct Case {
  const char* name;
  milliseconds deadline;            // from the start
  MainEnds mainEnds;                // when the main thread stops the watchdog
  bool mainClaimsFirst = false;     // the main thread claims the ending before the deadline
  bool endingBlocks = false;        // the ending blocks until exit is called (standard output blocked)
  bool mainJudging = false;         // the ending declines: the main thread is ending the run
  int endings = 0;                  // expected: endings made
  bool exits = false;               // expected: exit(1) was called
  bool exitByEndingThread = false;  // expected: the first exit followed the ending, in its thread
  milliseconds exitNotBefore{};     // expected: exit not called before this, from the start
};

// Waits until done; false after a minute, which only a broken watchdog takes.
bool await(const std::function<bool()>& done) {
  const auto last = Steady::now() + std::chrono::minutes(1);
  while (!done()) {
    if (Steady::now() > last) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// A stand-in for the kernel timer that keeps the grace: at the time it was
// armed for, unless disarmed first, it calls the exit hook with status 1, as
// the timer's signal ends the process.
class FakeTimer {
 public:
  explicit FakeTimer(std::function<void(int)> exit) : exit_(std::move(exit)) {}
  FakeTimer(const FakeTimer&) = delete;
  FakeTimer& operator=(const FakeTimer&) = delete;
  ~FakeTimer() {
    disarm();
    if (thread_.joinable()) thread_.join();
  }
  KernelTimers hooks() {
    return {[this](Steady::time_point when) {
              ++armed;
              thread_ = std::thread([this, when] {
                std::unique_lock lock(mutex_);
                if (!changed_.wait_until(lock, when, [this] { return disarmed_; })) exit_(1);
              });
              return true;
            },
            [this] {
              ++disarms;
              disarm();
            },
            {},
            {}};
  }
  std::atomic<int> armed = 0;
  std::atomic<int> disarms = 0;

 private:
  void disarm() {
    {
      const std::lock_guard lock(mutex_);
      disarmed_ = true;
    }
    changed_.notify_all();
  }
  std::function<void(int)> exit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool disarmed_ = false;
  std::thread thread_;
};

// The exit hook of the case under way: a plain function, as the watchdog
// takes, reporting to that case.
struct ExitRecord {
  Seen* seen = nullptr;
  Steady::time_point start;
  std::atomic<bool>* release = nullptr;
};
ExitRecord gExit;

void recordExit(int status) {
  if (gExit.seen->exits++ == 0) {
    gExit.seen->firstStatus = status;
    gExit.seen->firstExitAt = (Steady::now() - gExit.start).count();
    gExit.seen->firstExitByEndingThread = gExit.seen->endingThread.load() == std::this_thread::get_id();
  }
  *gExit.release = true;
}

TEST(Watchdog, EndsTheRunAtTheDeadline) {
  const milliseconds grace = std::chrono::duration_cast<milliseconds>(kDeadlineGrace);
  const milliseconds at = milliseconds(100);  // the deadline
  const milliseconds afterGrace = at + grace;
  const Case cases[] = {
      {.name = "stopped in time: nothing", .deadline = std::chrono::hours(1), .mainEnds = MainEnds::AtOnce},
      {.name = "deadline: the ending, then exit",
       .deadline = at,
       .mainEnds = MainEnds::AfterExit,
       .endings = 1,
       .exits = true,
       .exitByEndingThread = true,
       .exitNotBefore = at},
      {.name = "main writes its ending and overruns: exit after the grace",
       .deadline = at,
       .mainEnds = MainEnds::AfterExit,
       .mainClaimsFirst = true,
       .exits = true,
       .exitNotBefore = afterGrace},
      {.name = "main writes its ending within the grace: nothing",
       .deadline = at,
       .mainEnds = MainEnds::AfterDeadline,
       .mainClaimsFirst = true},
      {.name = "main judges a transfer that is over and overruns: exit after the grace",
       .deadline = at,
       .mainEnds = MainEnds::AfterExit,
       .mainJudging = true,
       .exits = true,
       .exitNotBefore = afterGrace},
      {.name = "the ending blocks: exit after the grace",
       .deadline = at,
       .mainEnds = MainEnds::AfterExit,
       .endingBlocks = true,
       .endings = 1,
       .exits = true,
       .exitNotBefore = afterGrace},
      {.name = "the ending blocks and main ends meanwhile: exit after the grace all the same",
       .deadline = at,
       .mainEnds = MainEnds::WhileEndingBlocks,
       .endingBlocks = true,
       .endings = 1,
       .exits = true,
       .exitNotBefore = afterGrace},
  };
  // The grace kept by a thread of the watchdog's, and by a timer.
  for (const bool timer : {false, true})
    for (const Case& c : cases) {
      Seen seen;
      std::atomic<bool> release = false;
      const auto start = Steady::now();
      gExit = {&seen, start, &release};
      FakeTimer fake(recordExit);
      const test::Captured shown = test::capture([&] {
        // Claimed under a turn taken before the watchdog starts, so that the
        // claim comes first however late this thread runs.
        OutputLock held;
        if (c.mainClaimsFirst) held = lockOutput();
        const WatchdogPtr watchdog = startWatchdog(
            start + c.deadline,
            [&]() -> std::string_view {
              if (c.mainJudging) return {};
              seen.endingThread = std::this_thread::get_id();
              ++seen.endings;
              if (c.endingBlocks) seen.endingReleasedByExit = await([&] { return release.load(); });
              return "the ending\n";
            },
            recordExit, timer ? fake.hooks() : KernelTimers{});
        OutputLock claimed;
        if (c.mainClaimsFirst) {
          claimed = lockOutputForTheEnding();
          held.unlock();
        }
        switch (c.mainEnds) {
          case MainEnds::AtOnce: break;
          case MainEnds::AfterDeadline: std::this_thread::sleep_until(start + c.deadline + milliseconds(1)); break;
          case MainEnds::AfterExit: await([&] { return release.load(); }); break;
          case MainEnds::WhileEndingBlocks: await([&] { return seen.endings > 0; }); break;
        }
        if (claimed) claimed.unlock();
        return 0;
      });
      const std::string name = std::string(c.name) + (timer ? " (timer)" : " (thread)");
      EXPECT_EQ(fake.armed, timer ? 1 : 0) << name;
      // Disarmed when the main thread ended the run, never once the watchdog
      // has written the ending.
      EXPECT_EQ(fake.disarms, timer && c.endings == 0 ? 1 : 0) << name;
      EXPECT_EQ(seen.endings, c.endings) << name;
      EXPECT_EQ(shown.out, c.endings > 0 ? "the ending\n" : "") << name;
      EXPECT_EQ(seen.endingReleasedByExit, c.endingBlocks) << name;
      EXPECT_EQ(seen.exits > 0, c.exits) << name;
      if (!c.exits || seen.exits == 0) continue;
      EXPECT_EQ(seen.firstStatus, 1) << name;
      EXPECT_EQ(seen.firstExitByEndingThread, c.exitByEndingThread) << name;
      EXPECT_GE(Steady::duration(seen.firstExitAt.load()), c.exitNotBefore) << name;
    }
}

#ifndef _WIN32
// Where the main thread is interrupted at the deadline, no thread is started:
// the ending made ready as the output lock was last given back is written by
// the interrupt when the lock is free, or by the lock's holder as it gives
// the lock back. Each case runs in a child process, with the system's own
// timers, and ends it as the program ends. The child arms the deadline
// itself, 100 ms after its own start; what must come before the deadline is
// done under the output lock taken before the watchdog starts, and what
// must come after it waits for the clock to pass it, so that however late
// the child runs the order is the same.
TEST(Watchdog, InterruptsTheMainThreadAtTheDeadline) {
  struct Run {
    const char* name;
    bool lockFirst;  // the output lock is taken before the watchdog starts
    // What the child's main thread does next (with lockFirst, holding the lock).
    void (*main)(std::atomic<int>& phase, OutputLock& held);
    std::string out;         // expected on standard output
    int status;              // expected exit status
    milliseconds notBefore;  // expected: the child did not end before this
  };
  using Phase = std::atomic<int>;
  static Steady::time_point deadline;
  static auto afterDeadline = [] {
    while (Steady::now() <= deadline) std::this_thread::sleep_until(deadline + milliseconds(1));
  };
  // Longer than any run takes: ended by the watchdog, the child never comes back.
  static auto block = [] { std::this_thread::sleep_for(std::chrono::minutes(1)); };
  const milliseconds grace = std::chrono::duration_cast<milliseconds>(kDeadlineGrace);
  const milliseconds at = milliseconds(100);
  const Run runs[] = {
      {"blocked, the turn free: the ending at the deadline", false, [](Phase&, OutputLock&) { block(); }, "ending 0\n",
       1, at},
      {"the turn held to the grace: nothing after what was written", true,
       [](Phase& phase, OutputLock&) {
         phase = 2;
         writeOut("body\n");
         block();
       },
       "body\n", 1, at + grace},
      {"the turn held over the deadline: the ending as it is given back", true,
       [](Phase& phase, OutputLock& held) {
         {
           const OutputLock again = lockOutput();
           phase = 1;
           afterDeadline();
           writeOut("body\n");
         }
         // Still held: nothing yet.
         writeOut("more\n");
         phase = 3;
         held.unlock();
         block();
       },
       "body\nmore\nending 3\n", 1, at},
      {"main claims the ending and ends within the grace: nothing more", true,
       [](Phase&, OutputLock& held) {
         OutputLock turn = lockOutputForTheEnding();
         held.unlock();
         afterDeadline();
         writeOut("its own\n");
         turn.unlock();
       },
       "its own\n", 0, at},
      {"main claims the ending and overruns: the grace ends it", true,
       [](Phase&, OutputLock& held) {
         const OutputLock turn = lockOutputForTheEnding();
         held.unlock();
         block();
       },
       "", 1, at + grace},
      {"main judges a transfer that is over and overruns: the grace ends it", true,
       [](Phase& phase, OutputLock& held) {
         phase = -1;  // no ending
         held.unlock();
         block();
       },
       "", 1, at + grace},
  };
  for (const Run& r : runs) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const auto start = Steady::now();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(pipeEnds[0]);
      dup2(pipeEnds[1], STDOUT_FILENO);
      // The watchdog starts no thread (an emulator running these tests may
      // have threads of its own).
      const auto threads = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
      };
      const std::size_t before = threads();
      static Phase phase = 0;
      OutputLock held;
      if (r.lockFirst) held = lockOutput();
      deadline = Steady::now() + at;
      const WatchdogPtr watchdog = startWatchdog(
          deadline,
          []() -> std::string_view {
            static std::string text;
            text = phase < 0 ? "" : "ending " + std::to_string(phase.load()) + "\n";
            return text;
          },
          [](int status) { _exit(status); },
          {platform::armProcessEnd, platform::disarmProcessEnd, platform::armDeadlineCall,
           platform::disarmDeadlineCall});
      if (threads() != before) _exit(7);
      r.main(phase, held);
      _exit(0);
    }
    close(pipeEnds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t got; (got = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
      out.append(buffer, static_cast<std::size_t>(got));
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << r.name;
    EXPECT_EQ(WEXITSTATUS(status), r.status) << r.name;
    EXPECT_EQ(out, r.out) << r.name;
    EXPECT_GE(Steady::now() - start, r.notBefore) << r.name;
  }
}
#endif

}  // namespace
}  // namespace tw
