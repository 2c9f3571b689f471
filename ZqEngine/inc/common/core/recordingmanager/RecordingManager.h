#pragma once

#include <core/recordingmanager/ManualRecordingManager.h>
#include <core/recordingschedule/RecordingSlicingManager.h>
#include <core/recordingschedule/ScheduledRecordingManager.h>
#include <core/storage/location/StorageLocationManagerInterface.h>
#include <core/storage/recording/Recording.h>
#include <core/storage/recording/RecordingManagerTasks.h>
#include <core/storage/recording/RecordingTriggerManager.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>
#include <zqf/time/ZqTimestamp.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class RecordingManagerTaskExecutor;
class SourceQueryResult;
class SystemEventHandler;
class UserErrorHandler;

// The storage state of the whole system.
struct StorageStatus {
  enum class DiskStatus : int32_t { None = 0, Invalid = 1, Disconnected = 2, NoValidDisk = 3, Full = 4 };

  int64_t bytesFree = -1;       // on the partitions of the internal recording directory
  int64_t bytesTotal = 1;       // the same partitions' capacity
  int64_t averageDataRate = 0;  // bytes per second, the last persisted one
  int64_t nominalDataRate = 0;  // bytes per second, 7,000,000 per source (at least one)
  DiskStatus diskStatus = DiskStatus::None;

  bool operator==(const StorageStatus&) const = default;
};

// How the rest of the system reaches the recording of live sources.
class RecordingManagerInterface {
 public:
  using SourceStateSlot = ZqSlot<void(const RecordingSourceState&, const std::vector<RecordingSourceState>&)>;
  using RecordingsClosedSlot = ZqSlot<void(const StreamGroupSourceIdentifier&, const std::vector<std::string>&)>;

  virtual ~RecordingManagerInterface() = default;
  virtual std::shared_ptr<ManualRecordingManagerInterface> GetManualRecordingManager() const = 0;
  virtual std::shared_ptr<RecordingTriggerManager> GetRecordingTriggerManager() const = 0;
  virtual std::vector<RecordingSourceState> GetRecordingSourceStates() const = 0;
  virtual bool IsAnySourceInRecordingState(const StorageRecordingStatus& status) const = 0;
  virtual void SetRecordingPreBufferLength(const StreamGroupSourceIdentifier& source, ZqTimeInterval length) = 0;
  virtual ZqConnection ConnectToRecordingSourceStateChanged(const SourceStateSlot& slot) = 0;
  virtual ZqConnection ConnectToRecordingsClosed(const RecordingsClosedSlot& slot) = 0;
  virtual ZqConnection ConnectToStorageStatusChanged(const ZqSlot<void(const StorageStatus&)>& slot) = 0;
  virtual StorageStatus GetStorageStatus() const = 0;
};

// Records the live sources: a source records while one of its triggers is on. It owns the
// recording task executor (every recording operation runs on its serial queue), the trigger
// manager and the manual recording manager, picks the partition of highest priority for each
// start, and logs system events, reports user errors and fires recording events.
//
// Life: construct, Start once with the live sources, Stop (also from the destructor); the
// operations that reach the recording tasks are not called after Stop. Threads: any; trigger
// reports are serialised by one lock and find the manager stopped after Stop. Operations that
// wait block only their caller; called from inside a recording task they run at once.
//
// Holds: while every active trigger of a source holds (RecordingTrigger::HoldRecording), its
// recording ends by the source's own block times, with each stream's first block at the hold's
// end, and stops then on the Internal pool; a trigger going off before that leaves the end to the
// blocks, and the hold's trigger starts no new recording once its hold has ended one.
//
// Storage monitoring: every writer's write-status report is handled on the Internal pool (the
// task holds the manager weakly and does nothing once it is gone or stopped): logged, the storage
// status recomputed, the data rate kept, and the recordings force-stopped above the memory limit
// or below the force-stop floor, or moved when the free space falls below the recording minimum.
class RecordingManager : public RecordingManagerInterface, public std::enable_shared_from_this<RecordingManager> {
 public:
  // Why recording was stopped, restarted or moved.
  enum class RecordingEvent : int32_t {
    TooHighMemoryUse = 0,
    OutOfDiskSpace = 1,
    UnknownError = 2,
    SwappedToNewDisk = 3,
    DiskUnplugged = 4,
  };
  // Results of the encryption operations.
  enum EncryptionResult : int32_t { kSuccess = 0, kRecordingRunning = 1, kTimeout = 2, kInvalidPassword = 3 };

