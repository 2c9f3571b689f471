#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstddef>
#include <deque>
#include <mutex>

// The offsets between the host clock and an array's clock over the last window length: each
// sample is the host time it was added at and an offset in seconds. Samples older than the
// window length are dropped as new ones come, but the newest one always stays. Any thread; each
// operation takes the window's own mutex.
class OffsetWindow {
 public:
  static constexpr long long kDefaultLengthNanoseconds = 300000000;  // 300 ms

  explicit OffsetWindow(ZqTimeInterval length = ZqTimeInterval(kDefaultLengthNanoseconds));

  // Adds a sample taken now (ZqTimestamp::Now), or at `now`.
  void Add(double offsetSeconds);
  void Add(double offsetSeconds, ZqTimestamp now);
  // The mean of the samples held; 0 when there are none.
  double Mean() const;
  void Clear();

  size_t Size() const;
  ZqTimeInterval Length() const { return mLength; }

 private:
  struct Sample {
    ZqTimestamp time;
    double offsetSeconds;
  };

  const ZqTimeInterval mLength;
  mutable std::mutex mMutex;
  double mSum = 0.0;
  std::deque<Sample> mSamples;
};
