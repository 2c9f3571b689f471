#pragma once

#include <chrono>
#include <memory>
#include <mutex>

class ZqWaitCondition;

// The time of the USB array streams: the steady clock of their error windows and the timed waits
// on their ring conditions. A stream keeps the clock that was in force when it was made; tests
// put a simulated clock in force with ZqScopedUsbStreamClock. Safe from any thread.
class ZqUsbStreamClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~ZqUsbStreamClock() = default;

  virtual TimePoint SteadyNow() = 0;
  // As ZqWaitCondition::Wait(microseconds, lock): true when the time ran out, false when woken
  // or when waiting is disabled; a negative time returns true at once. `lock` holds the
  // condition's mutex.
  virtual bool Wait(ZqWaitCondition& condition, std::unique_lock<std::mutex>& lock, long long microseconds) = 0;

  // The clock in force: the system's steady clock with real waits, unless a test put another
  // one in force.
  static std::shared_ptr<ZqUsbStreamClock> Current();
};

// Puts `clock` in force while it lives, then the previous clock again.
class ZqScopedUsbStreamClock {
 public:
  explicit ZqScopedUsbStreamClock(std::shared_ptr<ZqUsbStreamClock> clock);
  ~ZqScopedUsbStreamClock();
  ZqScopedUsbStreamClock(const ZqScopedUsbStreamClock&) = delete;
  ZqScopedUsbStreamClock& operator=(const ZqScopedUsbStreamClock&) = delete;

 private:
  std::shared_ptr<ZqUsbStreamClock> mPrevious;
};
