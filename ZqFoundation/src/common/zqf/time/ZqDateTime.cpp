/*
 * Keeps an instant as a double count of seconds since 1970, read from ZqWallClock or parsed from a
 * plain decimal number. Because the default constructor takes the current time, Now() simply
 * builds a new object. Only GetFormattedString goes through the calendar, in UTC and with whole
 * seconds.
 */
#include <zqf/time/ZqDateTime.h>

#include <zqf/time/ZqWallClock.h>

#include "zqf/time/ZqCalendar.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace cal = zqf::calendar;

namespace {

double WallClockSeconds() {
  const ZqWallClock::Reading reading = ZqWallClock::Now();
  return static_cast<double>(reading.seconds) + static_cast<double>(reading.microseconds) * 1e-6;
}

}  // namespace

ZqDateTime::ZqDateTime() : seconds_(WallClockSeconds()) {}

ZqDateTime::ZqDateTime(const std::string& text) : seconds_(0.0) { FromString(text); }

void ZqDateTime::FromString(const std::string& text) {
  std::istringstream stream(text);
  double value = 0.0;
  stream >> value;
  seconds_ = value;
}

std::string ZqDateTime::ToString() const {
  std::ostringstream stream;
  // Sixteen significant digits leave six decimals after a ten-digit second count, enough for
  // microseconds; the stream's default of six digits would lose whole seconds.
  stream.precision(16);
  stream << seconds_;
  return stream.str();
}

ZqDateTime ZqDateTime::Now() const { return ZqDateTime(); }

void ZqDateTime::TimeStamp() { seconds_ = WallClockSeconds(); }

double ZqDateTime::GetSecondsUntilNow() const { return WallClockSeconds() - seconds_; }

double ZqDateTime::GetSecondsSinceNow() const { return seconds_ - WallClockSeconds(); }

std::string ZqDateTime::GetFormattedString() const {
  // Checked in double before any integer conversion, so huge values and NaN fail cleanly.
  static const double kFirstSecond = static_cast<double>(cal::DaysFromCivil(1400, 1, 1) * 86400);
  static const double kLastSecond = static_cast<double>(cal::DaysFromCivil(10000, 1, 1) * 86400 - 1);
  // Truncation is toward zero, so -0.5 is shown as 1970-Jan-01 00:00:00.
  const double whole = std::trunc(seconds_);
  // Both comparisons are false for NaN, so the negated form rejects it, where testing for "too
  // small or too large" would let it through.
  if (!(whole >= kFirstSecond && whole <= kLastSecond)) {
    throw std::out_of_range("Year is out of valid range: 1400..9999");
  }
  const cal::CivilTime utc = cal::CivilFromSeconds(static_cast<int64_t>(whole));
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%04lld-%s-%02d %02d:%02d:%02d", static_cast<long long>(utc.date.year),
                cal::MonthAbbreviation(utc.date.month), utc.date.day, utc.hours, utc.minutes, utc.seconds);
  return buffer;
}
