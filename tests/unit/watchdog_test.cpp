#include "client/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tw {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// What a watchdog did, seen from its hooks.
struct Seen {
  std::atomic<int> endings = 0;
  std::atomic<int> exits = 0;
  std::atomic<int> firstStatus = -1;
  std::atomic<Steady::duration::rep> firstExitAt{0};  // since the start
};

struct Case {
  const char* name;
  milliseconds deadline;    // from the start
  milliseconds mainEndsAt;  // the main thread stops the watchdog then
  bool mainClaimsFirst;     // the main thread claims the ending at once
  bool endingBlocks;        // the ending never returns (standard output blocked)
  int endings;              // expected
  bool exits;               // expected: exit(1) was called
  milliseconds exitNotBefore, exitBefore;
};

TEST(Watchdog, EndsTheRunAtTheDeadline) {
  const milliseconds grace = std::chrono::duration_cast<milliseconds>(kDeadlineGrace);
  // clang-format off
  const Case cases[] = {
      {"stopped in time: nothing", milliseconds(300), milliseconds(50), false, false, 0, false, {}, {}},
      {"deadline: the ending, then exit", milliseconds(100), milliseconds(100) + grace + milliseconds(200), false, false,
       1, true, milliseconds(100), milliseconds(100) + grace},
      {"main writes its ending and overruns: exit after the grace", milliseconds(100),
       milliseconds(100) + grace + milliseconds(300), true, false, 0, true, milliseconds(100) + grace,
       milliseconds(100) + grace + milliseconds(300)},
      {"main writes its ending within the grace: nothing", milliseconds(100), milliseconds(300), true, false, 0, false,
       {}, {}},
      {"the ending blocks: exit after the grace", milliseconds(100), milliseconds(100) + grace + milliseconds(300),
       false, true, 1, true, milliseconds(100) + grace, milliseconds(100) + grace + milliseconds(300)},
  };
  // clang-format on
  for (const Case& c : cases) {
    Seen seen;
    std::atomic<bool> release = false;
    const auto start = Steady::now();
    {
      const WatchdogPtr watchdog = startWatchdog(
          start + c.deadline,
          [&] {
            ++seen.endings;
            while (c.endingBlocks && !release) std::this_thread::sleep_for(milliseconds(5));
          },
          [&](int status) {
            if (seen.exits++ == 0) {
              seen.firstStatus = status;
              seen.firstExitAt = (Steady::now() - start).count();
            }
            release = true;
          });
      OutputTurn claimed;
      if (c.mainClaimsFirst) claimed = claimEnding();
      std::this_thread::sleep_until(start + c.mainEndsAt);
      if (claimed) claimed.unlock();
    }
    EXPECT_EQ(seen.endings, c.endings) << c.name;
    EXPECT_EQ(seen.exits > 0, c.exits) << c.name;
    if (!c.exits || seen.exits == 0) continue;
    EXPECT_EQ(seen.firstStatus, 1) << c.name;
    const auto at = Steady::duration(seen.firstExitAt.load());
    EXPECT_GE(at, c.exitNotBefore) << c.name;
    EXPECT_LT(at, c.exitBefore + milliseconds(150)) << c.name;
  }
}

}  // namespace
}  // namespace tw
