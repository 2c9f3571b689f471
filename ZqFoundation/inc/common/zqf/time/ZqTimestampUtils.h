#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimeRange.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <iosfwd>
#include <vector>

// Functions over lists of timestamps: averaging a time series into fixed bins and the union of
// time ranges.
namespace ZqTimestampUtils {

// One sample of a time series.
struct Point {
  ZqTimestamp timestamp;
  double value = 0.0;

  bool operator==(const Point& other) const { return timestamp == other.timestamp && value == other.value; }
};

// "{timestamp, value}": the ISO 8601 form with 9 digits and the value in the default format.
void PrintTo(const Point& point, std::ostream* stream);

// Averages a time series into the bins [start + k × interval, start + (k + 1) × interval) that
// fit whole between start and end (a partial last bin is not formed).
class ZqStaticAverageTime {
 public:
  // Throws std::runtime_error when end < start or the interval is not positive.
  ZqStaticAverageTime(const ZqTimestamp& start, const ZqTimestamp& end, const ZqTimeInterval& interval);

  ZqTimestamp GetStart() const { return start_; }
  ZqTimestamp GetEnd() const { return end_; }
  ZqTimeInterval GetInterval() const { return interval_; }
  uint64_t GetNumberOfBins() const { return numberOfBins_; }

  // One point per bin at the bin's centre. Points are expected in ascending time; points before
  // the current bin are skipped. A bin without points repeats the last average (0 before the
  // first point).
  std::vector<Point> GetAveragedTimeSeries(const std::vector<Point>& points) const;
  // The centre of every bin.
  std::vector<ZqTimestamp> GetTimestamps() const;

 private:
  ZqTimestamp start_;
  ZqTimestamp end_;
  ZqTimeInterval interval_;
  uint64_t numberOfBins_ = 0;
};

// The union of ranges ordered by end time, as disjoint ranges in ascending order; ranges that
// touch are merged. Throws std::runtime_error when the end times decrease.
std::vector<ZqTimeRange> GetTimeRangeUnion(const std::vector<ZqTimeRange>& ranges);

}  // namespace ZqTimestampUtils
