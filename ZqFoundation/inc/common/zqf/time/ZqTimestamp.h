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
  requires(!std::same_as<Integer, bool>) constexpr explicit ZqTimestamp(Integer nanoseconds)
      : nanoseconds_(static_cast<long long>(nanoseconds)) {}
  // Seconds since the epoch, truncated toward zero to nanoseconds.
  explicit ZqTimestamp(double secondsSince1970);
  // Reads the display form "YYYY/MM/DD HH:MM:SS[.fraction]" (UTC, no zone).
  // Throws std::invalid_argument for a text that does not match, std::out_of_range with the
  // calendar's texts for an invalid date (years 1400 to 9999) or when the instant lies outside
  // the 64-bit span, and boost::bad_lexical_cast for a fraction such as ".5.5".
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
  // Defined from 1970 on; local time throws as GetFormattedString does.
  double GetSecondsSinceMidnight(bool localTime) const;
  ZqDateTime GetAsDateTime() const;

  // Read "YYYY-MM-DDTHH:MM:SS[.fraction]Z". Hours, minutes and seconds are not range-checked
  // (24:00:00 is the next midnight); more than nine fraction digits round to the nearest
  // nanosecond. Any text in the second 2038-01-19T03:14:07 reads as DistantFuture(), the way
  // older files stored it. Throws as the display-form constructor does; when only the fraction
  // fails, this timestamp already holds the whole seconds.
  static ZqTimestamp FromIso8601String(const std::string& text);
  void FromIso8601(const std::string& text);
  // Exactly 16 characters (else std::invalid_argument), read as a hexadecimal number the way an
  // input stream does (leading blanks, optional sign, stops at the first non-digit, no digits
  // give 0). The value is taken modulo 2^64, so the two's complement text that ToHexString
  // writes for a negative count reads back as that count.
  void FromHexString(const std::string& text);

  // In all forms below, `digits` fraction digits are written truncated (never rounded); below 1
  // writes no fraction, above 9 is taken as 9.
  // Display form: "YYYY/MM/DD HH:MM:SS[.fraction]", optionally in local time (localtime_r) and
  // with the zone (" UTC" or the local abbreviation) appended. Local time throws
  // std::out_of_range before 1970 and std::runtime_error when the system cannot convert.
  std::string GetFormattedString(int digits, bool localTime, bool appendZone) const;
  // "YYYY-MM-DDTHH:MM:SS[.fraction]Z", always UTC, for every instant of the span.
  std::string ToIso8601(int digits) const;
  // "YYYY-MM-DDTHH.MM.SS[.fraction]UTC".
  std::string ToFileNameFriendlyUtcString(int digits) const;
  // "2024Jan2_345": year, month abbreviation, day, "_", hours minutes seconds without padding
  // (so different times can give the same text), UTC, seconds truncated toward zero.
  std::string GetShortFormattedString() const;
  // 16 lower-case hexadecimal digits (two's complement for negative counts).
  std::string ToHexString() const;
  // Frames since midnight at 30 frames per second (the fraction adds up to 30 frames).
  // Defined from 1970 on.
  unsigned int GetAsTimecode(bool localTime) const;
  // The UTC timecode as "H:MM:SS:FF" (see ZqFormat::GetTimecodeAsString).
  std::string GetAsTimecodeString() const;
  // Display form, 9 digits, UTC, no zone.
  explicit operator std::string() const;

  // Seconds are rounded to nanoseconds, halves away from zero. Counts wrap on overflow.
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
