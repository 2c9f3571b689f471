#pragma once

#include <core/recordingschedule/ScheduledRecordingTrigger.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// One time window in which a source records. A daily one comes back a day later once it ends.
struct RecordingSchedule {
  std::string identifier;
  std::string name;
  ZqTimestamp start;
  ZqTimestamp end;
  bool repeatsDaily = false;
};

// The schedules of one source, ordered by start, and the source's scheduled trigger, which is
// given the first window (stretched to the latest end of the schedules that overlap it). Runs on
// the thread of its trigger's timer, like the trigger.
class RecordingScheduleQueue {
 public:
  // onDone gets the identifiers of the schedules that ended and were dropped.
  RecordingScheduleQueue(const StreamGroupSourceIdentifier& source, RecordingTriggerManager& triggers,
                         std::unique_ptr<TimedExecutor> timer,
                         std::function<void(const std::vector<std::string>&)> onDone);
  RecordingScheduleQueue(const RecordingScheduleQueue&) = delete;
  RecordingScheduleQueue& operator=(const RecordingScheduleQueue&) = delete;

  void AddSchedule(RecordingSchedule schedule);
  // False when no schedule has the identifier.
  bool RemoveSchedule(const std::string& identifier);
  std::vector<RecordingSchedule> GetSchedules() const { return mSchedules; }
  bool IsEmpty() const { return mSchedules.empty(); }

  void UpdateTrigger();
  // The trigger switched off: drops the schedules that ended, then updates the trigger.
  void HandleScheduleDone();

 private:
  std::vector<RecordingSchedule> mSchedules;
  std::function<void(const std::vector<std::string>&)> mOnDone;
  ScheduledRecordingTrigger mTrigger;
};
