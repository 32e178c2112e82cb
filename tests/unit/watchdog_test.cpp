#include "client/watchdog.h"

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
  std::atomic<int> endings = 0;  // written
  std::atomic<int> exits = 0;
  std::atomic<int> firstStatus = -1;
  std::atomic<Steady::duration::rep> firstExitAt{0};  // since the start
};

struct Case {
  const char* name;
  milliseconds deadline;         // from the start
  milliseconds mainEndsAt;       // the main thread stops the watchdog then
  bool mainClaimsFirst = false;  // the main thread claims the ending at once
  bool endingBlocks = false;     // the ending never returns (standard output blocked)
  bool mainJudging = false;      // the ending declines: the main thread is ending the run
  int endings = 0;               // expected: endings written
  bool exits = false;            // expected: exit(1) was called
  milliseconds exitNotBefore{};  // expected: when exit was first called, from the start
  milliseconds exitBefore{};
};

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
  }
  *gExit.release = true;
}

TEST(Watchdog, EndsTheRunAtTheDeadline) {
  const milliseconds grace = std::chrono::duration_cast<milliseconds>(kDeadlineGrace);
  const milliseconds at = milliseconds(100);  // the deadline
  const milliseconds afterGrace = at + grace;
  const milliseconds late = afterGrace + milliseconds(300);
  const Case cases[] = {
      {.name = "stopped in time: nothing", .deadline = milliseconds(300), .mainEndsAt = milliseconds(50)},
      {.name = "deadline: the ending, then exit",
       .deadline = at,
       .mainEndsAt = late,
       .endings = 1,
       .exits = true,
       .exitNotBefore = at,
       .exitBefore = at + milliseconds(100)},
      {.name = "main writes its ending and overruns: exit after the grace",
       .deadline = at,
       .mainEndsAt = late,
       .mainClaimsFirst = true,
       .exits = true,
       .exitNotBefore = afterGrace,
       .exitBefore = late},
      {.name = "main writes its ending within the grace: nothing",
       .deadline = at,
       .mainEndsAt = milliseconds(300),
       .mainClaimsFirst = true},
      {.name = "main judges a transfer that is over and overruns: exit after the grace",
       .deadline = at,
       .mainEndsAt = late,
       .mainJudging = true,
       .exits = true,
       .exitNotBefore = afterGrace,
       .exitBefore = late},
      {.name = "the ending blocks: exit after the grace",
       .deadline = at,
       .mainEndsAt = late,
       .endingBlocks = true,
       .endings = 1,
       .exits = true,
       .exitNotBefore = afterGrace,
       .exitBefore = late},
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
        const WatchdogPtr watchdog = startWatchdog(
            start + c.deadline,
            [&]() -> std::string_view {
              if (c.mainJudging) return {};
              ++seen.endings;
              while (c.endingBlocks && !release) std::this_thread::sleep_for(milliseconds(5));
              return "the ending\n";
            },
            recordExit, timer ? fake.hooks() : KernelTimers{});
        OutputLock claimed;
        if (c.mainClaimsFirst) claimed = lockOutputForTheEnding();
        std::this_thread::sleep_until(start + c.mainEndsAt);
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
      EXPECT_EQ(seen.exits > 0, c.exits) << name;
      if (!c.exits || seen.exits == 0) continue;
      EXPECT_EQ(seen.firstStatus, 1) << name;
      const auto exitAt = Steady::duration(seen.firstExitAt.load());
      EXPECT_GE(exitAt, c.exitNotBefore) << name;
      EXPECT_LT(exitAt, c.exitBefore + milliseconds(150)) << name;
    }
}

#ifndef _WIN32
// Where the main thread is interrupted at the deadline, no thread is started:
// the ending made ready as the output lock was last given back is written by
// the interrupt when the lock is free, or by the lock's holder as it gives
// the lock back. Each case runs in a child process, with the system's own
// timers, and ends it as the program ends.
TEST(Watchdog, InterruptsTheMainThreadAtTheDeadline) {
  struct Run {
    const char* name;
    // What the child's main thread does from the start (the deadline is at
    // 100 ms, the grace ends at 1100 ms).
    void (*main)(std::atomic<int>& phase);
    std::string out;         // expected on standard output
    int status;              // expected exit status
    milliseconds notBefore;  // expected: when the child ended, from the start
    milliseconds before;
  };
  using Phase = std::atomic<int>;
  static Steady::time_point start;
  static auto pause = [](milliseconds at) {
    while (Steady::now() < start + at) std::this_thread::sleep_until(start + at);
  };
  const Run runs[] = {
      {"blocked, the turn free: the ending at the deadline", [](Phase&) { pause(milliseconds(3000)); }, "ending 0\n", 1,
       milliseconds(100), milliseconds(250)},
      {"the turn held to the grace: nothing after what was written",
       [](Phase& phase) {
         const OutputLock turn = lockOutput();
         phase = 2;
         writeOut("body\n");
         pause(milliseconds(3000));
       },
       "body\n", 1, milliseconds(1100), milliseconds(1300)},
      {"the turn held over the deadline: the ending as it is given back",
       [](Phase& phase) {
         {
           const OutputLock turn = lockOutput();
           {
             const OutputLock again = lockOutput();
             phase = 1;
             pause(milliseconds(200));
             writeOut("body\n");
           }
           // Still held: nothing yet.
           writeOut("more\n");
           phase = 3;
           pause(milliseconds(300));
         }
         pause(milliseconds(3000));
       },
       "body\nmore\nending 3\n", 1, milliseconds(300), milliseconds(450)},
      {"main claims the ending and ends within the grace: nothing more",
       [](Phase&) {
         OutputLock turn = lockOutputForTheEnding();
         pause(milliseconds(300));
         writeOut("its own\n");
         turn.unlock();
       },
       "its own\n", 0, milliseconds(300), milliseconds(450)},
      {"main claims the ending and overruns: the grace ends it",
       [](Phase&) {
         const OutputLock turn = lockOutputForTheEnding();
         pause(milliseconds(3000));
       },
       "", 1, milliseconds(1100), milliseconds(1300)},
      {"main judges a transfer that is over and overruns: the grace ends it",
       [](Phase& phase) {
         {
           const OutputLock turn = lockOutput();
           phase = -1;  // no ending
         }
         pause(milliseconds(3000));
       },
       "", 1, milliseconds(1100), milliseconds(1300)},
  };
  for (const Run& r : runs) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    start = Steady::now();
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
      const WatchdogPtr watchdog = startWatchdog(
          start + milliseconds(100),
          []() -> std::string_view {
            static std::string text;
            text = phase < 0 ? "" : "ending " + std::to_string(phase.load()) + "\n";
            return text;
          },
          [](int status) { _exit(status); },
          {platform::armProcessEnd, platform::disarmProcessEnd, platform::armDeadlineCall,
           platform::disarmDeadlineCall});
      if (threads() != before) _exit(7);
      r.main(phase);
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
    const auto took = Steady::now() - start;
    ASSERT_TRUE(WIFEXITED(status)) << r.name;
    EXPECT_EQ(WEXITSTATUS(status), r.status) << r.name;
    EXPECT_EQ(out, r.out) << r.name;
    EXPECT_GE(took, r.notBefore) << r.name;
    EXPECT_LT(took, r.before + milliseconds(150)) << r.name;
  }
}
#endif

}  // namespace
}  // namespace tw
