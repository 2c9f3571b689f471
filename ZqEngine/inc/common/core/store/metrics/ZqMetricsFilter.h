#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestampUtils.h>

#include <cstdint>

// A stateful thinning filter fed one point at a time; one load at a time.
class ZqMetricsFilter {
 public:
  virtual ~ZqMetricsFilter() = default;
  virtual void DoFilter(const ZqTimestampUtils::Point& point) = 0;
  virtual bool HasNext() const = 0;
  virtual ZqTimestampUtils::Point GetNext() = 0;
};

// Accepts a point whose value differs from the last accepted one by at least the threshold, or
// which lies more than the maximum interval away in time from it (either direction, so the
// test also thins a newest-first walk).
class ZqMetricsVariabilityFilter : public ZqMetricsFilter {
 public:
  ZqMetricsVariabilityFilter(int32_t threshold, ZqTimeInterval maxInterval);

  void DoFilter(const ZqTimestampUtils::Point& point) override;
  bool HasNext() const override { return mReady; }
  ZqTimestampUtils::Point GetNext() override;

 private:
  int32_t mThreshold;
  ZqTimeInterval mMaxInterval;
  bool mReady = false;
  ZqTimestampUtils::Point mLastAccepted{ZqTimestamp::DistantPast(), 0.0};
};
