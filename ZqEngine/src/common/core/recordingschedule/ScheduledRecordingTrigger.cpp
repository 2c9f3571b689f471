#include <core/recordingschedule/ScheduledRecordingTrigger.h>

#include <core/recordingschedule/ScheduledRecordingUtils.h>
#include <zqf/log/ZqLog.h>

#include <chrono>
#include <utility>

namespace {

std::string TimeText(const ZqTimestamp& time) { return time.ToIso8601(9); }

}  // namespace

ScheduledRecordingTrigger::ScheduledRecordingTrigger(const StreamGroupSourceIdentifier& source,
                                                     RecordingTriggerManager& triggers,
                                                     std::unique_ptr<TimedExecutor> timer,
                                                     std::function<void()> onStopped)
    : mSource(source),
      mTrigger(TriggerType::Scheduled, TriggerIdentifier("scheduled")),
      mOnStopped(std::move(onStopped)),
      mTimer(std::move(timer)) {
  triggers.AddRecordingTrigger(source, mTrigger.GetTriggerObserver());
}

void ScheduledRecordingTrigger::SetSchedule(const ZqTimestamp& start, const ZqTimestamp& end, std::string name) {
  mName = std::move(name);
  ZqPrintMessage("Scheduled Recordings: Setting schedule %s - %s for trigger '%s' with source '%s'",
                 TimeText(start).c_str(), TimeText(end).c_str(), mName.c_str(), mSource.c_str());
  if (start.GetNanoSeconds() == mStart.GetNanoSeconds() && end.GetNanoSeconds() == mEnd.GetNanoSeconds()) return;
  mStart = start;
  mEnd = end;
  const long long now = ZqTimestamp::Now().GetNanoSeconds();
  if (start.GetNanoSeconds() <= now && now < end.GetNanoSeconds()) {
    if (!mRecording) SetRecordingState(true);
  } else if (now < start.GetNanoSeconds()) {
    if (mRecording) SetRecordingState(false);
    StartTimer(start);
  }
  // Reports made above still show the previous identifier.
  mTrigger.SetIdentifier(TriggerIdentifier(mName));
}

void ScheduledRecordingTrigger::SetRecordingState(bool recording) {
  ZqPrintMessage("Scheduled Recordings: Setting recording state %s with source %s", recording ? "true" : "false",
                 mSource.c_str());
  mRecording = recording;
  mTrigger.ToggleRecording(recording);
  if (recording) {
    StartTimer(mEnd);
  } else {
    mOnStopped();
  }
}

void ScheduledRecordingTrigger::StartTimer(const ZqTimestamp& at) {
  ZqPrintMessage("Scheduled Recordings: Starting timer at %s for trigger '%s' with source '%s'", TimeText(at).c_str(),
                 mName.c_str(), mSource.c_str());
  (void)mTimer->Cancel();
  const ZqTimeInterval wait = ScheduledRecordingUtils::GetTimeToNextTimerWakeup({at, mRecording}, mSource, mName);
  const bool last = ScheduledRecordingUtils::IsLessThan60SecUntilChangingRecordingState(at);
  const uint64_t number = ++*mArmed;
  std::weak_ptr<uint64_t> armed = mArmed;
  mTimer->StartTimer(
      std::chrono::nanoseconds(wait.GetNanoSeconds()),
      [this, armed, number, at, last] {
        const std::shared_ptr<uint64_t> current = armed.lock();
        if (!current || *current != number) return;
        if (last) {
          SetRecordingState(!mRecording);
        } else {
          StartTimer(at);
        }
      },
      [] {});
}

void ScheduledRecordingTrigger::StopTimer() {
  ZqPrintMessage("Scheduled Recordings: Stopping timer for trigger '%s' with source '%s'", mName.c_str(),
                 mSource.c_str());
  if (mRecording) SetRecordingState(false);
  (void)mTimer->Cancel();
  ++*mArmed;
  mStart = ZqTimestamp::DistantFuture();
  mEnd = ZqTimestamp::DistantFuture();
}
