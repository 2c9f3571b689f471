#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <algorithm>
#include <cmath>

// The stretch [first, end) of a block of `samples` samples from blockStart, one per period, that
// lies inside the range, cut as the offline graph's terminating node cuts its output (nearest
// sample at both edges); first == end when none does.
struct SamplesInRange {
  long long first = 0;
  long long end = 0;

  static SamplesInRange Of(ZqTimestamp blockStart, long long samples, ZqTimeInterval period, ZqTimeRange range) {
    const ZqTimeRange covered(blockStart, ZqTimeInterval(samples * period.GetNanoSeconds()));
    if (samples <= 0 || period.GetNanoSeconds() <= 0 || !covered.Overlap(range)) return {};
    const double periodSeconds = period.GetSeconds();
    const ZqTimestamp from = std::max(blockStart, range.GetStart());
    const ZqTimestamp to = std::min(covered.GetEnd(), range.GetEnd());
    const auto first = static_cast<long long>(std::round((from - blockStart).GetSeconds() / periodSeconds));
    const auto end =
        std::min(samples, static_cast<long long>(std::round((to - blockStart).GetSeconds() / periodSeconds)));
    return first < end ? SamplesInRange{first, end} : SamplesInRange{};
  }
  long long Count() const { return end - first; }
};
