#include <core/recordingschedule/ScheduledRecordingUtils.h>

#include <zqf/log/ZqLog.h>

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
  if (NanosecondsUntil(state.target) >= kCapNanoseconds) {
    ZqPrintMessage("Scheduled Recordings: Capping trigger time for trigger '%s' with source '%s' at: %f s",
                   name.c_str(), source.c_str(), 60.0);
    return ZqTimeInterval(kCapNanoseconds);
  }
  const ZqTimeInterval wait(NanosecondsUntil(state.target));
  ZqPrintMessage("Scheduled Recordings: Timeout until %s recording for trigger '%s' with source '%s': %f s",
                 state.recording ? "stopping" : "starting", name.c_str(), source.c_str(), wait.GetSeconds());
  return wait;
}

bool IsLessThan60SecUntilChangingRecordingState(const ZqTimestamp& target) {
  return NanosecondsUntil(target) < kCapNanoseconds;
}

}  // namespace ScheduledRecordingUtils
