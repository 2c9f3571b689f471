#pragma once

#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <iosfwd>

// A start and an end instant. Nothing is checked or reordered: a range whose end lies before
// its start has a negative duration and contains no instant.
class ZqTimeRange {
 public:
  ZqTimeRange() = default;
  ZqTimeRange(ZqTimestamp start, ZqTimestamp end) : start_(start), end_(end) {}
  ZqTimeRange(ZqTimestamp start, ZqTimeInterval duration) : start_(start), end_(start + duration) {}

  ZqTimestamp GetStart() const { return start_; }
  ZqTimestamp GetEnd() const { return end_; }
  ZqTimeInterval GetDuration() const { return end_ - start_; }
  long long GetNanoSeconds() const { return (end_ - start_).GetNanoSeconds(); }
  double Seconds() const { return static_cast<double>(GetNanoSeconds()) * 1e-9; }

  // Both ends included.
  bool TimestampWithinRange(ZqTimestamp t) const { return start_ <= t && t <= end_; }
  // Ranges that only touch overlap.
  bool Overlap(ZqTimeRange other) const { return start_ <= other.end_ && end_ >= other.start_; }
  // Zero when the ranges overlap or touch; other.start - end when other begins later (positive);
  // other.end - start when other ends earlier (negative).
  ZqTimeInterval TimeUntil(const ZqTimeRange& other) const;

  bool operator==(const ZqTimeRange& other) const { return start_ == other.start_ && end_ == other.end_; }

 private:
  ZqTimestamp start_;
  ZqTimestamp end_;
};

// "[start, end]" with both instants in ISO 8601 form with 9 digits.
std::ostream& operator<<(std::ostream& stream, const ZqTimeRange& range);
