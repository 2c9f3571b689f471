// The time rules of scheduled recording: the 60 s wake-up cap, weekdays of UTC days (checked with
// python3 under several time zones), days until the next scheduled weekday, one-off expiry and
// the reach of overlapping schedules.
#include <core/recordingschedule/ScheduledRecordingUtils.h>

#include <gtest/gtest.h>

#include "recordingschedule/ScheduleTestSupport.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedWallClock.h"
#include "support/ZqTestTools.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace schedule_timing_rules_test {

namespace {

using ScheduledRecording::Weekday;
using Micros = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

Micros AtMicros(long long microseconds) { return Micros(std::chrono::microseconds(microseconds)); }

// 2024-03-18T00:00:00Z, a Monday, and times of that week.
constexpr int64_t kRulesMonday = 1710720000;
// Days count from Monday as 0, so 2 is Wednesday and -1 is the Sunday before. OnWeekDay(2, 11) is
// 1710720000 + 172800 + 39600 = 1710932400 s, Wednesday 11:00 UTC.
ZqTimestamp OnWeekDay(int day, int hour, int minute = 0) {
  return ZqTimestamp((kRulesMonday + day * 86400LL + hour * 3600LL + minute * 60LL) * 1'000'000'000LL);
}

// Without weekdays the schedule is a one-off that can expire; with at least one it recurs.
QueuedRecordingSchedule Window(const char* identifier, ZqTimestamp start, ZqTimestamp end,
                               RecordingScheduleWeekdays weekdays = {}) {
  return QueuedRecordingSchedule{identifier, start, end, std::move(weekdays)};
}

TEST(ScheduleTimingRulesTest, TheWakeUpIsCappedAtAMinute) {
  // The clock stands still, so the now read below and the one the utilities read are the same
  // instant and the waits can be compared to the nanosecond.
  const ZqScopedWallClock clock(kRulesMonday);
  const ZqTimestamp now = ZqTimestamp::Now();
  ZqLogCapture log;
  // Exactly 60 s ahead already counts as capped: the wait stays 60 s but the capping line is
  // logged, and the check for less than 60 s is false at that boundary.
  const ZqTimeInterval capped = ScheduledRecordingUtils::GetTimeToNextTimerWakeup(
      {ZqTimestamp(now.GetNanoSeconds() + 60'000'000'000LL), false}, "s", "t");
  EXPECT_EQ(capped.GetNanoSeconds(), 60'000'000'000LL);
  EXPECT_FALSE(ScheduledRecordingUtils::IsLessThan60SecUntilChangingRecordingState(
      ZqTimestamp(now.GetNanoSeconds() + 60'000'000'000LL)));
  EXPECT_EQ(log.Count("Scheduled Recordings: Capping trigger time for trigger 't' with source 's' at: 60.000000 s"),
            1u);
  // Half a second under the cap, the wait comes back unchanged and the check turns true.
  const ZqTimestamp soon(now.GetNanoSeconds() + 59'500'000'000LL);
  EXPECT_EQ(ScheduledRecordingUtils::GetTimeToNextTimerWakeup({soon, false}, "s", "t").GetNanoSeconds(),
            59'500'000'000LL);
  EXPECT_TRUE(ScheduledRecordingUtils::IsLessThan60SecUntilChangingRecordingState(soon));
  // A time that has passed gives a negative wait, not zero. The flag beside the time selects the
  // log text: true speaks of stopping, false of starting.
  const ZqTimestamp past(now.GetNanoSeconds() - 5'000'000'000LL);
  EXPECT_EQ(ScheduledRecordingUtils::GetTimeToNextTimerWakeup({past, true}, "s", "t").GetNanoSeconds(),
            -5'000'000'000LL);
  EXPECT_TRUE(ScheduledRecordingUtils::IsLessThan60SecUntilChangingRecordingState(past));
  EXPECT_EQ(
      log.Count("Scheduled Recordings: Timeout until stopping recording for trigger 't' with source 's': -5.000000 s"),
      1u);
  // Three calls passed false, but the capped one logged the capping line instead, so only the 59.5
  // s call and this one are counted.
  ScheduledRecordingUtils::GetTimeToNextTimerWakeup({past, false}, "s", "t");
  EXPECT_EQ(log.Count("Timeout until starting recording"), 2u);
}

TEST(ScheduleTimingRulesTest, TheWeekdayIsThatOfTheUtcDateInEveryTimeZone) {
  // The epoch was a Thursday. One microsecond earlier must be Wednesday, so the day count has to
  // round down; rounding toward zero would still give Thursday.
  EXPECT_EQ(ScheduledRecordingUtils::GetToday(AtMicros(0)), Weekday::Thursday);
  EXPECT_EQ(ScheduledRecordingUtils::GetToday(AtMicros(-1)), Weekday::Wednesday);
  EXPECT_EQ(ScheduledRecordingUtils::GetToday(AtMicros(1710719999LL * 1000000)), Weekday::Sunday);
  ZQ_REQUIRE_TOOL("python3");
  // Instants on both sides of midnight, days apart, before 1970 too.
  std::vector<long long> seconds = {0, -1, 86399, 86400, 1710719999, 1710720000, -86401, 951782400, 4102444800};
  // Each step is 37 days and 3599 s, so the weekday moves on by two and the time of day by almost
  // an hour. The 750 samples therefore meet the weekdays at many different hours.
  for (long long t = -400000000; t < 2000000000; t += 86400LL * 37 + 3599) seconds.push_back(t);
  std::string list;
  // The comma left after the last number is valid in a Python list.
  for (const long long t : seconds) list += std::to_string(t) + ",";
  // Kiritimati is 14 hours ahead of UTC and Los Angeles is behind it, so for part of each day the
  // local date differs from the UTC date. A weekday taken from local time would show up here.
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"}) {
    const ZqScopedEnvironment timezone("TZ", zone);
    // The C library keeps the zone it read earlier, so it must read TZ again after the change.
    tzset();
    // The script holds a real line break because Python accepts no for statement after an import
    // on one line. isoweekday counts Monday as 1 to Sunday as 7, so the values of Weekday must
    // match that numbering.
    const auto expected = zqtest::Run("/usr/bin/python3 -c 'from datetime import datetime, timezone\nfor t in [" +
                                      list + "]: print(datetime.fromtimestamp(t, timezone.utc).isoweekday())'");
    ASSERT_EQ(expected.exitCode, 0) << expected.output;
    std::string got;
    for (const long long t : seconds) {
      got += std::to_string(static_cast<int>(ScheduledRecordingUtils::GetToday(AtMicros(t * 1000000)))) + "\n";
    }
    EXPECT_EQ(got, expected.output) << zone;
  }
  // The scoped variable of the last pass has ended with the loop, so reading TZ again drops the
  // last zone.
  tzset();
}

TEST(ScheduleTimingRulesTest, DaysUntilTheNextScheduledWeekday) {
  const ZqScopedWallClock clock(kRulesMonday + 2 * 86400 + 10 * 3600);  // Wednesday 10:00
  // At the clock's 10:00 this time is still ahead and the 09:00 one has passed, which decides
  // whether the current weekday itself still counts.
  const ZqTimestamp later = OnWeekDay(2, 11);
  const ZqTimestamp earlier = OnWeekDay(2, 9);
  EXPECT_EQ(ScheduledRecordingUtils::GetNumberOfDaysUntilNextSchedule(Weekday::Saturday, {Weekday::Monday}, earlier),
            2);
  // Friday is listed but its time has passed, so the nearest day is Monday, 3 days on, not Friday
  // in 7.
  EXPECT_EQ(ScheduledRecordingUtils::GetNumberOfDaysUntilNextSchedule(Weekday::Friday,
                                                                      {Weekday::Monday, Weekday::Friday}, earlier),
            3);
  // With today as the only weekday and its time gone, the answer is a whole week, not 0.
  EXPECT_EQ(ScheduledRecordingUtils::GetNumberOfDaysUntilNextSchedule(Weekday::Sunday, {Weekday::Sunday}, earlier), 7);
  EXPECT_EQ(ScheduledRecordingUtils::GetNumberOfDaysUntilNextSchedule(Weekday::Wednesday, {Weekday::Wednesday}, later),
            0);
  // When the next weekday is another day, the time plays no part: Tuesday to Wednesday is 1 for
  // both times.
  EXPECT_EQ(ScheduledRecordingUtils::GetNumberOfDaysUntilNextSchedule(Weekday::Tuesday, {Weekday::Wednesday}, later),
            1);
  EXPECT_EQ(ScheduledRecordingUtils::GetNumberOfDaysUntilNextSchedule(Weekday::Tuesday, {Weekday::Wednesday}, earlier),
            1);
  // No weekdays at all gives 0.
  EXPECT_EQ(ScheduledRecordingUtils::GetNumberOfDaysUntilNextSchedule(Weekday::Tuesday, {}, earlier), 0);
}

TEST(ScheduleTimingRulesTest, AOneOffScheduleExpiresOnlyAfterItsEnd) {
  ZqScopedWallClock clock(kRulesMonday);
  const ZqTimestamp end = ZqTimestamp::Now();
  // An end equal to now is not yet expired; one second later it is.
  EXPECT_FALSE(ScheduledRecordingUtils::IsScheduleNonRecurringAndExpired(Window("a", OnWeekDay(-1, 0), end)));
  clock.Advance(1);
  EXPECT_TRUE(ScheduledRecordingUtils::IsScheduleNonRecurringAndExpired(Window("a", OnWeekDay(-1, 0), end)));
  // A recurring schedule does not expire, even with its window a week back.
  EXPECT_FALSE(ScheduledRecordingUtils::IsScheduleNonRecurringAndExpired(
      Window("r", OnWeekDay(-7, 0), OnWeekDay(-7, 1), {Weekday::Monday})));
}

TEST(ScheduleTimingRulesTest, TheReachOfARunOfOverlappingSchedules) {
  const auto reach = [](std::vector<QueuedRecordingSchedule> schedules) {
    return ScheduledRecordingUtils::GetLastEndTimeOfOverlappingSchedules(std::move(schedules)).GetNanoSeconds();
  };
  const QueuedRecordingSchedule a = Window("a", OnWeekDay(0, 10), OnWeekDay(0, 11));
  EXPECT_EQ(reach({a, Window("b", OnWeekDay(0, 10, 30), OnWeekDay(0, 12))}), OnWeekDay(0, 12).GetNanoSeconds());
  // Windows that only touch do not overlap: b starts at 11:00 as a ends, so the reach stays 11:00.
  EXPECT_EQ(reach({a, Window("b", OnWeekDay(0, 11), OnWeekDay(0, 12))}), OnWeekDay(0, 11).GetNanoSeconds());
  // A window lying inside the first must not shorten the reach to its own earlier end.
  EXPECT_EQ(
      reach({Window("a", OnWeekDay(0, 10), OnWeekDay(0, 12)), Window("b", OnWeekDay(0, 10, 30), OnWeekDay(0, 11))}),
      OnWeekDay(0, 12).GetNanoSeconds());
  // c starts at 11:15, after a has ended, and joins only because b has already carried the reach
  // to 11:30.
  const std::vector<QueuedRecordingSchedule> chain = {a, Window("b", OnWeekDay(0, 10, 30), OnWeekDay(0, 11, 30)),
                                                      Window("c", OnWeekDay(0, 11, 15), OnWeekDay(0, 13))};
  EXPECT_EQ(reach(chain), OnWeekDay(0, 13).GetNanoSeconds());
  std::vector<QueuedRecordingSchedule> withD = chain;
  // The gap from 13:00 to 14:00 ends the run, so d adds nothing.
  withD.push_back(Window("d", OnWeekDay(0, 14), OnWeekDay(0, 15)));
  EXPECT_EQ(reach(withD), OnWeekDay(0, 13).GetNanoSeconds());
  EXPECT_EQ(reach({a}), OnWeekDay(0, 11).GetNanoSeconds());
  EXPECT_EQ(reach({}), 0);
  // Out of order after the first, the same run.
  EXPECT_EQ(reach({a, chain[2], chain[1]}), OnWeekDay(0, 13).GetNanoSeconds());
  // d does not join, yet b listed after it still does: a gap met on the way must not end the
  // search.
  EXPECT_EQ(reach({a, withD[3], chain[1]}), OnWeekDay(0, 11, 30).GetNanoSeconds());
}

}  // namespace

}  // namespace schedule_timing_rules_test
