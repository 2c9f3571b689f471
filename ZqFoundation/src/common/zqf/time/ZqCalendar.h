#pragma once

#include <cstdint>
#include <ctime>

// Proleptic Gregorian calendar arithmetic on Unix days and seconds, shared by the time types.
namespace zqf::calendar {

struct CivilDate {
  int64_t year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
};

struct CivilTime {
  CivilDate date;
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
};

// Days since 1970-01-01 of a date (any year, no range check).
int64_t DaysFromCivil(int64_t year, int month, int day);
CivilDate CivilFromDays(int64_t days);

// The calendar date and time of a Unix second (floor semantics for the day).
CivilTime CivilFromSeconds(int64_t seconds);

// Throws std::out_of_range with the calendar's texts when year (1400..9999), month or day is
// invalid.
void ValidateDate(int64_t year, int month, int day);

// "Jan" to "Dec" for month 1 to 12.
const char* MonthAbbreviation(int month);

// localtime_r of a Unix second. Throws std::out_of_range for seconds before 1970 and
// std::runtime_error when the system cannot convert.
std::tm ToLocalTime(int64_t seconds);

}  // namespace zqf::calendar
