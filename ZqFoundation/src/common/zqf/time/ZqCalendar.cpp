/*
 * Converts between calendar dates and counts of days or seconds from 1970-01-01, with integer
 * arithmetic that also holds for negative counts. Dates are handled as March-based years inside
 * 400-year eras, and FloorDiv picks the era so that the remainder is never negative.
 * CivilFromSeconds splits off the day and hands it to CivilFromDays, the inverse of DaysFromCivil.
 * The conversions check no ranges; ValidateDate does that separately.
 */
#include "zqf/time/ZqCalendar.h"

#include <stdexcept>

namespace zqf::calendar {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Integer division truncates toward zero, so -1 / 86400 gives 0 and the correction lowers it to
// -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) {
    --q;
  }
  return q;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int LastDayOfMonth(int64_t year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (month == 2 && IsLeapYear(year)) ? 29 : kDays[month - 1];
}

}  // namespace

// Eras of 400 years (146097 days) starting on March 1st, so that the leap day ends a year.
int64_t DaysFromCivil(int64_t year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yearOfEra = y - era * 400;
  const int64_t shiftedMonth = month > 2 ? month - 3 : month + 9;
  // (153 * m + 2) / 5 is the number of days before shifted month m, counted from March as 0: 0,
  // 31, 61, 92 and so on.
  const int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

CivilDate CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t dayOfEra = z - era * 146097;
  // The corrections remove leap days before dividing by 365. On the era's last day, 146096, they
  // give 146096 - 100 + 4 - 1 = 145999, hence year 399; without the last term it would be year
  // 400.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  date.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  date.year = yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0);
  return date;
}

CivilTime CivilFromSeconds(int64_t seconds) {
  // Second -1 falls on day -1 with 86399 seconds left, which is 1969-12-31 23:59:59.
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t secondOfDay = seconds - days * kSecondsPerDay;
  CivilTime time;
  time.date = CivilFromDays(days);
  time.hours = static_cast<int>(secondOfDay / 3600);
  time.minutes = static_cast<int>(secondOfDay / 60 % 60);
  time.seconds = static_cast<int>(secondOfDay % 60);
  return time;
}

void ValidateDate(int64_t year, int month, int day) {
  if (year < 1400 || year > 9999) {
    throw std::out_of_range("Year is out of valid range: 1400..9999");
  }
  if (month < 1 || month > 12) {
    throw std::out_of_range("Month number is out of range 1..12");
  }
  if (day < 1 || day > 31) {
    throw std::out_of_range("Day of month value is out of range 1..31");
  }
  // Must follow the month check, because the month indexes the table of lengths.
  if (day > LastDayOfMonth(year, month)) {
    throw std::out_of_range("Day of month is not valid for year");
  }
}

const char* MonthAbbreviation(int month) {
  static constexpr const char* kNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return kNames[month - 1];
}

std::tm ToLocalTime(int64_t seconds) {
  if (seconds < 0) {
    throw std::out_of_range("Cannot convert dates prior to Jan 1, 1970");
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm result{};
  if (localtime_r(&t, &result) == nullptr) {
    throw std::runtime_error("could not convert calendar time to local time");
  }
  return result;
}

}  // namespace zqf::calendar
