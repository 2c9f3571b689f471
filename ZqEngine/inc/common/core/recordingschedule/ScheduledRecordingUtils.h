#pragma once

#include <core/stream/block/StreamGroupSource.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <string>

// The timer rule of scheduled recording: targets are wall-clock times, approached in waits of at
// most 60 seconds so that a change of the wall clock is noticed at the next wait.
namespace ScheduledRecordingUtils {

struct RecordingState {
  ZqTimestamp target;
  bool recording = false;
};

// 60 s when the target lies 60 s or more ahead of now; otherwise the time until the target (zero
// or negative once it has passed). Logs the wait.
ZqTimeInterval GetTimeToNextTimerWakeup(const RecordingState& state, const StreamGroupSourceIdentifier& source,
                                        const std::string& name);
// True when the target is less than 60 s ahead of now (also when it has passed).
bool IsLessThan60SecUntilChangingRecordingState(const ZqTimestamp& target);

}  // namespace ScheduledRecordingUtils
