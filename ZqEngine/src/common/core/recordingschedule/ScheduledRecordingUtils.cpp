#include <core/recordingschedule/ScheduledRecordingUtils.h>

#include <zqf/log/ZqLog.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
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

ZqTimestamp GetLastEndTimeOfOverlappingSchedules(const std::vector<QueuedRecordingSchedule>& schedules) {
  if (schedules.empty()) return ZqTimestamp();
  // The others by start: the run takes each that begins before its reach, which only grows, so
  // the first that does not ends it. A queue's schedules come sorted; the order is only checked.
  std::vector<size_t> order(schedules.size() - 1);
  std::iota(order.begin(), order.end(), size_t{1});
  const auto startOf = [&schedules](size_t index) { return schedules[index].startTime.GetNanoSeconds(); };
  if (!std::is_sorted(order.begin(), order.end(), [&](size_t a, size_t b) { return startOf(a) < startOf(b); })) {
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return startOf(a) < startOf(b); });
  }
  long long reach = schedules.front().endTime.GetNanoSeconds();
  for (const size_t index : order) {
    if (startOf(index) >= reach) break;
    reach = std::max(reach, schedules[index].endTime.GetNanoSeconds());
  }
  return ZqTimestamp(reach);
}

}  // namespace ScheduledRecordingUtils
