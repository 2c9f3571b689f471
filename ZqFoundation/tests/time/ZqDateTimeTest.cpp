/*
 * Checks a point in time given in seconds since 1970 as a double: its calendar and decimal text,
 * its arithmetic and its reading of the wall clock. Most tests build a value from a number or text
 * and compare what comes back. The clock test first installs a ZqScopedWallClock with a fixed
 * time, so it can expect exact values.
 */
#include <zqf/time/ZqDateTime.h>

#include "support/ZqScopedWallClock.h"
#include "time/ZqTimeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace zq_date_time_test {

namespace {

TEST(ZqDateTimeTest, WritesCalendarTextTruncatedTowardZero) {
  struct Case {
    double seconds;
    const char* expected;
  };
  // Cutting toward zero turns -0.5 into second 0, which is still 1970, while -1.0 is the last
  // second of 1969. The rows for 1400 and 9999 are the outermost seconds the calendar accepts.
  const std::vector<Case> cases = {
      {1700000000.75, "2023-Nov-14 22:13:20"},  {0.0, "1970-Jan-01 00:00:00"},
      {-0.5, "1970-Jan-01 00:00:00"},           {-1.0, "1969-Dec-31 23:59:59"},
      {951782400.0, "2000-Feb-29 00:00:00"},    {-17987443200.0, "1400-Jan-01 00:00:00"},
      {253402300799.9, "9999-Dec-31 23:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqDateTime(c.seconds).GetFormattedString(), c.expected) << c.seconds;
  }
}

TEST(ZqDateTimeTest, RefusesYearsOutsideTheCalendar) {
  // The first two values are one second before 1400 and the first second after 9999. Infinity and
  // NaN must end in the same exception.
  for (double seconds : {-17987443201.0, 253402300800.0, 1e13, -1e300, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    try {
      ZqDateTime(seconds).GetFormattedString();
      FAIL() << seconds;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "Year is out of valid range: 1400..9999");
    }
  }
}

TEST(ZqDateTimeTest, ReadsAndWritesDecimalText) {
  struct Case {
    const char* text;
    double expected;
  };
  // Reading stops at the first character that does not fit a number; text without a leading number
  // gives 0 and no exception.
  const std::vector<Case> cases = {
      {"12.5abc", 12.5}, {"abc", 0.0}, {"", 0.0}, {"  -3.25", -3.25}, {"1700000000.123456", 1700000000.123456},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqDateTime(std::string(c.text)).GetSecondsSince1970(), c.expected) << c.text;
  }
  EXPECT_EQ(ZqDateTime(1700000000.123456).ToString(), "1700000000.123456");
  EXPECT_EQ(ZqDateTime(0.5).ToString(), "0.5");
  ZqDateTime roundTrip(0.0);
  roundTrip.FromString(ZqDateTime(1700000000.123456).ToString());
  EXPECT_EQ(roundTrip, ZqDateTime(1700000000.123456));
}

TEST(ZqDateTimeTest, ComputesWithSeconds) {
  EXPECT_DOUBLE_EQ(ZqDateTime(10.0) - ZqDateTime(2.5), 7.5);
  EXPECT_EQ(ZqDateTime(10.0) + 2.5, ZqDateTime(12.5));
  EXPECT_EQ(ZqDateTime(10.0) - 2.5, ZqDateTime(7.5));
  ZqDateTime t(1.0);
  t += 2.0;
  t -= 0.5;
  EXPECT_EQ(t, ZqDateTime(2.5));
  EXPECT_TRUE(ZqDateTime(1.0) < ZqDateTime(2.0));
}

TEST(ZqDateTimeTest, ReadsTheReplaceableWallClock) {
  // The arguments are seconds and microseconds, so 250000 adds 0.25, which a double holds exactly.
  ZqScopedWallClock clock(1700000000, 250000);
  EXPECT_EQ(ZqDateTime().GetSecondsSince1970(), 1700000000.25);
  // Now() returns the clock's time whatever the object holds, whereas TimeStamp() below overwrites
  // the object with it.
  EXPECT_EQ(ZqDateTime(5.0).Now(), ZqDateTime(1700000000.25));
  ZqDateTime t(5.0);
  t.TimeStamp();
  EXPECT_EQ(t, ZqDateTime(1700000000.25));
  EXPECT_DOUBLE_EQ(ZqDateTime(1699999990.25).GetSecondsUntilNow(), 10.0);
  EXPECT_DOUBLE_EQ(ZqDateTime(1699999990.25).GetSecondsSinceNow(), -10.0);
}

}  // namespace

}  // namespace zq_date_time_test
