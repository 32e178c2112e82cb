#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace tw {

// How long past the overall deadline the run may take to end: the watchdog
// waits this long at most for standard output to be free and for the ending
// to be written, then ends the process with status 1 whatever is under way.
inline constexpr auto kDeadlineGrace = std::chrono::milliseconds(1000);

// Standard output during a request, taken in turn. Every step of the reply's
// output (status line, body piece, end, failure message) holds the turn while
// it writes, so the watchdog never cuts into a write half done; the watchdog
// that ends a run takes the turn and keeps it, so nothing is written after
// its ending. The turn is held by one thread at a time; that thread may take
// it again.
using OutputTurn = std::unique_lock<std::recursive_mutex>;
OutputTurn takeOutputTurn();

// Called by a thread that holds no turn before it takes one, where it writes
// piece after piece: a watchdog waiting for the turn has it first.
void yieldOutputTurn();

// The main thread's ending of the run: takes the output turn for the rest of
// the run. Once the watchdog has ended the run, it never returns (the process
// is ending).
OutputTurn claimEnding();

// Keeps the run's overall deadline whatever the main thread is doing (blocked
// in a system call, in a library, on a slow reader of standard output). At the
// deadline a thread of its own takes the output turn, unless the main thread
// has claimed the ending, and runs ending, which writes what the main thread
// would write for the phase the run is in and returns true; exit(1) follows.
// ending returns false, writing nothing, when the main thread is about to end
// the run itself. At the deadline plus the grace the process ends with
// status 1 in any case, unless the watchdog has been stopped by then (the
// main thread ended the run): where processEnd has a kernel timer arm for
// it, that timer ends it; otherwise a second thread calls exit(1). exit is
// platform::endProcess in the program. The threads start here: at the
// deadline the main thread may hold a lock that starting a thread needs (the
// dynamic loader's, while OpenSSL loads a module).
struct ProcessEnd {
  // Arms a timer that ends the process with status 1 at the time; false if
  // there is none (the second thread is started instead).
  std::function<bool(std::chrono::steady_clock::time_point)> arm;
  std::function<void()> disarm;
};
struct Watchdog;
struct WatchdogDeleter {
  // Stops the watchdog (the main thread has ended the run) and waits for its
  // threads.
  void operator()(Watchdog* w) const;
};
using WatchdogPtr = std::unique_ptr<Watchdog, WatchdogDeleter>;

WatchdogPtr startWatchdog(std::chrono::steady_clock::time_point deadline, std::function<bool()> ending,
                          std::function<void(int)> exit, ProcessEnd processEnd = {});

}  // namespace tw