  // userErrorHandler may be null (user errors are then dropped). physicalMemory in bytes bounds
  // the blocks held in memory.
  RecordingManager(std::shared_ptr<StorageLocationManagerInterface> locations, UserErrorHandler* userErrorHandler,
                   SystemEventHandler& systemEvents, Recording::Options options, uint64_t physicalMemory);
  ~RecordingManager() override;
  RecordingManager(const RecordingManager&) = delete;
  RecordingManager& operator=(const RecordingManager&) = delete;

  // A quarter of the memory up to 2,000,000,000 bytes, an eighth above.
  static uint64_t MemoryLimitForMemory(uint64_t physicalMemory);
  uint64_t GetMemoryLimit() const { return mMemoryLimit; }
  // Three quarters of the recording minimum of free space.
  uint64_t GetForceStopFloor() const { return mForceStopFloor; }

  // Follows the list, makes the trigger and manual recording managers and arms the sources.
  void Start(std::shared_ptr<SourceQueryResult> sources);
  // Stops every recording (writing out what is queued) and releases everything; once.
  void Stop();

  // Both do nothing once Stop has begun.
  void SourceListUpdated();
  // Re-arms the sources on the best partition; recordings whose files vanished restart elsewhere
  // or stop.
  void UpdatePaths();
  std::vector<StreamGroupSourceIdentifier> UpdateSourcesAndGetNewlyConnected(
      const std::vector<StreamGroupSourceIdentifier>& identifiers);
  void StartRecordingTriggerManager();
  void StartRecordingSlicingManager();

  std::shared_ptr<ManualRecordingManagerInterface> GetManualRecordingManager() const override;
  std::shared_ptr<RecordingTriggerManager> GetRecordingTriggerManager() const override;
  std::shared_ptr<ScheduledRecordingManager> GetScheduledRecordingManager() const;
  // A holder that keeps it past Stop gets no more slicing: Stop stops it.
  std::shared_ptr<RecordingSlicingManager> GetRecordingSlicingManager() const;
  // Empty without live sources.
  std::vector<std::shared_ptr<StreamGroupSource>> GetStreamGroupSources() const;
  // Empty without live sources; the live list's error for an unknown identifier passes on.
  std::shared_ptr<StreamGroupSource> GetStreamGroupSourceWithSourceId(const StreamGroupSourceIdentifier& id) const;
  bool IsAnySourceInRecordingState(const StorageRecordingStatus& status) const override;
  ZqConnection ConnectToRecordingSourceStateChanged(const SourceStateSlot& slot) override;
  ZqConnection ConnectToRecordingsClosed(const RecordingsClosedSlot& slot) override;
  ZqConnection ConnectToRecordingEvents(const ZqSlot<void(RecordingEvent)>& slot);

  // The source (every source for the empty identifier) starts on the best partition, without
  // waiting. No partition: event OutOfDiskSpace, then a throw or a user error.
  void StartRecording(const StreamGroupSourceIdentifier& source, bool throwIfNoPartition, bool includePreBuffer);
  // Waits; the closed file's path, empty when none.
  std::string StopRecording(const StreamGroupSourceIdentifier& source, Recording::DiscardFifo discard);
  std::vector<std::string> StopRecordingAllSources(Recording::DiscardFifo discard);
  std::vector<std::string> StopAllRecordings(Recording::DiscardFifo discard);
  // Restarts the recordings on the best partition, or stops them dropping their queues; then the event.
  void ForceStopRecordings(RecordingEvent event);
  bool IsSourceRecording(const StreamGroupSourceIdentifier& source) const;
  // Waits: the source's open recording holds at most `length` of its blocks' own time from its
  // first block, however late it is stopped. False, with nothing done, without an open recording.
  bool LimitRecordingLength(const StreamGroupSourceIdentifier& source, ZqTimeInterval length);
  // The files being written; empty once Stop began to release the tasks.
  std::vector<std::string> GetActiveRecordings() const;
  // One state per active recording; empty once Stop began to release the tasks.
  std::vector<RecordingSourceState> GetRecordingSourceStates() const override;

