#pragma once

#include <zqf/time/ZqTimeInterval.h>

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <string>

class ZqDateTime;

// An instant: signed 64-bit nanoseconds since 1970-01-01T00:00:00 UTC (no leap seconds,
// proleptic Gregorian calendar). A plain value, safe from any thread.
class ZqTimestamp {
 public:
  constexpr ZqTimestamp() = default;
  // Nanoseconds since the epoch (any integer type, so that ZqTimestamp(5) is not ambiguous
  // with the seconds constructor).
  template <std::integral Integer>
    requires(!std::same_as<Integer, bool>)
  constexpr explicit ZqTimestamp(Integer nanoseconds) : nanoseconds_(static_cast<long long>(nanoseconds)) {}
  // Seconds since the epoch, truncated toward zero to nanoseconds.
  explicit ZqTimestamp(double secondsSince1970);
  // Reads the display form "YYYY/MM/DD HH:MM:SS[.fraction]" (UTC).
  // Throws std::invalid_argument, or the calendar's range errors.
  explicit ZqTimestamp(const std::string& displayText);
  // Midnight UTC of the day containing daySeconds, plus timecode frames at 30 fps.
  ZqTimestamp(long daySeconds, unsigned int timecode);

  // The wall clock (see ZqWallClock), microsecond resolution.
  static ZqTimestamp Now();
  void SetToNow();
  static constexpr ZqTimestamp DistantPast() { return ZqTimestamp(0LL); }
  static constexpr ZqTimestamp DistantFuture() { return ZqTimestamp(INT64_MAX); }

  constexpr long long GetNanoSeconds() const { return nanoseconds_; }
  constexpr void SetNanoSeconds(long long nanoseconds) { nanoseconds_ = nanoseconds; }
  ZqTimestamp TimestampOffsetByNanoseconds(long long nanoseconds) const;
  double GetSecondsSince1970() const;
  double GetSecondsSinceMidnight(bool localTime) const;
  ZqDateTime GetAsDateTime() const;

  static ZqTimestamp FromIso8601String(const std::string& text);
  void FromIso8601(const std::string& text);
  void FromHexString(const std::string& text);

  // Display form: "YYYY/MM/DD HH:MM:SS" plus `digits` (0-9) truncated fraction digits,
  // optionally in local time and with the zone appended.
  std::string GetFormattedString(int digits, bool localTime, bool appendZone) const;
  // "YYYY-MM-DDTHH:MM:SS[.fraction]Z", always UTC.
  std::string ToIso8601(int digits) const;
  // "YYYY-MM-DDTHH.MM.SS[.fraction]UTC".
  std::string ToFileNameFriendlyUtcString(int digits) const;
  // "2024Jan2_345": year, month abbreviation, day, "_", hours minutes seconds without padding.
  std::string GetShortFormattedString() const;
  // 16 lower-case hexadecimal digits.
  std::string ToHexString() const;
  // Frames since midnight at 30 frames per second.
  unsigned int GetAsTimecode(bool localTime) const;
  // Display form, 9 digits, UTC, no zone.
  explicit operator std::string() const;

  ZqTimestamp operator+(double seconds) const;
  ZqTimestamp operator-(double seconds) const;
  ZqTimestamp& operator+=(double seconds);
  ZqTimestamp& operator-=(double seconds);
  ZqTimestamp operator+(ZqTimeInterval interval) const;
  ZqTimestamp operator-(ZqTimeInterval interval) const;
  ZqTimestamp& operator+=(ZqTimeInterval interval);
  ZqTimestamp& operator-=(ZqTimeInterval interval);
  ZqTimeInterval operator-(const ZqTimestamp& other) const;
  ZqTimeInterval DiffFrom(const ZqTimestamp& other) const;

  constexpr bool operator==(const ZqTimestamp&) const = default;
  constexpr auto operator<=>(const ZqTimestamp&) const = default;

 private:
  long long nanoseconds_ = 0;
};

// Writes the ISO 8601 form with 9 digits.
std::ostream& operator<<(std::ostream& stream, const ZqTimestamp& timestamp);
