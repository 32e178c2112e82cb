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

// Standard output during a request, taken in turn. Every step of the reply's
// output (status line, body piece, end, failure message) holds the turn while
// it writes, so the watchdog never cuts into a write half done; the watchdog
// that ends a run takes the turn and keeps it, so nothing is written after
// its ending. The turn is held by one thread at a time; that thread may take
// it again.
class OutputTurn {
 public:
  OutputTurn() = default;
  OutputTurn(OutputTurn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  OutputTurn& operator=(OutputTurn&& other) noexcept;
  OutputTurn(const OutputTurn&) = delete;
  OutputTurn& operator=(const OutputTurn&) = delete;
  ~OutputTurn() { unlock(); }
  // Gives the turn back. Where the deadline has passed meanwhile (see
  // startWatchdog), the run's ending follows at once and this never returns.
  void unlock();
  explicit operator bool() const { return held_; }

 private:
  friend OutputTurn takeOutputTurn();
  bool held_ = false;
};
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
// deadline, unless the main thread has claimed the ending, the watchdog writes
// ending() to standard output, what the main thread would write for the phase
// the run is in, and calls exit(1); an empty ending means the main thread is
// judging a transfer that is over and ends the run itself. The text ending
// returns stays as it is until the next call, made under the output turn: it
// is written as it stands, with nothing allocated. At the deadline plus the
// grace the process ends with status 1 in any case, unless the watchdog has
// been stopped by then (the main thread ended the run). exit is
// platform::endProcess in the program.
//
// Where the system can interrupt the thread that starts the watchdog at a set
// time (KernelTimers::armCall), no thread is started: the ending is made
// ready each time the output turn is given back, and at the deadline the
// interrupt writes it, if the turn is free, with nothing but write calls;
// if the turn is held, its holder ends the run as it gives the turn back.
// Otherwise a thread of the watchdog's writes it, started here: at the
// deadline the main thread may hold a lock that starting a thread needs (the
// dynamic loader's, while OpenSSL loads a module).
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

WatchdogPtr startWatchdog(std::chrono::steady_clock::time_point deadline, std::function<std::string_view()> ending,
                          std::function<void(int)> exit, KernelTimers timers = {});

}  // namespace tw
