#pragma once

#include <core/storage/recording/RecordingTrigger.h>
#include <core/storage/recording/RecordingTriggerManager.h>
#include <core/stream/block/StreamGroupSource.h>
#include <zqf/thread/TimedExecutor.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The scheduled trigger of one source: given one time window at a time, it switches its trigger
// ("scheduled" until a window is set, then the window's name) on when the window begins and off
// when it ends. A one-shot timer approaches each wall-clock target in waits of at most 60 s; the
// switch happens on the first wait armed less than 60 s before the target, and flips the state.
// Each switch off calls onStopped, which may set the next window before the call returns.
//
// Threads: takes no lock. The owner runs its calls and the timer's expiries on one thread (the
// thread of the timer's event loop). Must not move after construction. Destruction cancels the
// wait and, while recording, turns the trigger off (without calling onStopped).
class ScheduledRecordingTrigger {
 public:
  ScheduledRecordingTrigger(const StreamGroupSourceIdentifier& source, RecordingTriggerManager& triggers,
                            std::unique_ptr<TimedExecutor> timer, std::function<void()> onStopped);
  ScheduledRecordingTrigger(const ScheduledRecordingTrigger&) = delete;
  ScheduledRecordingTrigger& operator=(const ScheduledRecordingTrigger&) = delete;

  // The same start and end as stored change nothing (the name is kept for the log only).
  void SetSchedule(const ZqTimestamp& start, const ZqTimestamp& end, std::string name);
  void SetRecordingState(bool recording);
  void StartTimer(const ZqTimestamp& at);
  // Ends the window: off (calling onStopped) when recording, no wait, and any next window applies.
  void StopTimer();

  bool IsRecording() const { return mRecording; }

 private:
  bool mRecording = false;
  ZqTimestamp mStart;
  ZqTimestamp mEnd;
  StreamGroupSourceIdentifier mSource;
  RecordingTrigger mTrigger;
  std::string mName;
  std::function<void()> mOnStopped;
  std::unique_ptr<TimedExecutor> mTimer;
  // The number of the wait armed last. An expiry of an earlier wait (already queued when it was
  // cancelled) or one that comes after destruction finds another number, or none, and does nothing.
  std::shared_ptr<uint64_t> mArmed = std::make_shared<uint64_t>(0);
};