  std::vector<RecordingInfo> GetRecordingsLongerThanInterval(const StreamGroupSourceIdentifier& source,
                                                             const ZqTimeInterval& interval) const;
  void SliceRecordingsLongerThanInterval(const StreamGroupSourceIdentifier& source, const ZqTimeInterval& interval);
  static ZqTimeInterval GetShortestRecordingTimeLeftUntilSlicing(const std::vector<RecordingInfo>& recordings,
                                                                 const StreamGroupSourceIdentifier& source,
                                                                 const ZqTimeInterval& interval);
  // Slices when less than a second is left (no value); otherwise the time left.
  std::optional<ZqTimeInterval> SliceRecordingsOrUpdateTimer(const std::vector<RecordingInfo>& recordings,
                                                             const StreamGroupSourceIdentifier& source,
                                                             const ZqTimeInterval& interval);

  void ReportRecordingEvent(RecordingEvent event);
  // A recording's media file failed: the first three restart recording, later ones stop it.
  // A disk that is full is told the user once ("The disk is full"): where the recording is kept
  // and whether it goes on in a new file on another partition; no recording event follows.
  void HandleMediaFileException(const std::exception& exception);
  void ReportErrorWithModuleFillingRole(const std::string& title, const std::string& text) const;
  ZqSignal<void(ZqKeyValueList&)>& GetAddRecordingAttributesSignal() { return mAddRecordingAttributesSignal; }

  bool TemporarilyDisableRecording();
  void ReenableRecording();
  // EncryptionResult codes. A key-pair change that finished in time but failed throws its error.
  int32_t SetEncryptionPassword(const std::string& password);
  bool HasEncryptionEnabled() const;
  int32_t RemoveEncryptionPassword();

  // Read from the store through the task queue.
  ZqTimeInterval GetRecordingPreBufferLength(const StreamGroupSourceIdentifier& source) const;
  // At most 10 s; stores, re-arms the source and announces the length. Throws for a source the
  // live list does not hold (also before Start).
  void SetRecordingPreBufferLength(const StreamGroupSourceIdentifier& source, ZqTimeInterval length) override;
  ZqConnection ConnectToRecordingPreBufferLengthChanged(const StreamGroupSourceIdentifier& source,
                                                        const ZqSlot<void(const ZqTimeInterval&)>& slot);

  // Recomputes the storage status, stores it and fires the storage-status signal with it.
  void CalculateDiskSpace();
  // Posts the report's handling to the Internal pool and returns at once.
  void WriteStatusSignalChanged(const StreamGroupSourceIdentifier& source, WriteStatus status);
  // Keeps the source's rate; at most every 15 s persists the sum over the recording sources.
  void UpdateDataWriteRates(const StreamGroupSourceIdentifier& source, double bytesPerSecond);
  // Moves the source's recording to the best partition when that is another; event SwappedToNewDisk.
  void SwapToNewDiskIfPossible(const StreamGroupSourceIdentifier& source);
  StorageStatus GetStorageStatus() const override;
  ZqConnection ConnectToStorageStatusChanged(const ZqSlot<void(const StorageStatus&)>& slot) override;

 private:
  struct TriggerContext {
    std::mutex mutex;
    bool stopped = false;
  };

