#include "transport/watchdog.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <span>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "style/output.h"

namespace tw {

struct Watchdog {
  std::chrono::steady_clock::time_point deadline;
  std::function<std::string_view()> ending;
  void (*exit)(int) = nullptr;
  KernelTimers timers;
  bool endArmed = false;      // the grace is kept by the kernel's timer
  bool interrupting = false;  // the deadline is kept by interrupting the main thread
  std::string_view ready;     // that interrupt's ending, made ready as the turn is given back
  std::atomic<bool> deadlinePassed = false;
  std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::thread watcher;
  std::thread ender;
};

namespace {

std::recursive_mutex& outputMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// How many locks the holder has taken (it may take the lock again).
std::atomic<int> turnDepth = 0;
// Who has claimed the run's ending: set under the output lock.
std::atomic<bool> endingClaimed = false;
std::atomic<bool> endedByWatchdog = false;
// The watchdog is waiting for the output lock.
std::atomic<bool> watchdogWaiting = false;
// The watchdog that interrupts the main thread at the deadline, while it runs.
std::atomic<Watchdog*> interrupted = nullptr;
// The interrupt reads and writes these: no atomic of theirs may take a lock.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<Watchdog*>::is_always_lock_free);

// Writes the ending made ready and ends the process. Safe in a signal
// handler: nothing here allocates or takes a lock.
void endWithReadyEnding(Watchdog& w) {
  if (endingClaimed || w.ready.empty()) return;
  endingClaimed = true;
  endedByWatchdog = true;
  platform::writeAll(platform::Stream::Out, std::span<const std::string_view>(&w.ready, 1));
  w.exit(1);
}

// The interrupt at the deadline, in the main thread. With the lock held the
// holder is in the middle of a write: it ends the run as it gives the lock
// back (OutputLock::unlock).
void atDeadline() {
  Watchdog* w = interrupted.load();
  if (w == nullptr) return;
  w->deadlinePassed = true;
  if (turnDepth.load() == 0) endWithReadyEnding(*w);
}

// Takes the lock, waiting for it until last at most.
bool takeTurnBy(std::unique_lock<std::recursive_mutex>& turn, std::chrono::steady_clock::time_point last) {
  while (!turn.try_lock()) {
    if (std::chrono::steady_clock::now() >= last) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::chrono::steady_clock::now() < last;
}

// Writes the ending at the deadline, where the main thread cannot be
// interrupted for it. It has a thread of its own because a write to standard
// output may block, and the watcher (or the kernel's timer) keeps the grace
// meanwhile. The threads start with the run, never later: at the deadline the
// main thread may hold a lock a new thread needs (the dynamic loader's, while
// OpenSSL loads a provider module that never finishes reading).
void endRun(Watchdog& w) {
  {
    std::unique_lock lock(w.mutex);
    if (w.stopped.wait_until(lock, w.deadline, [&w] { return w.stopping; })) return;
  }
  const auto last = w.deadline + kDeadlineGrace;
  std::unique_lock turn(outputMutex(), std::defer_lock);
  watchdogWaiting = true;
  while (takeTurnBy(turn, last) && !endingClaimed) {
    watchdogWaiting = false;
    endedByWatchdog = true;
    std::string_view ending;
    try {
      ending = w.ending();
    } catch (const std::bad_alloc&) {
      // Nothing can be said now: asked again shortly, and the grace holds.
    }
    if (!ending.empty()) {
      endingClaimed = true;
      writeStyled(ending);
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
// ended the run by then; started only where no kernel timer does it. Once the
// watchdog is writing the ending, the grace holds whatever the main thread
// does.
void watch(Watchdog& w) {
  std::unique_lock lock(w.mutex);
  const auto mainEnded = [&w] { return w.stopping && !endedByWatchdog; };
  if (w.stopped.wait_until(lock, w.deadline + kDeadlineGrace, mainEnded)) return;
  lock.unlock();
  w.exit(1);
}

}  // namespace

OutputLock& OutputLock::operator=(OutputLock&& other) noexcept {
  if (this != &other) {
    unlock();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

void OutputLock::unlock() {
  if (!held_) return;
  held_ = false;
  Watchdog* w = interrupted.load();
  if (w != nullptr && turnDepth.load() == 1 && !endingClaimed) {
    // Made ready while the lock is still held: the interrupt never reads it
    // half made.
    try {
      w->ready = w->ending();
    } catch (const std::bad_alloc&) {
      // Nothing can be said: the grace ends the run if the deadline comes.
      w->ready = {};
    }
  }
  turnDepth.fetch_sub(1);
  outputMutex().unlock();
  if (w != nullptr && w->deadlinePassed && turnDepth.load() == 0) endWithReadyEnding(*w);
}

OutputLock lockOutput() {
  outputMutex().lock();
  turnDepth.fetch_add(1);
  OutputLock turn;
  turn.held_ = true;
  return turn;
}

void letWatchdogWriteFirst() {
  while (watchdogWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

OutputLock lockOutputForTheEnding() {
  OutputLock turn = lockOutput();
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
  if (w->interrupting) {
    w->timers.disarmCall();
    interrupted = nullptr;
  }
  // The main thread ended the run: the grace no longer applies. (Once the
  // watchdog has written the ending, exit(1) has followed, and the timer is
  // left to end the process should that exit not.)
  if (w->endArmed && !endedByWatchdog) w->timers.disarmEnd();
  delete w;
  const OutputLock turn = lockOutput();
  endingClaimed = false;
  endedByWatchdog = false;
}

WatchdogPtr startWatchdog(std::chrono::steady_clock::time_point deadline, std::function<std::string_view()> ending,
                          void (*exit)(int), KernelTimers timers) {
  {
    const OutputLock turn = lockOutput();
    endingClaimed = false;
    endedByWatchdog = false;
  }
  WatchdogPtr w(new Watchdog);
  w->deadline = deadline;
  w->ending = std::move(ending);
  w->exit = exit;
  w->timers = std::move(timers);
  w->endArmed = w->timers.armEnd && w->timers.armEnd(deadline + kDeadlineGrace);
  if (w->timers.armCall && interrupted.load() == nullptr) {
    // The ending of a run that has written nothing yet.
    w->ready = w->ending();
    interrupted = w.get();
    w->interrupting = w->timers.armCall(deadline, atDeadline);
    if (!w->interrupting) interrupted = nullptr;
  }
  try {
    if (!w->endArmed) w->watcher = std::thread(watch, std::ref(*w));
    if (!w->interrupting) w->ender = std::thread(endRun, std::ref(*w));
  } catch (const std::system_error&) {
    // The system has no room for a thread: as good as no memory.
    throw std::bad_alloc();
  }
  return w;
}

}  // namespace tw
