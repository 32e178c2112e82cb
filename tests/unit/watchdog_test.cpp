#include "client/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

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
  ProcessEnd hooks() {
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
            }};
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
      const auto exitHook = [&](int status) {
        if (seen.exits++ == 0) {
          seen.firstStatus = status;
          seen.firstExitAt = (Steady::now() - start).count();
        }
        release = true;
      };
      FakeTimer fake(exitHook);
      {
        const WatchdogPtr watchdog = startWatchdog(
            start + c.deadline,
            [&] {
              if (c.mainJudging) return false;
              ++seen.endings;
              while (c.endingBlocks && !release) std::this_thread::sleep_for(milliseconds(5));
              return true;
            },
            exitHook, timer ? fake.hooks() : ProcessEnd{});
        OutputTurn claimed;
        if (c.mainClaimsFirst) claimed = claimEnding();
        std::this_thread::sleep_until(start + c.mainEndsAt);
        if (claimed) claimed.unlock();
      }
      const std::string name = std::string(c.name) + (timer ? " (timer)" : " (thread)");
      EXPECT_EQ(fake.armed, timer ? 1 : 0) << name;
      // Disarmed when the main thread ended the run, never once the watchdog
      // has written the ending.
      EXPECT_EQ(fake.disarms, timer && c.endings == 0 ? 1 : 0) << name;
      EXPECT_EQ(seen.endings, c.endings) << name;
      EXPECT_EQ(seen.exits > 0, c.exits) << name;
      if (!c.exits || seen.exits == 0) continue;
      EXPECT_EQ(seen.firstStatus, 1) << name;
      const auto exitAt = Steady::duration(seen.firstExitAt.load());
      EXPECT_GE(exitAt, c.exitNotBefore) << name;
      EXPECT_LT(exitAt, c.exitBefore + milliseconds(150)) << name;
    }
}

}  // namespace
}  // namespace tw
