/*
 * Measures the signed gap between two ranges, negative when the other one lies earlier, and prints
 * ranges with nanosecond precision.
 */
#include <zqf/time/ZqTimeRange.h>

#include <ostream>

ZqTimeInterval ZqTimeRange::TimeUntil(const ZqTimeRange& other) const {
  if (other.start_ > end_) {
    return other.start_ - end_;
  }
  if (other.end_ < start_) {
    return other.end_ - start_;
  }
  // Ranges that overlap or just touch give zero.
  return ZqTimeInterval();
}

std::ostream& operator<<(std::ostream& stream, const ZqTimeRange& range) {
  return stream << "[" << range.GetStart().ToIso8601(9) << ", " << range.GetEnd().ToIso8601(9) << "]";
}
