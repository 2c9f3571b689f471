#pragma once

#include <string>

// An instant as double seconds since 1970-01-01T00:00:00 UTC (the older form of ZqTimestamp,
// kept for date-time parameters and exports). A plain value, safe from any thread.
class ZqDateTime {
 public:
  // The current time from the wall clock (see ZqWallClock), microsecond resolution.
  ZqDateTime();
  explicit ZqDateTime(double secondsSince1970) : seconds_(secondsSince1970) {}
  // The value FromString reads.
  explicit ZqDateTime(const std::string& text);

  // Reads a decimal number the way an input stream does: leading blanks skipped, stops at the
  // first character that cannot continue the number; a text without a number gives 0.
  void FromString(const std::string& text);
  // 16 significant digits in the default notation; FromString reads it back.
  std::string ToString() const;

  // A new date-time holding the current time; this one is unchanged.
  ZqDateTime Now() const;
  // Sets this one to the current time.
  void TimeStamp();

  double GetSecondsSince1970() const { return seconds_; }
  // Now minus this value, in seconds.
  double GetSecondsUntilNow() const;
  // This value minus now, in seconds.
  double GetSecondsSinceNow() const;

  // "2023-Nov-14 22:13:20": UTC, seconds truncated toward zero, no fraction. Throws
  // std::out_of_range "Year is out of valid range: 1400..9999" outside those years (also for
  // values too large for a calendar, and NaN).
  std::string GetFormattedString() const;

  bool operator==(const ZqDateTime& other) const { return seconds_ == other.seconds_; }
  bool operator<(const ZqDateTime& other) const { return seconds_ < other.seconds_; }
  ZqDateTime operator+(double seconds) const { return ZqDateTime(seconds_ + seconds); }
  ZqDateTime operator-(double seconds) const { return ZqDateTime(seconds_ - seconds); }
  ZqDateTime& operator+=(double seconds) {
    seconds_ += seconds;
    return *this;
  }
  ZqDateTime& operator-=(double seconds) {
    seconds_ -= seconds;
    return *this;
  }
  // The difference in seconds.
  double operator-(const ZqDateTime& other) const { return seconds_ - other.seconds_; }

 private:
  double seconds_;
};
