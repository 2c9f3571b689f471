#include <core/recordingschedule/ScheduledRecordingUtils.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <utility>

namespace {

constexpr long long kCapNanoseconds = 60'000'000'000LL;

long long NanosecondsUntil(const ZqTimestamp& target) {
  long long difference = 0;
  if (__builtin_sub_overflow(target.GetNanoSeconds(), ZqTimestamp::Now().GetNanoSeconds(), &difference)) {
    return target.GetNanoSeconds() > 0 ? INT64_MAX : INT64_MIN;
  }
  return difference;
}

}  // namespace

namespace ScheduledRecordingUtils {

ZqTimeInterval GetTimeToNextTimerWakeup(const RecordingState& state, const StreamGroupSourceIdentifier& source,
                                        const std::string& name) {
  if (NanosecondsUntil(state.nextChangeTime) >= kCapNanoseconds) {
    ZqPrintMessage("Scheduled Recordings: Capping trigger time for trigger '%s' with source '%s' at: %f s",
                   name.c_str(), source.c_str(), 60.0);
    return ZqTimeInterval(kCapNanoseconds);
  }
  const ZqTimeInterval wait(NanosecondsUntil(state.nextChangeTime));
  ZqPrintMessage("Scheduled Recordings: Timeout until %s recording for trigger '%s' with source '%s': %f s",
                 state.isRecording ? "stopping" : "starting", name.c_str(), source.c_str(), wait.GetSeconds());
  return wait;
}

bool IsLessThan60SecUntilChangingRecordingState(const ZqTimestamp& changeTime) {
  return NanosecondsUntil(changeTime) < kCapNanoseconds;
}

ScheduledRecording::Weekday GetToday(
    std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> now) {
  constexpr long long kDayMicroseconds = 86'400'000'000LL;
  const long long microseconds = now.time_since_epoch().count();
  long long day = microseconds / kDayMicroseconds;
  if (microseconds % kDayMicroseconds < 0) --day;
  // Day 0 is a Thursday (4): Monday 1 ... Sunday 7.
  const long long index = ((day + 3) % 7 + 7) % 7;
  return static_cast<ScheduledRecording::Weekday>(index + 1);
}

int GetNumberOfDaysUntilNextSchedule(ScheduledRecording::Weekday today, RecordingScheduleWeekdays weekdays,
                                     const ZqTimestamp& endTime) {
  if (weekdays.empty()) return 0;
  if (weekdays.count(today) != 0 && ZqTimestamp::Now().GetNanoSeconds() < endTime.GetNanoSeconds()) return 0;
  const int number = static_cast<int>(today);
  for (int k = 1; k <= 7; ++k) {
    const auto day = static_cast<ScheduledRecording::Weekday>((number - 1 + k) % 7 + 1);
    if (weekdays.count(day) != 0) return k;
  }
  return 0;
}

bool IsScheduleNonRecurringAndExpired(const QueuedRecordingSchedule& schedule) {
  return schedule.repeatedWeekdays.empty() && schedule.endTime.GetNanoSeconds() < ZqTimestamp::Now().GetNanoSeconds();
}

ZqTimestamp GetLastEndTimeOfOverlappingSchedules(std::vector<QueuedRecordingSchedule> schedules) {
  if (schedules.empty()) return ZqTimestamp();
  std::vector<QueuedRecordingSchedule> run{schedules.front()};
  std::vector<QueuedRecordingSchedule> candidates(schedules.begin() + 1, schedules.end());
  const auto reachOf = [&run] {
    long long reach = run.front().endTime.GetNanoSeconds();
    for (const QueuedRecordingSchedule& schedule : run) reach = std::max(reach, schedule.endTime.GetNanoSeconds());
    return reach;
  };
  while (!candidates.empty()) {
    const long long reach = reachOf();
    std::vector<QueuedRecordingSchedule> rest;
    bool added = false;
    for (QueuedRecordingSchedule& candidate : candidates) {
      if (candidate.startTime.GetNanoSeconds() < reach) {
        run.push_back(std::move(candidate));
        added = true;
      } else {
        rest.push_back(std::move(candidate));
      }
    }
    candidates = std::move(rest);
    if (!added) break;
  }
  return ZqTimestamp(reachOf());
}

}  // namespace ScheduledRecordingUtils
