#pragma once

#include <core/recordingschedule/RecordingScheduleQueue.h>
#include <core/storage/recording/RecordingTriggerManager.h>
#include <core/stream/block/StreamGroupSource.h>
#include <zqf/signal/ZqSignal.h>

#include <memory>
#include <string>
#include <vector>

class SourceQueryResult;

// The recording schedules of the sources: one schedule queue, with its scheduled trigger
// registered with the trigger manager, per source that has schedules. Its own event-loop thread
// "ScheduledRecordings" runs the queues, their timers and the trigger reports; every operation
// is handed to that thread and waited for.
class ScheduledRecordingManager {
 public:
  using SchedulesDoneSlot = ZqSlot<void(const StreamGroupSourceIdentifier&, const std::vector<std::string>&)>;

  ScheduledRecordingManager(std::shared_ptr<RecordingTriggerManager> triggers,
                            std::shared_ptr<SourceQueryResult> sources);
  // Drops the queues on the loop (a recording trigger reports off once more), then ends the thread.
  ~ScheduledRecordingManager();
  ScheduledRecordingManager(const ScheduledRecordingManager&) = delete;
  ScheduledRecordingManager& operator=(const ScheduledRecordingManager&) = delete;

  void AddSchedule(const StreamGroupSourceIdentifier& source, RecordingSchedule schedule);
  // False when the source has no schedule with the identifier.
  bool RemoveSchedule(const StreamGroupSourceIdentifier& source, const std::string& identifier);
  std::vector<RecordingSchedule> GetSchedules(const StreamGroupSourceIdentifier& source) const;
  // Fired on the loop with the identifiers of the schedules that ended and were dropped.
  ZqConnection ConnectToSchedulesDone(const SchedulesDoneSlot& slot);

 private:
  struct Loop;

  std::shared_ptr<RecordingTriggerManager> mTriggers;
  std::shared_ptr<SourceQueryResult> mSources;
  ZqSignal<void(const StreamGroupSourceIdentifier&, const std::vector<std::string>&)> mSchedulesDone;
  std::unique_ptr<Loop> mLoop;
};
