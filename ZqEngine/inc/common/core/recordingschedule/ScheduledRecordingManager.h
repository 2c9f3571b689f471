#pragma once

#include <core/recordingschedule/RecordingSchedule.h>
#include <core/recordingschedule/RecordingScheduleQueue.h>
#include <core/storage/recording/RecordingTriggerManager.h>
#include <core/stream/block/StreamGroupSource.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class SourceQueryResult;
namespace boost::asio {
class io_context;
}

// Writes and deletes single schedules of sources, held in memory until StoreChanges stores them,
// one write per store key; in between every read gives the schedules as changed. Changes and
// StoreChanges come from one thread; reads from any.
class RecordingScheduleStoringManager {
 public:
  // The schedules as changed, else as stored.
  RecordingScheduleMap GetAllSchedulesForSource(const StreamGroupSourceIdentifier& source,
                                                const std::string& key) const;
  // Inserts the schedule or replaces the one of its identifier. An empty source identifier is
  // refused at once, with the store's refusal.
  void WriteScheduleForSource(const RecordingScheduleForSource& schedule, const std::string& key);
  // Nothing changes when the identifier is absent.
  void RemoveScheduleForSource(const StreamGroupSourceIdentifier& source, const RecordingScheduleIdentifier& identifier,
                               const std::string& key);
  // Stores the changed sources of each key in one write and forgets the changes, also those of a
  // write that fails (its error passes on).
  void StoreChanges();

 private:
  RecordingScheduleMap& Changed(const StreamGroupSourceIdentifier& source, const std::string& key);

  mutable std::mutex mMutex;
  // Store key -> source -> its schedules as changed.
  std::map<std::string, std::map<StreamGroupSourceIdentifier, RecordingScheduleMap>> mChanges;
};

// The recording schedules of all sources at run time: stored per source under
// "RecordingSchedulesConfig", the enabled ones of the live sources queued (one schedule queue with
// its scheduled trigger per source). One-off schedules that ran out are stored disabled; the
// subscribers of a source hear of every change with the source's schedules as stored.
//
// Storing: the changes that wait on the worker are stored by one write, made by the last of them
// (or by an expiry, or a listing that disables ended schedules, when no change waits), so that a
// listing or connection posted after changes, and the destruction, come after their write.
//
// Threads: every posted operation copies its arguments into a job for the manager's one worker
// thread (which also runs the queues' timers) and returns at once; jobs run one at a time, in
// order. A job that throws is logged ("%s got error running io context thread: %s") and the
// worker goes on; a listing or connection job that throws fails its future with the exception.
// GetSchedulesForSource and IsScheduleEnabled read on the caller's thread the schedules as the
// worker changed them, stored or about to be. Slots run on the worker and must not wait for a
// future of this manager.
class ScheduledRecordingManager {
 public:
  static constexpr const char* kStoreKey = "RecordingSchedulesConfig";
  using SchedulesChangedSlot = ZqSlot<void(RecordingScheduleMap)>;

  // A null trigger manager throws std::invalid_argument "RecordingTriggerManager is nullptr".
  // Follows the live sources of the query result (none without one).
  ScheduledRecordingManager(std::shared_ptr<RecordingTriggerManager> triggerManager,
                            std::shared_ptr<SourceQueryResult> sources);
  // Stops the worker: a job in progress finishes, queued jobs never run (their futures report a
  // broken promise); the changes made are stored.
  ~ScheduledRecordingManager();
  ScheduledRecordingManager(const ScheduledRecordingManager&) = delete;
  ScheduledRecordingManager& operator=(const ScheduledRecordingManager&) = delete;

  // Stores the schedule (a one-off one that has ended moved once by a day) and, when enabled,
  // queues it.
  void AddRecordingSchedule(const RecordingScheduleForSource& schedule);
  void RemoveRecordingSchedule(const StreamGroupSourceIdentifier& source,
                               const RecordingScheduleIdentifier& identifier);
  void SetRecordingScheduleEnabled(const StreamGroupSourceIdentifier& source,
                                   const RecordingScheduleIdentifier& identifier, bool enabled);
  // The stored schedules after the one-off ones that ran out were stored disabled.
  std::future<RecordingScheduleMap> GetRecordingSchedulesForSource(const StreamGroupSourceIdentifier& source);
  std::future<ZqConnection> ConnectToSchedulesForSourceChanged(const StreamGroupSourceIdentifier& source,
                                                               const SchedulesChangedSlot& slot);
  // The sources live now: their enabled schedules are queued, the queues of all others dropped.
  // The queue of a source that was not live at the last update (one that an add or enable made
  // meanwhile) is made anew, so that a window already begun records from now on.
  void UpdateSchedulesForSources(const std::vector<StreamGroupSourceIdentifier>& sources);

  RecordingScheduleMap GetSchedulesForSource(const StreamGroupSourceIdentifier& source) const;
  bool IsScheduleEnabled(const StreamGroupSourceIdentifier& source,
                         const RecordingScheduleIdentifier& identifier) const;

  // The schedules the source's queue holds now, by a job (tests); empty without a queue.
  std::future<std::vector<QueuedRecordingSchedule>> GetQueuedSchedules(const StreamGroupSourceIdentifier& source);

 private:
  template <typename Job>
  void Post(Job job);
  // Posts a job that changes schedules; the last change queued stores them all.
  template <typename Job>
  void PostChange(Job job);
  // On the worker: stores the changes unless a change job waits, which will.
  void StoreUnlessChangesWait();
  void UpdateScheduleEnabled(const StreamGroupSourceIdentifier& source, const RecordingScheduleIdentifier& identifier,
                             bool enabled);
  void AddScheduleToQueueManager(const RecordingScheduleForSource& schedule);
  void OnSchedulesForSourceChanged(const StreamGroupSourceIdentifier& source);
  void HandleSchedulesForSourceExpired(const StreamGroupSourceIdentifier& source,
                                       const std::vector<RecordingScheduleIdentifier>& identifiers);
  void ListenForSourcesWithSchedules(std::shared_ptr<SourceQueryResult> sources);
  void RunIoContext();

  // Made with the concurrency hint 1; run by ioThread alone.
  std::unique_ptr<boost::asio::io_context> ioContext;
  RecordingScheduleQueueManager queueManager;
  std::unordered_map<StreamGroupSourceIdentifier, ZqSignal<void(RecordingScheduleMap)>> schedulesChangedSignals;
  RecordingScheduleStoringManager storing;
  // Change jobs posted and not begun.
  std::atomic<int> waitingChanges{0};
  // The sources of the last update; on the worker only.
  std::vector<StreamGroupSourceIdentifier> liveSources;
  std::thread ioThread;
  // The list-updated slot runs only while the manager is alive.
  struct ListenerGuard {
    std::shared_mutex mutex;
    bool alive = true;
  };
  std::shared_ptr<ListenerGuard> listenerGuard = std::make_shared<ListenerGuard>();
  // Held for the manager's life; dropped before the worker ends.
  ZqScopedConnection listUpdated;
};
