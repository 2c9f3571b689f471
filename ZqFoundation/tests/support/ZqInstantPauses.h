#pragma once

#include <zqf/time/ZqMonotonicClock.h>

#include <atomic>
#include <chrono>
#include <cstdint>

// While it lives, pauses taken through the monotonic clock return at once and the clock jumps
// ahead by the time skipped, so sweeps and retries that wait seconds run in no time.
class ZqInstantPauses {
 public:
  ZqInstantPauses()
      : mOverride([this] { return std::chrono::steady_clock::now().time_since_epoch().count() + mSkipped.load(); },
                  [this](std::chrono::nanoseconds pause) { mSkipped += pause.count(); }) {}

 private:
  std::atomic<int64_t> mSkipped{0};
  ZqScopedMonotonicClockOverride mOverride;
};
