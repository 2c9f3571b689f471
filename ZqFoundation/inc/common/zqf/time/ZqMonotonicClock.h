#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// The host's monotonic clock: nanoseconds since an arbitrary start, never going back, unaffected
// by changes of the wall clock; and pauses measured on it. Any thread. Tests replace both while a
// ZqScopedMonotonicClockOverride lives.
class ZqMonotonicClock {
 public:
  // Nanoseconds (std::chrono::steady_clock, or the override's reading).
  static int64_t NowNanoseconds();
  // Blocks the calling thread for `duration` (or hands the pause to the override); a duration of
  // 0 or less returns at once.
  static void SleepFor(std::chrono::nanoseconds duration);
};

// While it lives, ZqMonotonicClock reads `now` and pauses through `sleep`, which usually
// advances the reading `now` gives instead of waiting. One at a time: making a second while one
// lives throws std::logic_error "ZqScopedMonotonicClockOverride: another override is in place".
// The functions may be called from any thread and must be safe for that.
class ZqScopedMonotonicClockOverride {
 public:
  ZqScopedMonotonicClockOverride(std::function<int64_t()> now, std::function<void(std::chrono::nanoseconds)> sleep);
  ~ZqScopedMonotonicClockOverride();
  ZqScopedMonotonicClockOverride(const ZqScopedMonotonicClockOverride&) = delete;
  ZqScopedMonotonicClockOverride& operator=(const ZqScopedMonotonicClockOverride&) = delete;

 private:
  std::function<int64_t()> mNow;
  std::function<void(std::chrono::nanoseconds)> mSleep;

  friend class ZqMonotonicClock;
};
