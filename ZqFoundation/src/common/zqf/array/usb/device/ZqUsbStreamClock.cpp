/*
 * Keeps one process-wide clock behind a mutex, the system clock at first, which scoped objects
 * swap out and back.
 */
#include "ZqUsbStreamClock.h"

#include <zqf/thread/ZqWaitCondition.h>

#include <utility>

namespace {

class SystemClock : public ZqUsbStreamClock {
 public:
  TimePoint SteadyNow() override { return std::chrono::steady_clock::now(); }
  bool Wait(ZqWaitCondition& condition, std::unique_lock<std::mutex>& lock, long long microseconds) override {
    return condition.Wait(microseconds, lock);
  }
};

std::mutex& CurrentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ZqUsbStreamClock>& CurrentClock() {
  static std::shared_ptr<ZqUsbStreamClock> clock = std::make_shared<SystemClock>();
  return clock;
}

// Returns the displaced clock, so that its last reference is never dropped under the mutex.
std::shared_ptr<ZqUsbStreamClock> Exchange(std::shared_ptr<ZqUsbStreamClock> clock) {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  std::swap(CurrentClock(), clock);
  return clock;
}

}  // namespace

std::shared_ptr<ZqUsbStreamClock> ZqUsbStreamClock::Current() {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  return CurrentClock();
}

ZqScopedUsbStreamClock::ZqScopedUsbStreamClock(std::shared_ptr<ZqUsbStreamClock> clock)
    : mPrevious(Exchange(std::move(clock))) {}

// Nested scopes must end in reverse order: ending the outer one first would let the inner one put
// the outer's clock back in force.
ZqScopedUsbStreamClock::~ZqScopedUsbStreamClock() { Exchange(std::move(mPrevious)); }
