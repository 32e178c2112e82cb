#include "client/watchdog.h"

#include <atomic>
#include <condition_variable>
#include <new>
#include <system_error>
#include <thread>

namespace tw {

namespace {

std::recursive_mutex& outputMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Who has claimed the run's ending: set under the output turn.
bool endingClaimed = false;
std::atomic<bool> endedByWatchdog = false;
// The watchdog is waiting for the output turn.
std::atomic<bool> watchdogWaiting = false;

}  // namespace

struct Watchdog {
  std::chrono::steady_clock::time_point deadline;
  std::function<bool()> ending;
  std::function<void(int)> exit;
  ProcessEnd processEnd;
  bool timerArmed = false;  // the grace is kept by processEnd's timer
  std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::thread watcher;
  std::thread ender;
};

namespace {

// Takes the turn, waiting for it until last at most.
bool takeTurnBy(OutputTurn& turn, std::chrono::steady_clock::time_point last) {
  while (!turn.try_lock()) {
    if (std::chrono::steady_clock::now() >= last) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::chrono::steady_clock::now() < last;
}

// Writes the ending at the deadline. It has a thread of its own because a
// write to standard output may block, and the watcher (or the kernel's
// timer) keeps the grace meanwhile. The threads start with the run, never
// later: at the deadline the main thread may hold a lock a new thread needs
// (the dynamic loader's, while OpenSSL loads a provider module that never
// finishes reading).
void endRun(Watchdog& w) {
  {
    std::unique_lock lock(w.mutex);
    if (w.stopped.wait_until(lock, w.deadline, [&w] { return w.stopping; })) return;
  }
  const auto last = w.deadline + kDeadlineGrace;
  OutputTurn turn(outputMutex(), std::defer_lock);
  watchdogWaiting = true;
  while (takeTurnBy(turn, last) && !endingClaimed) {
    watchdogWaiting = false;
    endedByWatchdog = true;
    if (w.ending()) {
      endingClaimed = true;
      w.exit(1);
      return;
    }
    // The main thread is ending the run: looked at again shortly, in case it
    // goes on to another request instead.
    endedByWatchdog = false;
    turn.unlock();
    std::unique_lock lock(w.mutex);
    if (w.stopped.wait_for(lock, std::chrono::milliseconds(10), [&w] { return w.stopping; })) return;
  }
  watchdogWaiting = false;
}

// Ends the process at the deadline plus the grace, unless the main thread has
// ended the run by then; started only where no kernel timer does it
// (ProcessEnd). Once the watchdog is writing the ending, the grace holds
// whatever the main thread does.
void watch(Watchdog& w) {
  std::unique_lock lock(w.mutex);
  const auto mainEnded = [&w] { return w.stopping && !endedByWatchdog; };
  if (w.stopped.wait_until(lock, w.deadline + kDeadlineGrace, mainEnded)) return;
  lock.unlock();
  w.exit(1);
}

}  // namespace

OutputTurn takeOutputTurn() { return OutputTurn(outputMutex()); }

void yieldOutputTurn() {
  while (watchdogWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

OutputTurn claimEnding() {
  OutputTurn turn = takeOutputTurn();
  if (endedByWatchdog) {
    // The watchdog's ending is written and the process is ending.
    turn.unlock();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  endingClaimed = true;
  return turn;
}

void WatchdogDeleter::operator()(Watchdog* w) const {
  {
    const std::lock_guard lock(w->mutex);
    w->stopping = true;
  }
  w->stopped.notify_all();
  if (w->watcher.joinable()) w->watcher.join();
  if (w->ender.joinable()) w->ender.join();
  // The main thread ended the run: the grace no longer applies. (Once the
  // watchdog has written the ending, exit(1) has followed, and the timer is
  // left to end the process should that exit not.)
  if (w->timerArmed && !endedByWatchdog) w->processEnd.disarm();
  delete w;
  const OutputTurn turn = takeOutputTurn();
  endingClaimed = false;
  endedByWatchdog = false;
}

WatchdogPtr startWatchdog(std::chrono::steady_clock::time_point deadline, std::function<bool()> ending,
                          std::function<void(int)> exit, ProcessEnd processEnd) {
  {
    const OutputTurn turn = takeOutputTurn();
    endingClaimed = false;
    endedByWatchdog = false;
  }
  WatchdogPtr w(new Watchdog);
  w->deadline = deadline;
  w->ending = std::move(ending);
  w->exit = std::move(exit);
  w->processEnd = std::move(processEnd);
  w->timerArmed = w->processEnd.arm && w->processEnd.arm(deadline + kDeadlineGrace);
  try {
    if (!w->timerArmed) w->watcher = std::thread(watch, std::ref(*w));
    w->ender = std::thread(endRun, std::ref(*w));
  } catch (const std::system_error&) {
    // The system has no room for a thread: as good as no memory.
    throw std::bad_alloc();
  }
  return w;
}

}  // namespace tw