  // A slot that holds this manager while it runs, when shared pointers own it.
  ZqSlot<void()> WhileRunning(std::function<void()> handler);
  void OnTrigger(const StreamGroupSourceIdentifier& source, ShouldRecord shouldRecord);
  // StartRecording's work, queued: the future is ready once the recording writes (not valid when
  // nothing was queued).
  std::future<void> QueueStartRecording(const StreamGroupSourceIdentifier& source, bool throwIfNoPartition,
                                        bool includePreBuffer);
  // Under the trigger lock: the source's open recording ends by its own block times.
  void HoldRecording(const StreamGroupSourceIdentifier& source, ZqTimeInterval hold);
  // A held recording reached its end: stopped, and its triggers' hold spent.
  void EndHeldRecording(const StreamGroupSourceIdentifier& source);
  // "RecordingStopped"; throws for a source not in the live list.
  void LogRecordingStopped(const StreamGroupSourceIdentifier& source);
  void HandleWriteStatus(const StreamGroupSourceIdentifier& source, const WriteStatus& status);
  void OnPreBufferChanged(const StreamGroupSourceIdentifier& source);
  void ReapplyPreBufferLength(const StreamGroupSourceIdentifier& source, const char* caller);
  std::shared_ptr<SourceQueryResult> QueryResult() const;
  RecordingSources Sources() const;
  std::optional<StoragePartition> RecordingPartition() const;
  // The full disk's part of HandleMediaFileException.
  void HandleFullDisk(const std::string& message);
  std::string ArrayGroupTextOf(const std::shared_ptr<StreamGroupSource>& source) const;
  void LogEvent(const std::string& name, int severity, const std::string& message) const;

  std::shared_ptr<StorageLocationManagerInterface> mLocations;
  std::shared_ptr<RecordingTriggerManager> mTriggerManager;
  std::shared_ptr<ManualRecordingManager> mManualRecordingManager;
  std::shared_ptr<ScheduledRecordingManager> mScheduledRecordingManager;
  std::shared_ptr<RecordingSlicingManager> mSlicingManager;
  std::vector<ZqScopedConnection> mConnections;
  ZqSignal<void(ZqKeyValueList&)> mAddRecordingAttributesSignal;
  ZqSignal<void(RecordingEvent)> mRecordingEventsSignal;
  ZqSignal<void(const RecordingSourceState&, const std::vector<RecordingSourceState>&)> mSourceStateSignal;
  ZqSignal<void(const StreamGroupSourceIdentifier&, const std::vector<std::string>&)> mRecordingsClosedSignal;
  ZqSignal<void(const StorageStatus&)> mStorageStatusSignal;
  std::mutex mPreBufferMutex;
  std::unordered_map<StreamGroupSourceIdentifier, std::unique_ptr<ZqSignal<void(const ZqTimeInterval&)>>>
      mPreBufferSignals;
  mutable std::mutex mStorageStatusMutex;
  StorageStatus mStorageStatus;
  std::mutex mDataRatesMutex;
  std::map<StreamGroupSourceIdentifier, double> mDataRates;
  ZqTimestamp mLastDataRateSum;
  // Set by Stop: write-status tasks still queued do nothing.
  std::atomic<bool> mStopped{false};
  // Guards the pointer only: Stop releases it while other threads read the list.
  mutable std::mutex mQueryResultMutex;
  std::shared_ptr<SourceQueryResult> mQueryResult;
  UserErrorHandler* mUserErrorHandler;
  SystemEventHandler& mSystemEvents;
  std::atomic<int32_t> mMediaErrorCount{0};
  uint64_t mMemoryLimit;
  uint64_t mForceStopFloor;
  std::mutex mKnownSourcesMutex;
  std::vector<StreamGroupSourceIdentifier> mKnownSources;
  std::unique_ptr<RecordingManagerTaskExecutor> mExecutor;
  // The queries other threads make (the active recordings and their states) hold the executor
  // while they use it; Stop withdraws it from them and waits until the last hold ended before it
  // destroys it. A query after the withdrawal answers empty.
  class ExecutorHold;
  mutable std::mutex mExecutorHoldMutex;
  mutable std::condition_variable mExecutorHoldsEnded;
  mutable int mExecutorHolds = 0;
  bool mExecutorWithdrawn = false;
  std::shared_ptr<TriggerContext> mTriggerContext;
  // Under the trigger lock: sources whose recording ended at its hold while the holding trigger
  // is still on; no new recording starts for that hold.
  std::set<StreamGroupSourceIdentifier> mEndedHolds;
};
