/*
 * Thins out a series by passing on a point only when it differs enough from the last accepted one,
 * in value or in time.
 */
#include <core/store/metrics/ZqMetricsFilter.h>

#include <cmath>

ZqMetricsVariabilityFilter::ZqMetricsVariabilityFilter(int32_t threshold, ZqTimeInterval maxInterval)
    : mThreshold(threshold), mMaxInterval(maxInterval) {}

void ZqMetricsVariabilityFilter::DoFilter(const ZqTimestampUtils::Point& point) {
  // A difference that is not a number fails the comparison.
  const bool changed = std::fabs(point.value - mLastAccepted.value) >= static_cast<double>(mThreshold);
  // The distance is absolute because points may arrive newest first. With a threshold of 5 and 20
  // last accepted, 24 passes only if stale, while 25 always passes.
  const bool stale = (point.timestamp - mLastAccepted.timestamp).Abs() > mMaxInterval;
  if (changed || stale) {
    mLastAccepted = point;
    mReady = true;
  }
}

ZqTimestampUtils::Point ZqMetricsVariabilityFilter::GetNext() {
  mReady = false;
  return mLastAccepted;
}
