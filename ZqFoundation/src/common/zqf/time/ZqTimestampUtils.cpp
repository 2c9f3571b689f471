/*
 * Averages time-stamped values over equal bins and merges lists of time ranges. The averager fixes
 * its bin count at construction, and both of its methods then deliver one entry per bin, placed at
 * the bin's middle. Both algorithms make a single pass and depend on input sorted by time.
 */
#include <zqf/time/ZqTimestampUtils.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace ZqTimestampUtils {

void PrintTo(const Point& point, std::ostream* stream) {
  *stream << "{" << point.timestamp.ToIso8601(9) << ", " << point.value << "}";
}

ZqStaticAverageTime::ZqStaticAverageTime(const ZqTimestamp& start, const ZqTimestamp& end,
                                         const ZqTimeInterval& interval)
    : start_(start), end_(end), interval_(interval) {
  if (end < start) {
    throw std::runtime_error("Invalid time interval: endTime < startTime");
  }
  if (interval.GetNanoSeconds() <= 0) {
    throw std::runtime_error("Invalid averaging interval: interval must be positive.");
  }
  // Truncates, so 10 s in bins of 3 s gives 3 bins and leaves the last second uncovered. The
  // checks above rule out division by zero and a negative quotient.
  numberOfBins_ = static_cast<uint64_t>((end - start).GetNanoSeconds() / interval.GetNanoSeconds());
}

std::vector<Point> ZqStaticAverageTime::GetAveragedTimeSeries(const std::vector<Point>& points) const {
  std::vector<Point> series;
  series.reserve(numberOfBins_);
  const ZqTimeInterval halfInterval = interval_ * 0.5;
  ZqTimestamp binStart = start_;
  ZqTimestamp binEnd = start_ + interval_;
  double sum = 0.0;
  uint64_t count = 0;
  // Declared outside the loop so that an empty bin repeats the previous average; bins before the
  // first value get 0.
  double average = 0.0;
  size_t next = 0;
  while (series.size() < numberOfBins_) {
    if (next < points.size()) {
      const Point& point = points[next];
      // Reached only by points before start_ when the input is sorted.
      if (point.timestamp < binStart) {
        ++next;
        continue;
      }
      if (point.timestamp < binEnd) {
        sum += point.value;
        ++count;
        ++next;
        continue;
      }
    }
    // The point lies at or after the bin's end (or the points are used up): close the bin and
    // look at the same point again.
    if (count > 0) {
      average = sum / static_cast<double>(count);
    }
    series.push_back(Point{binStart + halfInterval, average});
    sum = 0.0;
    count = 0;
    binStart = binEnd;
    binEnd = binEnd + interval_;
  }
  return series;
}

std::vector<ZqTimestamp> ZqStaticAverageTime::GetTimestamps() const {
  std::vector<ZqTimestamp> timestamps;
  timestamps.reserve(numberOfBins_);
  for (uint64_t i = 0; i < numberOfBins_; ++i) {
    timestamps.push_back(start_ + interval_ * (static_cast<double>(i) + 0.5));
  }
  return timestamps;
}

// Works from the last range back, extending the current group. [0,5], [3,8], [10,12] gives
// [10,12], then [3,8] widened to [0,8], and the final reverse restores ascending order.
std::vector<ZqTimeRange> GetTimeRangeUnion(const std::vector<ZqTimeRange>& ranges) {
  if (ranges.size() <= 1) {
    return ranges;
  }
  std::vector<ZqTimeRange> groups;
  ZqTimeRange group = ranges.back();
  for (size_t i = ranges.size() - 1; i-- > 0;) {
    const ZqTimeRange& range = ranges[i];
    if (group.GetEnd() < range.GetEnd()) {
      throw std::runtime_error("Input timerange list must have time ranges with increasing end times.");
    }
    // Strict comparison, so ranges that only touch are merged.
    if (range.GetEnd() < group.GetStart()) {
      groups.push_back(group);
      group = range;
    } else if (range.GetStart() < group.GetStart()) {
      group = ZqTimeRange(range.GetStart(), group.GetEnd());
    }
  }
  groups.push_back(group);
  std::reverse(groups.begin(), groups.end());
  return groups;
}

}  // namespace ZqTimestampUtils
