#pragma once

#include <core/recordingschedule/RecordingSchedule.h>
#include <core/stream/block/StreamGroupSource.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <chrono>
#include <string>
#include <vector>

// The time rules of scheduled recording. Days are UTC days of exactly 86 400 s; no time zone or
// daylight-saving rule applies. The rules that compare with the present read ZqTimestamp::Now
// when called. No state.
namespace ScheduledRecordingUtils {

// What a scheduled trigger knows when it arms its timer.
struct RecordingState {
  ZqTimestamp nextChangeTime;  // when the recording starts or stops next
  bool isRecording = false;    // the next change stops it
};

// Wall-clock targets are approached in waits of at most 60 s, so that a change of the wall clock
// is noticed at the next wait: 60 s when the change lies 60 s or more ahead, otherwise the time
// until it (zero or negative once it has passed). Logs the wait.
ZqTimeInterval GetTimeToNextTimerWakeup(const RecordingState& state, const StreamGroupSourceIdentifier& source,
                                        const std::string& name);
// True when the change lies less than 60 s ahead (also when it has passed).
bool IsLessThan60SecUntilChangingRecordingState(const ZqTimestamp& changeTime);

// The weekday of the UTC day of the moment (day 0, 1970-01-01, is a Thursday).
ScheduledRecording::Weekday GetToday(std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds> now);
// Days from today to the next day whose weekday is in the set: 0 when today is in it and now is
// before the end time (today's occurrence has not ended) and for an empty set; else 1 to 7.
int GetNumberOfDaysUntilNextSchedule(ScheduledRecording::Weekday today, RecordingScheduleWeekdays weekdays,
                                     const ZqTimestamp& endTime);
// A one-off schedule whose end lies strictly before now.
bool IsScheduleNonRecurringAndExpired(const QueuedRecordingSchedule& schedule);
// The latest end of the run of schedules that overlap the first one (schedules sorted by start);
// a schedule that begins exactly at the run's reach does not join. The epoch for an empty list.
ZqTimestamp GetLastEndTimeOfOverlappingSchedules(const std::vector<QueuedRecordingSchedule>& schedules);

}  // namespace ScheduledRecordingUtils
