#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>

namespace tw {

// How long past the overall deadline the run may take to end: the watchdog
// waits this long at most for standard output to be free and for the ending
// to be written, then ends the process with status 1 whatever is under way.
inline constexpr auto kDeadlineGrace = std::chrono::milliseconds(1000);

// Standard output during a request, held by one writer at a time. Every step of the reply's
// output (status line, body piece, end, failure message) holds the lock while
// it writes, so the watchdog never cuts into a write half done; the watchdog
// that ends a run takes the lock and keeps it, so nothing is written after
// its ending. The lock is held by one thread at a time; that thread may take
// it again.
class OutputLock {
 public:
  OutputLock() = default;
  OutputLock(OutputLock&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  OutputLock& operator=(OutputLock&& other) noexcept;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  ~OutputLock() { unlock(); }
  // Gives the lock back. Where the deadline has passed meanwhile (see
  // startWatchdog), the run's ending follows at once and this never returns.
  void unlock();
  explicit operator bool() const { return held_; }

 private:
  friend OutputLock lockOutput();
  bool held_ = false;
};
OutputLock lockOutput();

// Called by a thread that holds no lock before it takes one, where it writes
// piece after piece: a watchdog waiting for the lock has it first.
void letWatchdogWriteFirst();

// The main thread's ending of the run: takes the output lock for the rest of
// the run. Once the watchdog has ended the run, it never returns (the process
// is ending).
OutputLock lockOutputForTheEnding();

// Keeps the run's deadline whatever the main thread is doing. At the deadline,
// unless the main thread has taken the ending, it writes ending() (what the
// main thread would write for the run's phase; empty: the main thread is
// judging a finished transfer and ends the run itself) and calls exit(1); at
// the deadline plus the grace the process ends with status 1 in any case.
// ending's text must stay as it is until its next call, made under the output
// lock, so that it can be written without allocating.
//
// Where the system can interrupt the starting thread at a set time
// (KernelTimers::armCall), no thread is started: the ending is made ready as
// the output lock is given back, and written by the interrupt (or by the
// lock's holder as it gives the lock back). Otherwise a thread writes it,
// started here, since at the deadline the main thread may hold a lock that
// starting a thread needs.
struct KernelTimers {
  // Arms a timer that ends the process with status 1 at the time; false if
  // there is none (a second thread keeps the grace instead).
  std::function<bool(std::chrono::steady_clock::time_point)> armEnd;
  std::function<void()> disarmEnd;
  // Interrupts the calling thread at the time to run call, a function safe in
  // a signal handler; false if there is no such means.
  std::function<bool(std::chrono::steady_clock::time_point, void (*call)())> armCall;
  std::function<void()> disarmCall;
};
struct Watchdog;
struct WatchdogDeleter {
  // Stops the watchdog (the main thread has ended the run) and waits for its
  // threads.
  void operator()(Watchdog* w) const;
};
using WatchdogPtr = std::unique_ptr<Watchdog, WatchdogDeleter>;

// exit is a plain function: the interrupt at the deadline calls it.
WatchdogPtr startWatchdog(std::chrono::steady_clock::time_point deadline, std::function<std::string_view()> ending,
                          void (*exit)(int), KernelTimers timers = {});

}  // namespace tw
