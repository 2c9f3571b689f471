#pragma once

#include "support/ZqWaitUntil.h"

#include <atomic>
#include <chrono>
#include <cstdint>

// Clocks in the manner of std::chrono that stand still until a test moves them. The wall clock
// counts its readings, so that a test can wait until a clock monitor has looked again.
struct TestWallClock {
  using rep = int64_t;
  using period = std::micro;
  using duration = std::chrono::microseconds;
  using time_point = std::chrono::time_point<TestWallClock>;
  static constexpr bool is_steady = false;

  static time_point now() {
    ++reads;
    return time_point(duration(microseconds.load()));
  }

  static inline std::atomic<int64_t> microseconds{1'700'000'000'000'000};
  static inline std::atomic<int64_t> reads{0};
};

struct TestSteadyClock {
  using rep = int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<TestSteadyClock>;
  static constexpr bool is_steady = true;

  static time_point now() { return time_point(duration(nanoseconds.load())); }

  static inline std::atomic<int64_t> nanoseconds{5'000'000'000};
};

// Waits until a monitor over TestWallClock has made at least one whole pass that began after
// this call: a pass reads the wall clock once, or twice when it reports.
inline bool WaitForMonitorPass() {
  const int64_t start = TestWallClock::reads.load();
  return ZqWaitUntil([start] { return TestWallClock::reads.load() >= start + 4; });
}
