#pragma once

#include <core/recordingschedule/RecordingSchedule.h>
#include <core/recordingschedule/ScheduledRecordingTrigger.h>
#include <core/storage/recording/RecordingTriggerManager.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace boost::asio {
class io_context;
}

// The schedules of one source waiting to run, ordered by their next start (among equal starts the
// newest first), and the source's scheduled trigger: armed with the earliest start and the end of
// the run of schedules that overlap it, named by the earliest's identifier. When the trigger
// switches off, the schedules that ended leave: recurring ones come back with their next
// occurrence, the identifiers of one-off ones go to the expiry callback.
//
// A recurring schedule's next occurrence: its stored start and end moved by the same whole number
// of UTC days, keeping time of day and duration, to the first UTC day from today on whose weekday
// is in its set and whose occurrence has not ended (today while now is before today's end, less
// one second); times in the future are brought to that same day.
//
// Threads: no locks; everything, the trigger's timer included, runs on one thread. Never copied
// or moved: the trigger calls back by address.
class RecordingScheduleQueue {
 public:
  RecordingScheduleQueue(const std::shared_ptr<RecordingTriggerManager>& triggerManager,
                         std::unique_ptr<TimedExecutor> timer, const StreamGroupSourceIdentifier& source,
                         std::function<void(std::vector<RecordingScheduleIdentifier>)> onSchedulesExpired);
  RecordingScheduleQueue(const RecordingScheduleQueue&) = delete;
  RecordingScheduleQueue& operator=(const RecordingScheduleQueue&) = delete;

  // An identifier already held changes nothing.
  void AddSchedule(const QueuedRecordingSchedule& schedule);
  // An unknown identifier changes nothing.
  void RemoveSchedule(const RecordingScheduleIdentifier& identifier);
  void UpdateTrigger();
  // Called by the trigger once it switched its recording off.
  void HandleScheduleDone();

  const std::vector<QueuedRecordingSchedule>& GetSchedules() const { return schedules; }

 private:
  std::vector<QueuedRecordingSchedule> schedules;
  ScheduledRecordingTrigger trigger;
  std::function<void(std::vector<RecordingScheduleIdentifier>)> onSchedulesExpired;
};

// One schedule queue per source, each with a timer on the given I/O context (run by one thread,
// which must make every call here).
class RecordingScheduleQueueManager {
 public:
  using ExpiredCallback =
      std::function<void(const StreamGroupSourceIdentifier&, std::vector<RecordingScheduleIdentifier>)>;

  // A null trigger manager throws std::invalid_argument "RecordingTriggerManager is nullptr".
  RecordingScheduleQueueManager(std::shared_ptr<RecordingTriggerManager> triggerManager,
                                boost::asio::io_context& ioContext, ExpiredCallback onSchedulesExpired);
  RecordingScheduleQueueManager(const RecordingScheduleQueueManager&) = delete;
  RecordingScheduleQueueManager& operator=(const RecordingScheduleQueueManager&) = delete;

  void AddScheduleForSource(const StreamGroupSourceIdentifier& source, const QueuedRecordingSchedule& schedule);
  // Nothing without a queue; an emptied queue stays.
  void RemoveScheduleForSource(const StreamGroupSourceIdentifier& source,
                               const RecordingScheduleIdentifier& identifier);
  // Drops the queue of every source not in the list.
  void RemoveExpiredSources(const std::vector<StreamGroupSourceIdentifier>& sources);
  // A source that has become live: a window of its queue that began while it was not asks for
  // its recording again (a recording that runs goes on).
  void SourceBecameLive(const StreamGroupSourceIdentifier& source);

  // The source's queue, null without one.
  const RecordingScheduleQueue* GetQueue(const StreamGroupSourceIdentifier& source) const;

 private:
  std::shared_ptr<RecordingTriggerManager> triggerManager;
  std::unordered_map<StreamGroupSourceIdentifier, RecordingScheduleQueue> queues;
  boost::asio::io_context& ioContext;
  ExpiredCallback onSchedulesExpired;
};
