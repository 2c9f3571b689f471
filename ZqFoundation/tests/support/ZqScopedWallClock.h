#pragma once

#include <zqf/time/ZqWallClock.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <utility>

// Replaces the wall clock while it lives and restores the system clock when it goes. The clock
// either stands at a reading the test sets (Set, Advance; safe to call while other threads
// read it) or reads the given source.
class ZqScopedWallClock {
 public:
  explicit ZqScopedWallClock(int64_t seconds = 0, int64_t microseconds = 0) {
    Set(seconds, microseconds);
    ZqWallClock::SetSourceForTesting([this] {
      const int64_t now = mMicroseconds.load();
      return ZqWallClock::Reading{now / kMicrosecondsPerSecond, now % kMicrosecondsPerSecond};
    });
  }
  explicit ZqScopedWallClock(std::function<ZqWallClock::Reading()> source) {
    ZqWallClock::SetSourceForTesting(std::move(source));
  }
  ~ZqScopedWallClock() { ZqWallClock::SetSourceForTesting({}); }
  ZqScopedWallClock(const ZqScopedWallClock&) = delete;
  ZqScopedWallClock& operator=(const ZqScopedWallClock&) = delete;

  // Moves the standing clock to the reading (microseconds 0 to 999999).
  void Set(int64_t seconds, int64_t microseconds = 0) {
    mMicroseconds = seconds * kMicrosecondsPerSecond + microseconds;
  }
  void Advance(int64_t seconds) { mMicroseconds += seconds * kMicrosecondsPerSecond; }

 private:
  static constexpr int64_t kMicrosecondsPerSecond = 1000000;
  std::atomic<int64_t> mMicroseconds{0};
};
