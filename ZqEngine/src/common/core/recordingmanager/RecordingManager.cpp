/*
 * Coordinates recording: triggers, slicing timers, source-list changes, partition changes and
 * write-status reports come in here, and the work goes out as tasks to one
 * RecordingManagerTaskExecutor. Start wires up the helper managers and connections, and Stop takes
 * them down in a fixed order that ends with the executor. Calls that read a result wait on the
 * task's future, while others queue the task and drop it. Trigger handling and the end of a held
 * recording share the mutex in mTriggerContext, and ExecutorHold keeps the executor alive for
 * calls that can overlap with Stop. Disk and write errors lead to a restart on a valid recording
 * partition, or to a stop when there is none.
 */
#include <core/recordingmanager/RecordingManager.h>

#include <core/array/ArrayGroup.h>
#include <core/engine/SystemEventHandler.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <core/storage/recording/RecordingManagerTaskExecutor.h>
#include <core/ui/UserErrorHandler.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqStorageManager.h>
#include <zqf/thread/ZqSharedThreadPool.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/value/ZqKeyValueList.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <system_error>
#include <utility>

namespace {

// LogEvent casts these numbers straight to SystemEventSeverity, so they have to agree with that
// enum's values.
constexpr int kSeverityMessage = 30;
constexpr int kSeverityWarning = 40;
constexpr int kSeverityError = 50;
// The comparison with this limit is strict: 10.0 seconds is accepted and 10.5 is refused.
constexpr double kMaximumPreBufferSeconds = 10.0;
constexpr auto kEncryptionWait = std::chrono::seconds(60);
constexpr int64_t kNominalRatePerSource = 7'000'000;
constexpr double kRateRecordingThreshold = 100'000.0;
// In nanoseconds: 15'000'000'000 is 15 seconds between two sums of the write rates.
constexpr long long kRateSumInterval = 15'000'000'000LL;
constexpr double kBufferWarningSpeed = 1'000'000.0;
constexpr int kBufferWarningSeconds = 15;

// Speeds are scaled by 0.000001 for the log, so 7'000'000 prints as 7.000000. The seconds in
// memory are the buffered bytes divided by the required speed, in floating point.
void PrintWriteStatus(const StreamGroupSourceIdentifier& source, const WriteStatus status) {
  ZqPrintMessage("%s: %s, freespace: %llu, in Memory: %llu (%.2f sec), averageWriteSpeed: %f,required %f",
                 "void (anonymous namespace)::PrintWriteStatus(const StreamGroupSourceIdentifier &, const WriteStatus)",
                 source.c_str(), static_cast<unsigned long long>(status.freeSpace),
                 static_cast<unsigned long long>(status.bytesInMemory),
                 static_cast<double>(status.bytesInMemory) / status.requiredWriteSpeed,
                 status.averageWriteSpeed * 0.000001, status.requiredWriteSpeed * 0.000001);
}

}  // namespace

// The shifts divide by 4 up to and including 2'000'000'000 bytes and by 8 above: 2'000'000'000
// gives a limit of 500'000'000, and 8'000'000'000 gives 1'000'000'000.
uint64_t RecordingManager::MemoryLimitForMemory(uint64_t physicalMemory) {
  return physicalMemory <= 2'000'000'000ULL ? physicalMemory >> 2 : physicalMemory >> 3;
}

// The executor is built last because its handlers capture this and it takes mMemoryLimit.
// mForceStopFloor starts at 0 and gets its value in the body, after the null check on mLocations.
RecordingManager::RecordingManager(std::shared_ptr<StorageLocationManagerInterface> locations,
                                   UserErrorHandler* userErrorHandler, SystemEventHandler& systemEvents,
                                   Recording::Options options, uint64_t physicalMemory)
    : mLocations(std::move(locations)),
      mUserErrorHandler(userErrorHandler),
      mSystemEvents(systemEvents),
      mMemoryLimit(MemoryLimitForMemory(physicalMemory)),
      mForceStopFloor(0),
      mTriggerContext(std::make_shared<TriggerContext>()) {
  if (!mLocations) throw ZqException(ZqErrorKind::InvalidInput, "RecordingManager got nullptr in ctor");
  // Three quarters of the required free space: with a minimum of 1'000'000'000 the floor is
  // 750'000'000. HandleWriteStatus tries to swap disks between the two values and forces a stop
  // below the floor.
  mForceStopFloor =
      static_cast<uint64_t>(static_cast<double>(mLocations->GetMinimumFreeSpaceRequiredForRecording()) * 0.75);

  RecordingManagerSignalHandler managerSignals;
  managerSignals.RecordingClosedSignal = [this](const StreamGroupSourceIdentifier& source,
                                                const std::vector<std::string>& paths) {
    std::vector<std::string> texts;
    texts.reserve(paths.size());
    for (const std::string& path : paths) texts.push_back(std::filesystem::path(path).native());
    mRecordingsClosedSignal(source, texts);
  };
  // The state and the list are taken by value because the handler fills in their trigger states
  // before it passes them to the subscribers.
  managerSignals.SourceStateChangedSignal = [this](RecordingSourceState state,
                                                   std::vector<RecordingSourceState> states) {
    // The changed source's state carries its triggers as every entry of the list does (none once
    // the trigger manager has let the source go).
    const std::shared_ptr<RecordingTriggerManager> triggers = mTriggerManager;
    // If the lookup throws out_of_range, the state is still sent, with the triggerStates it
    // arrived with.
    try {
      if (triggers) state.triggerStates = triggers->GetTriggerStates(state.sourceIdentifier);
    } catch (const std::out_of_range&) {
    }
    for (RecordingSourceState& entry : states) {
      entry.triggerStates =
          triggers ? triggers->GetTriggerStates(entry.sourceIdentifier) : std::vector<TriggerStateSnapshot>();
    }
    mSourceStateSignal(state, states);
  };
  // The drive is copied into a new shared object, so the storage manager does not depend on the
  // reference still being valid after this handler returns.
  managerSignals.MalfunctioningDriveSignal = [](const ZqStorageManager::StorageDrive& drive) {
    ZqGetPlatformStorageManager()->HandleMalfunctioningDrive(
        std::make_shared<const ZqStorageManager::StorageDrive>(drive));
  };
  RecordingSignalHandler recordingSignals;
  // The list is passed on by non-const reference: subscribers add their attributes to the caller's
  // own list.
  recordingSignals.AddRecordingAttributesSignal = [this](ZqKeyValueList& attributes) {
    mAddRecordingAttributesSignal(attributes);
  };
  recordingSignals.MediaFileExceptionSignal = [this](const std::exception& exception) {
    HandleMediaFileException(exception);
  };
  recordingSignals.WriteStatusChangedSignal = [this](const StreamGroupSourceIdentifier& source, WriteStatus status) {
    WriteStatusSignalChanged(source, status);
  };
  mExecutor = std::make_unique<RecordingManagerTaskExecutor>(std::move(managerSignals), mMemoryLimit, options,
                                                             std::move(recordingSignals));
}

// Stop waits on task futures and can rethrow their errors. An exception leaving a destructor would
// end the process, so it is logged here. A Stop that already completed makes this one do next to
// nothing, since the managers and the executor are null by then.
RecordingManager::~RecordingManager() {
  try {
    Stop();
  } catch (const std::exception& error) {
    ZqPrintError("%s caught error in dtor: %s", "virtual RecordingManager::~RecordingManager()", error.what());
  }
}

// The query result is stored before anything is connected or built, because the handlers and
// helper managers read it. Sources may be null: there is then no list connection and no manual
// manager, and the scheduled manager receives null. Start does not undo a Stop, as it neither
// clears mStopped nor builds an executor.
void RecordingManager::Start(std::shared_ptr<SourceQueryResult> sources) {
  {
    std::lock_guard<std::mutex> lock(mQueryResultMutex);
    mQueryResult = std::move(sources);
  }
  const std::shared_ptr<SourceQueryResult> result = QueryResult();
  if (result) {
    mConnections.emplace_back(result->ConnectToListUpdated(WhileRunning([this] { SourceListUpdated(); })));
  }
  mConnections.emplace_back(mLocations->ConnectToPartitionsChanged(WhileRunning([this] { UpdatePaths(); })));
  // The trigger manager has to exist before the manual and scheduled managers, which are
  // constructed with it.
  StartRecordingTriggerManager();
  if (!mManualRecordingManager && result) {
    mManualRecordingManager = std::make_shared<ManualRecordingManager>(mTriggerManager, result);
  }
  if (!mScheduledRecordingManager) {
    mScheduledRecordingManager = std::make_shared<ScheduledRecordingManager>(mTriggerManager, result);
  }
  StartRecordingSlicingManager();
  CalculateDiskSpace();
  // Applies the pre-buffer to sources that are already listed, without waiting for the first
  // partition change.
  UpdatePaths();
}

// A counted claim on the executor for the length of a scope. If Stop has withdrawn the executor,
// the hold comes up empty and must be tested before use; otherwise Stop waits until the count is
// back to 0, so the pointer stays valid while the hold lives. Holds can nest, because the mutex is
// taken only to change the count. A thread that has a hold must not call Stop, which would then
// wait for itself.
class RecordingManager::ExecutorHold {
 public:
  explicit ExecutorHold(const RecordingManager& manager) : mManager(manager) {
    std::lock_guard<std::mutex> lock(manager.mExecutorHoldMutex);
    if (manager.mExecutorWithdrawn || !manager.mExecutor) return;
    mExecutor = manager.mExecutor.get();
    ++manager.mExecutorHolds;
  }
  ~ExecutorHold() {
    // An empty hold was never counted, so it must not lower the count.
    if (mExecutor == nullptr) return;
    std::lock_guard<std::mutex> lock(mManager.mExecutorHoldMutex);
    // Notifying with the mutex still locked keeps Stop from going on, and the condition variable
    // from being destroyed, in the middle of the call.
    if (--mManager.mExecutorHolds == 0) mManager.mExecutorHoldsEnded.notify_all();
  }
  // A copy would lower the count a second time for one claim and let Stop release the executor too
  // early.
  ExecutorHold(const ExecutorHold&) = delete;
  ExecutorHold& operator=(const ExecutorHold&) = delete;

  explicit operator bool() const { return mExecutor != nullptr; }
  RecordingManagerTaskExecutor* operator->() const { return mExecutor; }

 private:
  const RecordingManager& mManager;
  RecordingManagerTaskExecutor* mExecutor = nullptr;
};

// The order matters: first new reports are turned away, then the recordings are closed while the
// executor still works, then the helper managers go, and the executor goes last. Each step
// tolerates members that are already null, so a second call is harmless.
void RecordingManager::Stop() {
  mStopped = true;
  {
    // Taking this mutex waits for an OnTrigger or EndHeldRecording that is under way; later ones
    // see the flag and return.
    std::lock_guard<std::mutex> lock(mTriggerContext->mutex);
    mTriggerContext->stopped = true;
  }
  // Another holder may keep the slicing manager: its timers must not reach this manager again.
  if (mSlicingManager) mSlicingManager->Stop();
  mConnections.clear();
  {
    std::lock_guard<std::mutex> lock(mQueryResultMutex);
    // From here on Sources() is empty, so the stop below hands the executor an empty source list.
    mQueryResult.reset();
  }
  // This waits for the stop to finish, so the recordings are closed before the managers below are
  // released.
  if (mExecutor) (void)StopRecordingAllSources(Recording::DiscardFifo::No);
  mSlicingManager.reset();
  mScheduledRecordingManager.reset();
  mManualRecordingManager.reset();
  {
    // The archive's thread may be asking for the active recordings right now.
    std::unique_lock<std::mutex> lock(mExecutorHoldMutex);
    // Set under the same mutex that ExecutorHold takes: no new hold can be counted after this, so
    // the count can only fall while Stop waits.
    mExecutorWithdrawn = true;
    mExecutorHoldsEnded.wait(lock, [this] { return mExecutorHolds == 0; });
  }
  // Those asking for the recordings' states read the trigger manager while they hold the executor.
  mTriggerManager.reset();
  mExecutor.reset();
}

ZqSlot<void()> RecordingManager::WhileRunning(std::function<void()> handler) {
  // The list and the partitions report on their own threads, and a report may already run when
  // Stop disconnects it or the last owner lets go: the slot keeps the manager while it runs.
  ZqSlot<void()> slot(std::move(handler));
  // A manager that no shared_ptr owns has nothing to track. Its slot is connected untracked and
  // depends on Stop to disconnect it.
  if (const std::weak_ptr<RecordingManager> self = weak_from_this(); !self.expired()) slot.track_foreign(self);
  return slot;
}

// The callback keeps its own shared_ptr to the context, because the trigger manager is also handed
// out by a getter and may outlive this object. It checks the stopped flag in the context before it
// touches this.
void RecordingManager::StartRecordingTriggerManager() {
  if (mTriggerManager) return;
  std::shared_ptr<TriggerContext> context = mTriggerContext;
  mTriggerManager = std::make_shared<RecordingTriggerManager>(
      [this, context](const StreamGroupSourceIdentifier& source, ShouldRecord shouldRecord) {
        // Held during the whole of OnTrigger, which also protects mEndedHolds. The mutex is not
        // recursive, so nothing called from OnTrigger may raise another trigger report on the same
        // thread.
        std::lock_guard<std::mutex> lock(context->mutex);
        if (context->stopped) return;
        OnTrigger(source, shouldRecord);
      });
}

// The slicing manager gets a callback that answers with the time left until the next cut, or with
// nullopt when nothing is recording or a cut was just requested.
void RecordingManager::StartRecordingSlicingManager() {
  if (mSlicingManager) return;
  mSlicingManager = std::make_shared<RecordingSlicingManager>(
      QueryResult(),
      [this](const StreamGroupSourceIdentifier& source,
             const ZqTimeInterval& interval) -> std::optional<ZqTimeInterval> {
        const std::vector<RecordingInfo> active = mExecutor->Execute(&RecordingManagerTasks::GetActiveRecordings).get();
        if (active.empty()) return std::nullopt;
        return SliceRecordingsOrUpdateTimer(active, source, interval);
      });
}

// Compares what the triggers want with what is recording and starts, holds, stops or only
// announces a change. The caller holds the context mutex. With a hold of 30 seconds, the first
// report starts the recording and holds it. Once EndHeldRecording has noted the source in
// mEndedHolds, another Yes with a hold only fires the change event. A report without a hold, which
// includes every No, clears the note, so the next Yes can start again.
void RecordingManager::OnTrigger(const StreamGroupSourceIdentifier& source, ShouldRecord shouldRecord) {
  const std::optional<ZqTimeInterval> hold =
      shouldRecord == ShouldRecord::Yes && mTriggerManager ? mTriggerManager->GetRecordingHold(source) : std::nullopt;
  // Must come before the decision below, which reads mEndedHolds to tell a hold that has already
  // run out from a new one.
  if (!hold) mEndedHolds.erase(source);
  const bool recording = IsSourceRecording(source);
  if (shouldRecord == ShouldRecord::Yes && !recording && !(hold && mEndedHolds.count(source) != 0)) {
    // Writing before the report returns: the recording begins with the first block published
    // after the trigger came on, however long the task queue takes.
    std::future<void> started = QueueStartRecording(source, true, true);
    // get() rethrows a failed start, so a recording that never began is not given a hold.
    if (started.valid()) started.get();
    if (hold) HoldRecording(source, *hold);
  } else if (shouldRecord == ShouldRecord::Yes && recording) {
    // A trigger with a hold sets the hold anew on the running recording. One without a hold
    // releases it, so that the recording again ends when the trigger goes.
    if (hold) {
      HoldRecording(source, *hold);
    } else {
      (void)mExecutor->Execute(&RecordingManagerTasks::ReleaseRecordingHold, source);
    }
    (void)mExecutor->Execute(&RecordingManagerTasks::FireRecordingChangedEvent, source);
  } else if (shouldRecord == ShouldRecord::No && recording &&
             !mExecutor->Execute(&RecordingManagerTasks::IsRecordingHeld, source).get()) {
    (void)StopRecording(source, Recording::DiscardFifo::No);
  } else {
    // A held recording ends with the block that reaches its hold, not when its trigger goes.
    (void)mExecutor->Execute(&RecordingManagerTasks::FireRecordingChangedEvent, source);
  }
}

void RecordingManager::HoldRecording(const StreamGroupSourceIdentifier& source, ZqTimeInterval hold) {
  // The end is handled on the Internal pool, never on the stream's thread (the stop detaches the
  // streams); a manager not held by a shared pointer stops when its triggers go off instead.
  const std::weak_ptr<RecordingManager> weak = weak_from_this();
  if (weak.expired()) return;
  // Captures only the weak pointer and the identifier, so the callback and the task it queues can
  // outlive the manager; the task then does nothing.
  auto reached = [weak, source] {
    ZqThreadPoolSingleton::GetInstance()
        .GetThreadPool(ZqThreadPoolType::Internal)
        .RunFunction(
            [weak, source] {
              // The locked pointer keeps the manager alive until EndHeldRecording returns.
              if (const std::shared_ptr<RecordingManager> self = weak.lock()) self->EndHeldRecording(source);
            },
            "RecordingHoldReached");
  };
  std::future<void> held = mExecutor->Execute(&RecordingManagerTasks::HoldRecording, source, hold, std::move(reached));
  // Done before the trigger's report returns: the hold counts from the newest block now.
  if (held.valid()) held.get();
}

// Runs on a pool thread under the trigger mutex, so it falls entirely before or entirely after a
// trigger report.
void RecordingManager::EndHeldRecording(const StreamGroupSourceIdentifier& source) {
  std::lock_guard<std::mutex> lock(mTriggerContext->mutex);
  if (mTriggerContext->stopped) return;
  // Noted before the stop: even if the stop throws, a further report of the same hold does not
  // start a new recording.
  mEndedHolds.insert(source);
  try {
    const std::string path =
        mExecutor->Execute(&RecordingManagerTasks::StopHeldRecordingAndRearm, source, Sources(), RecordingPartition())
            .get();
    // An empty path means there is no closed file to report, so no stop event is logged.
    if (!path.empty()) LogRecordingStopped(source);
    CalculateDiskSpace();
    // A trigger that came on without a hold meanwhile records on, in a new recording.
    if (mTriggerManager && !mTriggerManager->GetRecordingHold(source) &&
        mTriggerManager->AddSource(source).ShouldBeRecording()) {
      // The note is dropped because this recording belongs to a trigger without a hold.
      mEndedHolds.erase(source);
      // Passing false for the partition check means that a missing partition shows the user a
      // message instead of throwing.
      StartRecording(source, false, true);
    }
  } catch (const std::exception& error) {
    ZqPrintError("RecordingManager: ending the held recording of %s failed: %s", source.c_str(), error.what());
  }
}

// Throws NotFound when the source is no longer listed. Callers come here after waiting for the
// stop task, so the recording has ended by then.
void RecordingManager::LogRecordingStopped(const StreamGroupSourceIdentifier& source) {
  std::shared_ptr<StreamGroupSource> found;
  for (const auto& candidate : Sources()) {
    if (candidate && candidate->GetUniqueIdentifier() == source) {
      found = candidate;
      break;
    }
  }
  if (!found) throw ZqException(ZqErrorKind::NotFound, "RecordingManager: Source not found");
  const std::string group = ArrayGroupTextOf(found);
  LogEvent("RecordingStopped", kSeverityMessage,
           group.empty() ? "Recording stopped" : "Recording stopped on: " + group);
}

// Stops recordings of sources that left the list, then gives newly listed ones their pre-buffer.
// It runs on the thread that reports the list.
void RecordingManager::SourceListUpdated() {
  // The list is read before the executor is held: Stop never waits for the list's locks.
  const RecordingSources sources = Sources();
  // A report during Stop or after it changes nothing; Stop waits for one that holds the executor.
  const ExecutorHold executor(*this);
  // Both tests are needed: during the first part of Stop the executor can still be held although
  // mStopped is already set.
  if (!executor || mStopped) return;
  std::vector<StreamGroupSourceIdentifier> identifiers;
  for (const auto& source : sources) identifiers.push_back(source->GetUniqueIdentifier());
  (void)executor->Execute(&RecordingManagerTasks::StopRecordingExpiredSources, identifiers);
  if (identifiers.empty()) {
    std::lock_guard<std::mutex> lock(mKnownSourcesMutex);
    mKnownSources.clear();
    return;
  }
  // Sources that stayed in the list are left alone; only the new ones have their pre-buffer set
  // again.
  for (const StreamGroupSourceIdentifier& identifier : UpdateSourcesAndGetNewlyConnected(identifiers)) {
    ReapplyPreBufferLength(identifier, "void RecordingManager::SourceListUpdated()");
  }
}

// Returns what is in the new list but not in the remembered one, and then remembers the new list.
// With A and B known and B and C reported, it returns C and keeps B and C, so A counts as new if
// it comes back.
std::vector<StreamGroupSourceIdentifier> RecordingManager::UpdateSourcesAndGetNewlyConnected(
    const std::vector<StreamGroupSourceIdentifier>& identifiers) {
  std::lock_guard<std::mutex> lock(mKnownSourcesMutex);
  std::vector<StreamGroupSourceIdentifier> added;
  for (const StreamGroupSourceIdentifier& identifier : identifiers) {
    bool known = false;
    for (const StreamGroupSourceIdentifier& old : mKnownSources) known = known || old == identifier;
    if (!known) added.push_back(identifier);
  }
  // Replaced only after the comparison; doing it earlier would make every identifier look known.
  mKnownSources = identifiers;
  return added;
}

// Writing back the length just read is not idle: the setter sends it to the executor together with
// the source as listed now and the current recording partition. Errors are caught here so that one
// failing source does not end the caller's loop over the rest.
void RecordingManager::ReapplyPreBufferLength(const StreamGroupSourceIdentifier& source, const char* caller) {
  try {
    SetRecordingPreBufferLength(source, GetRecordingPreBufferLength(source));
  } catch (const std::exception& error) {
    ZqPrintError("%s caught error while setting prebuffer length: %s", caller, error.what());
  }
}

// Handles a change of partitions: refreshes the storage status, ties the pre-buffers to the
// current partition, and restarts the recordings if the file of one has disappeared.
void RecordingManager::UpdatePaths() {
  const ExecutorHold executor(*this);
  if (!executor || mStopped) return;
  CalculateDiskSpace();
  for (const auto& source : Sources()) {
    ReapplyPreBufferLength(source->GetUniqueIdentifier(), "void RecordingManager::UpdatePaths()");
  }
  const std::vector<RecordingInfo> active = mExecutor->Execute(&RecordingManagerTasks::GetActiveRecordings).get();
  bool lost = false;
  for (const RecordingInfo& info : active) {
    // The overload with an error code reports failures in the status instead of throwing. A file
    // that exists but whose attributes cannot be read has the type unknown, which does not count
    // as lost.
    std::error_code error;
    const auto status = std::filesystem::status(info.filePath, error).type();
    if (status == std::filesystem::file_type::none || status == std::filesystem::file_type::not_found) {
      // One missing file is enough, since the restart or stop below covers all sources.
      lost = true;
      break;
    }
  }
  if (!lost) return;
  LogEvent("RecordingFailed", kSeverityWarning, "Recording disk unplugged, stopping recording and trying a restart");
  const std::optional<StoragePartition> partition = RecordingPartition();
  if (partition) {
    (void)mExecutor->Execute(&RecordingManagerTasks::RestartRecording, Sources(), *partition);
  } else {
    LogEvent("RecordingFailed", kSeverityError,
             "Recording disk unplugged, no other disk to restart recording on, stopping recording");
    (void)mExecutor->Execute(&RecordingManagerTasks::StopRecordingAllSources, Recording::DiscardFifo::Yes);
  }
  // Sent whether the recordings were restarted or stopped. The task is only queued, so it may
  // still be running when subscribers hear of the event.
  ReportRecordingEvent(RecordingEvent::DiskUnplugged);
}

// This getter and the three after it return null before Start and after Stop. The manual manager
// is also null when Start got no sources. A returned pointer keeps the helper alive beyond Stop,
// so callers should not store it longer than they need it.
std::shared_ptr<ManualRecordingManagerInterface> RecordingManager::GetManualRecordingManager() const {
  return mManualRecordingManager;
}

std::shared_ptr<RecordingTriggerManager> RecordingManager::GetRecordingTriggerManager() const {
  return mTriggerManager;
}

std::shared_ptr<ScheduledRecordingManager> RecordingManager::GetScheduledRecordingManager() const {
  return mScheduledRecordingManager;
}

std::shared_ptr<RecordingSlicingManager> RecordingManager::GetRecordingSlicingManager() const {
  return mSlicingManager;
}

// Returns a copy made under the lock. Callers go on working with a result that stays alive even if
// Stop resets the member meanwhile.
std::shared_ptr<SourceQueryResult> RecordingManager::QueryResult() const {
  std::lock_guard<std::mutex> lock(mQueryResultMutex);
  return mQueryResult;
}

// No query result and a result without sources both give an empty list.
RecordingSources RecordingManager::Sources() const {
  const std::shared_ptr<SourceQueryResult> result = QueryResult();
  return result ? result->GetStreamGroupSources() : RecordingSources();
}

std::vector<std::shared_ptr<StreamGroupSource>> RecordingManager::GetStreamGroupSources() const { return Sources(); }

std::shared_ptr<StreamGroupSource> RecordingManager::GetStreamGroupSourceWithSourceId(
    const StreamGroupSourceIdentifier& id) const {
  const std::shared_ptr<SourceQueryResult> result = QueryResult();
  return result ? result->GetStreamGroupSourceWithId(id) : nullptr;
}

// Asked afresh at every use, because the answer changes as disks fill up or are unplugged. An
// empty result means that nothing can be recorded now, and the callers use it to choose between
// restarting and stopping.
std::optional<StoragePartition> RecordingManager::RecordingPartition() const {
  return mLocations->GetHighestPriorityValidPartition(StorageLocationManagerInterface::UseCase::Recording);
}

// Looks only at sources with an active recording, as those are the ones GetRecordingSourceStates
// lists.
bool RecordingManager::IsAnySourceInRecordingState(const StorageRecordingStatus& status) const {
  for (const RecordingSourceState& state : GetRecordingSourceStates()) {
    if (state.recordingState == status) return true;
  }
  return false;
}

ZqConnection RecordingManager::ConnectToRecordingSourceStateChanged(const SourceStateSlot& slot) {
  return mSourceStateSignal.connect(slot);
}

ZqConnection RecordingManager::ConnectToRecordingsClosed(const RecordingsClosedSlot& slot) {
  return mRecordingsClosedSignal.connect(slot);
}

ZqConnection RecordingManager::ConnectToRecordingEvents(const ZqSlot<void(RecordingEvent)>& slot) {
  return mRecordingEventsSignal.connect(slot);
}

std::string RecordingManager::ArrayGroupTextOf(const std::shared_ptr<StreamGroupSource>& source) const {
  if (!source) return {};
  const std::shared_ptr<const ArrayGroup> group = source->GetArrayGroup();
  return group ? group->AsPrintableText() : std::string();
}

void RecordingManager::LogEvent(const std::string& name, int severity, const std::string& message) const {
  mSystemEvents.LogSystemEvent("Storage", name, static_cast<SystemEventSeverity>(severity), message, ZqKeyValueList());
}

// The future is dropped, so a failure inside the task is not rethrown here. A missing partition
// still throws when throwIfNoPartition is set.
void RecordingManager::StartRecording(const StreamGroupSourceIdentifier& source, bool throwIfNoPartition,
                                      bool includePreBuffer) {
  (void)QueueStartRecording(source, throwIfNoPartition, includePreBuffer);
}

// Checks for a partition on the calling thread and leaves the start itself to the executor.
// Without a partition the event is always reported, then it either throws or shows a message and
// returns an empty future, which is why callers test valid() before get().
std::future<void> RecordingManager::QueueStartRecording(const StreamGroupSourceIdentifier& source,
                                                        bool throwIfNoPartition, bool includePreBuffer) {
  const std::optional<StoragePartition> partition = RecordingPartition();
  if (!partition) {
    ReportRecordingEvent(RecordingEvent::OutOfDiskSpace);
    if (throwIfNoPartition) {
      throw ZqException(ZqErrorKind::Unavailable, "No disk space available for recording");
    }
    // Tells full disks from a policy that matches no disk: if partitions are listed but none is
    // usable, the message speaks of free space.
    const bool anyListed =
        !mLocations->ListRecordingPartitions(StorageLocationManagerInterface::kRecordingQuery).empty();
    ReportErrorWithModuleFillingRole(
        "Error", anyListed ? "There is no free disk space and recording is not possible."
                           : "The policy is external disk only, and no external disk is connected.");
    return {};
  }
  const std::shared_ptr<SourceQueryResult> result = QueryResult();
  std::shared_ptr<StreamGroupSource> found;
  if (!source.empty() && result) found = result->GetStreamGroupSourceWithId(source);
  const std::string group = ArrayGroupTextOf(found);
  // Logged before the task is queued, so this event marks the request and not the first block
  // written.
  LogEvent("RecordingStarted", kSeverityMessage,
           group.empty() ? "Recording started" : "Recording started on: " + group);
  // An empty identifier, or one the list does not know, leaves found null, and the start then
  // applies to every listed source.
  const RecordingSources sources = found ? RecordingSources{found} : Sources();
  return mExecutor->Execute(&RecordingManagerTasks::StartRecording, sources, *partition,
                            includePreBuffer ? Recording::IncludePreBuffer::Yes : Recording::IncludePreBuffer::No);
}

// Waits for the stop and returns the path it gave. The storage status is recalculated afterwards,
// when the file is closed.
std::string RecordingManager::StopRecording(const StreamGroupSourceIdentifier& source, Recording::DiscardFifo discard) {
  const std::string path =
      mExecutor
          ->Execute(&RecordingManagerTasks::StopRecordingAndRearm, source, discard, Sources(), RecordingPartition())
          .get();
  if (!path.empty()) LogRecordingStopped(source);
  CalculateDiskSpace();
  return path;
}

std::vector<std::string> RecordingManager::StopRecordingAllSources(Recording::DiscardFifo discard) {
  std::vector<std::string> paths =
      mExecutor
          ->Execute(&RecordingManagerTasks::StopRecordingAllSourcesAndRearm, discard, Sources(), RecordingPartition())
          .get();
  if (!paths.empty()) LogEvent("RecordingStopped", kSeverityMessage, "Recording is stopped on all sources");
  CalculateDiskSpace();
  return paths;
}

std::vector<std::string> RecordingManager::StopAllRecordings(Recording::DiscardFifo discard) {
  return StopRecordingAllSources(discard);
}

// The recordings stop for good only when no valid partition is left. Otherwise the executor is
// asked to restart them on the partition found, and the event is reported in both cases.
void RecordingManager::ForceStopRecordings(RecordingEvent event) {
  const char* message = event == RecordingEvent::TooHighMemoryUse ? "Too high memory use, stopping recording"
                        : event == RecordingEvent::OutOfDiskSpace ? "Out of disk space, stopping recording"
                                                                  : "Stopping recording";
  LogEvent("RecordingFailed", kSeverityError, message);
  const std::optional<StoragePartition> partition = RecordingPartition();
  if (partition) {
    (void)mExecutor->Execute(&RecordingManagerTasks::RestartRecording, Sources(), *partition);
  } else {
    (void)mExecutor->Execute(&RecordingManagerTasks::StopRecordingAllSources, Recording::DiscardFifo::Yes);
  }
  ReportRecordingEvent(event);
}

// Any active recording counts, whatever its recordingState. After the executor has been withdrawn
// the answer is false.
bool RecordingManager::IsSourceRecording(const StreamGroupSourceIdentifier& source) const {
  for (const RecordingSourceState& state : GetRecordingSourceStates()) {
    if (state.sourceIdentifier == source) return true;
  }
  return false;
}

// Returns false without asking the executor once Stop has withdrawn it.
bool RecordingManager::LimitRecordingLength(const StreamGroupSourceIdentifier& source, ZqTimeInterval length) {
  const ExecutorHold executor(*this);
  if (!executor) return false;
  return executor->Execute(&RecordingManagerTasks::LimitRecordingLength, source, length).get();
}

std::vector<std::string> RecordingManager::GetActiveRecordings() const {
  const ExecutorHold executor(*this);
  if (!executor) return {};
  std::vector<std::string> paths;
  for (const RecordingInfo& info : executor->Execute(&RecordingManagerTasks::GetActiveRecordings).get()) {
    paths.push_back(info.filePath);
  }
  return paths;
}

// One task lists the active recordings and a further one per recording fetches its state, so a
// state can be slightly newer than the lengths next to it. The result is empty once the executor
// has been withdrawn.
std::vector<RecordingSourceState> RecordingManager::GetRecordingSourceStates() const {
  const ExecutorHold executor(*this);
  if (!executor) return {};
  const std::shared_ptr<RecordingTriggerManager> triggers = mTriggerManager;
  std::vector<RecordingSourceState> states;
  for (const RecordingInfo& info : executor->Execute(&RecordingManagerTasks::GetActiveRecordings).get()) {
    RecordingSourceState state;
    state.sourceIdentifier = info.sourceIdentifier;
    state.recordingState = executor->Execute(&RecordingManagerTasks::GetRecordingState, info.sourceIdentifier).get();
    state.recordedLength = info.recordedLength;
    state.segmentLength = info.segmentLength;
    if (triggers) state.triggerStates = triggers->GetTriggerStates(info.sourceIdentifier);
    states.push_back(std::move(state));
  }
  return states;
}

std::vector<RecordingInfo> RecordingManager::GetRecordingsLongerThanInterval(const StreamGroupSourceIdentifier& source,
                                                                             const ZqTimeInterval& interval) const {
  std::vector<RecordingInfo> longer;
  for (RecordingInfo& info : mExecutor->Execute(&RecordingManagerTasks::GetActiveRecordings).get()) {
    // One second of tolerance matches the threshold in SliceRecordingsOrUpdateTimer. For an
    // interval of 60 seconds, a segment of 59.2 is included (60.2 >= 60) and one of 58.9 is not
    // (59.9 < 60).
    if (info.sourceIdentifier == source &&
        info.segmentLength.GetNanoSeconds() + ZqTimeInterval::Seconds(1.0).GetNanoSeconds() >=
            interval.GetNanoSeconds()) {
      longer.push_back(std::move(info));
    }
  }
  return longer;
}

void RecordingManager::SliceRecordingsLongerThanInterval(const StreamGroupSourceIdentifier& source,
                                                         const ZqTimeInterval& interval) {
  for (const RecordingInfo& info : GetRecordingsLongerThanInterval(source, interval)) {
    // Cut where the file reached the interval, however late this comes.
    (void)mExecutor->Execute(&RecordingManagerTasks::SliceToNewFile, info.sourceIdentifier, interval);
  }
}

// Uses the first recording found for the source. With an interval of 60 seconds, a segment of 45
// leaves 15 and one of 61 leaves 0, never a negative time. Without a recording of that source the
// whole interval is returned.
ZqTimeInterval RecordingManager::GetShortestRecordingTimeLeftUntilSlicing(const std::vector<RecordingInfo>& recordings,
                                                                          const StreamGroupSourceIdentifier& source,
                                                                          const ZqTimeInterval& interval) {
  for (const RecordingInfo& info : recordings) {
    if (info.sourceIdentifier != source) continue;
    if (info.segmentLength.GetNanoSeconds() >= interval.GetNanoSeconds()) return ZqTimeInterval::Seconds(0.0);
    return ZqTimeInterval(interval.GetNanoSeconds() - info.segmentLength.GetNanoSeconds());
  }
  return interval;
}

// Either reports how long to wait or makes the cut. With an interval of 60 seconds, a segment of
// 45 returns 15. A segment of 59.5 leaves 0.5, under the one-second threshold, so the cut is
// queued and nullopt is returned.
std::optional<ZqTimeInterval> RecordingManager::SliceRecordingsOrUpdateTimer(
    const std::vector<RecordingInfo>& recordings, const StreamGroupSourceIdentifier& source,
    const ZqTimeInterval& interval) {
  const ZqTimeInterval left = GetShortestRecordingTimeLeftUntilSlicing(recordings, source, interval);
  if (left.GetNanoSeconds() >= ZqTimeInterval::Seconds(1.0).GetNanoSeconds()) return left;
  SliceRecordingsLongerThanInterval(source, interval);
  return std::nullopt;
}

void RecordingManager::ReportRecordingEvent(RecordingEvent event) { mRecordingEventsSignal(event); }

// A full disk is recognised by searching the exception's text for the system's message for ENOSPC,
// so the writers have to keep that text in what they throw. Other errors are counted, and the
// count decides between a restart and a stop.
void RecordingManager::HandleMediaFileException(const std::exception& exception) {
  const std::string message = exception.what();
  // The writers pass the system's own text of the failure on.
  if (message.find(std::generic_category().message(ENOSPC)) != std::string::npos) {
    HandleFullDisk(message);
    return;
  }
  ReportErrorWithModuleFillingRole("Encountered error during recording",
                                   "Unknown error from the recording. " + message);
  // fetch_add returns the count before this error. The first three errors see 0, 1 and 2 and try a
  // restart; the fourth sees 3 and stops. The count is shared by all sources and includes full
  // disks.
  const int32_t before = mMediaErrorCount.fetch_add(1);
  if (before > 2) {
    LogEvent("RecordingFailed", kSeverityError, "Error in mediafile, stopping recording: " + message);
    (void)mExecutor->Execute(&RecordingManagerTasks::StopRecordingAllSources, Recording::DiscardFifo::No);
  } else {
    LogEvent("RecordingFailed", kSeverityError, "Error in mediafile, stopping recording for restart: " + message);
    const std::optional<StoragePartition> partition = RecordingPartition();
    if (partition) {
      (void)mExecutor->Execute(&RecordingManagerTasks::RestartRecording, Sources(), *partition);
    } else {
      // Nowhere to go on (a full disk, the only one): a recording left open would stay
      // "Recording" while its writer writes nothing. It is closed with what it holds.
      (void)mExecutor->Execute(&RecordingManagerTasks::StopRecordingAllSources, Recording::DiscardFifo::No);
    }
  }
  ReportRecordingEvent(RecordingEvent::UnknownError);
}

// Closes the full file and goes on elsewhere if a partition is valid. The message to the user is
// put together from the same decision, so the text and the queued task have to change together.
void RecordingManager::HandleFullDisk(const std::string& message) {
  mMediaErrorCount.fetch_add(1);
  LogEvent("RecordingFailed", kSeverityError, "Out of disk space, stopping recording: " + message);
  const std::optional<StoragePartition> partition = RecordingPartition();
  // The full partition: a recording partition other than the one recording goes on on.
  std::string kept;
  if (mLocations) {
    for (const StoragePartition& listed :
         mLocations->ListRecordingPartitions(StorageLocationManagerInterface::kRecordingQuery)) {
      // Takes the first listed partition that is not the new target. If there is no target, it is
      // simply the first one listed.
      if (!partition || listed.path != partition->path) {
        kept = listed.path;
        break;
      }
    }
  }
  std::string text = "The recording stopped because the disk is full. What was recorded up to then is kept";
  // If no other partition was found, the sentence ends without naming a place.
  text += kept.empty() ? "." : " in " + kept + ".";
  if (partition) {
    text += " Recording goes on in a new file in " + partition->path + ".";
    (void)mExecutor->Execute(&RecordingManagerTasks::RestartRecording, Sources(), *partition);
  } else {
    text += " Recording does not restart: make room on the disk and start it again.";
    (void)mExecutor->Execute(&RecordingManagerTasks::StopRecordingAllSources, Recording::DiscardFifo::No);
  }
  ReportErrorWithModuleFillingRole("The disk is full", text);
}

void RecordingManager::ReportErrorWithModuleFillingRole(const std::string& title, const std::string& text) const {
  // The handler is optional; without one the message is dropped, and the callers do not learn of
  // it.
  if (mUserErrorHandler == nullptr) return;
  mUserErrorHandler->ShowMessage(nullptr, title, text, "Ok", "", "");
}

bool RecordingManager::TemporarilyDisableRecording() {
  return mExecutor->Execute(&RecordingManagerTasks::TemporarilyDisableRecording).get();
}

void RecordingManager::ReenableRecording() {
  std::future<void> done = mExecutor->Execute(&RecordingManagerTasks::ReenableRecording);
  // wait() blocks until the task is done but, unlike get(), does not rethrow an error from it.
  if (done.valid()) done.wait();
}

// Refuses an invalid password first, then a running recording, and only then queues the change. An
// error raised by the task itself is thrown to the caller instead of being returned as a code.
int32_t RecordingManager::SetEncryptionPassword(const std::string& password) {
  // A result that converts to true means the password was rejected.
  if (ZqCryptoUtils::ValidatePasswordForEncryption(password)) return kInvalidPassword;
  if (IsAnySourceInRecordingState(StorageRecordingStatus::Recording())) return kRecordingRunning;
  // Fixed before the task is queued, so the time it spends waiting behind other tasks counts
  // towards the 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + kEncryptionWait;
  std::future<void> done =
      mExecutor->Execute(&RecordingManagerTasks::SetEncryptionPassword, password, Sources(), RecordingPartition());
  if (!done.valid()) return kSuccess;
  // Giving up here does not withdraw the task: after kTimeout the password may still take effect.
  if (done.wait_until(deadline) != std::future_status::ready) return kTimeout;
  // A key pair that could not be made is an error, not a success: encryption stays as it was.
  done.get();
  return kSuccess;
}

bool RecordingManager::HasEncryptionEnabled() const {
  return mExecutor->Execute(&RecordingManagerTasks::HasEncryptionEnabled).get();
}

// The removal is queued and not awaited, so kSuccess means that it was accepted, not that it is
// finished.
int32_t RecordingManager::RemoveEncryptionPassword() {
  if (IsAnySourceInRecordingState(StorageRecordingStatus::Recording())) return kRecordingRunning;
  (void)mExecutor->Execute(&RecordingManagerTasks::RemoveEncryptionPassword, Sources(), RecordingPartition());
  return kSuccess;
}

ZqTimeInterval RecordingManager::GetRecordingPreBufferLength(const StreamGroupSourceIdentifier& source) const {
  return mExecutor->Execute(&RecordingManagerTasks::GetPreBufferLength, source).get();
}

// Refuses lengths over the limit, and any length when there are no live sources. After queuing the
// change it notifies the subscribers, even if the length is the same as before.
void RecordingManager::SetRecordingPreBufferLength(const StreamGroupSourceIdentifier& source, ZqTimeInterval length) {
  if (length.GetSeconds() > kMaximumPreBufferSeconds) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "RecordingManager::SetRecordingPreBufferLength: Pre-buffer size has a max size of 10 seconds.");
  }
  const std::shared_ptr<SourceQueryResult> result = QueryResult();
  if (!result) {
    throw ZqException(ZqErrorKind::Unavailable,
                      "RecordingManager::SetRecordingPreBufferLength: no live sources for " + source);
  }
  const std::shared_ptr<StreamGroupSource> found = result->GetStreamGroupSourceWithId(source);
  (void)mExecutor->Execute(&RecordingManagerTasks::SetPreBufferLength, length, found, RecordingPartition());
  OnPreBufferChanged(source);
}

// The signal is created at the first subscription and the source is not looked up, so a caller can
// subscribe before the source appears.
ZqConnection RecordingManager::ConnectToRecordingPreBufferLengthChanged(
    const StreamGroupSourceIdentifier& source, const ZqSlot<void(const ZqTimeInterval&)>& slot) {
  std::lock_guard<std::mutex> lock(mPreBufferMutex);
  auto& signal = mPreBufferSignals[source];
  if (!signal) signal = std::make_unique<ZqSignal<void(const ZqTimeInterval&)>>();
  return signal->connect(slot);
}

// The slots run with mPreBufferMutex locked. A slot must not set a pre-buffer length or subscribe
// again on the same thread, as both take this mutex. Without a signal for the source, the executor
// is not asked at all.
void RecordingManager::OnPreBufferChanged(const StreamGroupSourceIdentifier& source) {
  std::lock_guard<std::mutex> lock(mPreBufferMutex);
  const auto found = mPreBufferSignals.find(source);
  if (found == mPreBufferSignals.end()) return;
  (*found->second)(GetRecordingPreBufferLength(source));
}

// Works out the storage status, stores it and sends it out. The order of the cases matters. No
// partition at all is Disconnected; two in total but none in the recording query is NoValidDisk;
// some listed but none valid is Full. With a valid one, 2 of 3 listed is Invalid, while 1 of 3 or
// 2 of 2 is None.
void RecordingManager::CalculateDiskSpace() {
  const ZqDiskSpaceInfo info = DiskSpaceInfoProvider(mLocations).GetDiskSpaceInfo();
  const size_t narrow = mLocations->ListRecordingPartitions(StorageLocationManagerInterface::kRecordingQuery).size();
  const size_t wide = mLocations->ListRecordingPartitions(ZqStorageManager::Query::All).size();
  StorageStatus status;
  if (wide == 0) {
    status.diskStatus = StorageStatus::DiskStatus::Disconnected;
  } else if (narrow == 0) {
    status.diskStatus = StorageStatus::DiskStatus::NoValidDisk;
  } else if (!RecordingPartition()) {
    status.diskStatus = StorageStatus::DiskStatus::Full;
  } else if (narrow >= 2 && narrow < wide) {
    status.diskStatus = StorageStatus::DiskStatus::Invalid;
  } else {
    status.diskStatus = StorageStatus::DiskStatus::None;
  }
  const size_t sources = Sources().size();
  // No sources count as one, so the rate is never 0: none gives 7'000'000 and three give
  // 21'000'000.
  status.nominalDataRate = kNominalRatePerSource * static_cast<int64_t>(sources > 0 ? sources : 1);
  status.bytesFree = 0;
  status.bytesTotal = 0;
  for (const ZqPartitionSpaceInfo& partition : info.partitions) {
    status.bytesFree += static_cast<int64_t>(partition.available);
    status.bytesTotal += static_cast<int64_t>(partition.capacity);
  }
  status.averageDataRate = static_cast<int64_t>(info.averageDataRate);
  {
    // The lock covers only the copy. The signal is sent after it is released, so a subscriber can
    // call GetStorageStatus without blocking itself.
    std::lock_guard<std::mutex> lock(mStorageStatusMutex);
    mStorageStatus = status;
  }
  mStorageStatusSignal(status);
}

// Returns the status of the last CalculateDiskSpace; nothing is measured here.
StorageStatus RecordingManager::GetStorageStatus() const {
  std::lock_guard<std::mutex> lock(mStorageStatusMutex);
  return mStorageStatus;
}

ZqConnection RecordingManager::ConnectToStorageStatusChanged(const ZqSlot<void(const StorageStatus&)>& slot) {
  return mStorageStatusSignal.connect(slot);
}

// Moves the handling to the Internal pool, because HandleWriteStatus can wait for executor tasks
// and would hold up the reporting thread. A manager not owned by a shared_ptr has an empty weak
// pointer, so its reports are ignored.
void RecordingManager::WriteStatusSignalChanged(const StreamGroupSourceIdentifier& source, WriteStatus status) {
  // The task may run after the manager is gone: it holds it weakly.
  std::weak_ptr<RecordingManager> weak = weak_from_this();
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction(
          [weak, source, status] {
            const std::shared_ptr<RecordingManager> self = weak.lock();
            if (!self || self->mStopped) return;
            self->HandleWriteStatus(source, status);
          },
          "WriteStatusChanged");
}

// Memory is tested first, then free space from the most urgent case down. With a minimum of
// 1'000'000'000 and a floor of 750'000'000, 700'000'000 bytes free forces a stop, 900'000'000
// tries a swap, and anything from the minimum up only repeats the stored status.
void RecordingManager::HandleWriteStatus(const StreamGroupSourceIdentifier& source, const WriteStatus& status) {
  PrintWriteStatus(source, status);
  const double secondsInMemory = static_cast<double>(status.bytesInMemory) / status.requiredWriteSpeed;
  // Only a warning: at 7'000'000 bytes per second, 140'000'000 bytes in memory are 20 seconds and
  // exceed the 15. Slow streams are left out, since a small buffer already means many seconds for
  // them.
  if (status.requiredWriteSpeed > kBufferWarningSpeed && secondsInMemory > kBufferWarningSeconds) {
    ZqPrintWarning("Recording buffer size exceeded %d seconds", kBufferWarningSeconds);
  }
  CalculateDiskSpace();
  if (status.requiredWriteSpeed > kRateRecordingThreshold) UpdateDataWriteRates(source, status.requiredWriteSpeed);
  if (status.bytesInMemory > mMemoryLimit) {
    ForceStopRecordings(RecordingEvent::TooHighMemoryUse);
  } else if (status.freeSpace < mForceStopFloor) {
    ForceStopRecordings(RecordingEvent::OutOfDiskSpace);
  } else if (status.freeSpace < static_cast<uint64_t>(mLocations->GetMinimumFreeSpaceRequiredForRecording())) {
    SwapToNewDiskIfPossible(source);
  } else {
    mStorageStatusSignal(GetStorageStatus());
  }
}

// Keeps the latest rate of each source and, when more than 15 seconds have passed since the last
// sum, adds them up for the disk space provider.
void RecordingManager::UpdateDataWriteRates(const StreamGroupSourceIdentifier& source, double bytesPerSecond) {
  // Stays locked while waiting for the executor below, so no executor task may wait for this
  // mutex.
  std::lock_guard<std::mutex> lock(mDataRatesMutex);
  mDataRates[source] = bytesPerSecond;
  if (ZqTimestamp::Now().GetNanoSeconds() - mLastDataRateSum.GetNanoSeconds() <= kRateSumInterval) return;
  const std::vector<RecordingInfo> active = mExecutor->Execute(&RecordingManagerTasks::GetActiveRecordings).get();
  double sum = 0.0;
  // Sources that no longer record are removed on the way. With A at 7'000'000 recording and B at
  // 5'000'000 stopped, B is erased and the sum is 7'000'000. erase returns the next entry, hence
  // no increment in that branch.
  for (auto entry = mDataRates.begin(); entry != mDataRates.end();) {
    bool recording = false;
    for (const RecordingInfo& info : active) recording = recording || info.sourceIdentifier == entry->first;
    if (!recording) {
      entry = mDataRates.erase(entry);
    } else {
      sum += entry->second;
      ++entry;
    }
  }
  mLastDataRateSum = ZqTimestamp::Now();
  // The task captures this copy and not this, so it can run after the manager is gone.
  std::shared_ptr<const StorageLocationManagerInterface> locations = mLocations;
  ZqThreadPoolSingleton::GetInstance()
      .GetThreadPool(ZqThreadPoolType::Internal)
      .RunFunction([locations, sum] { DiskSpaceInfoProvider(locations).UpdateDataWriteRate(sum); }, std::string());
}

// Without a valid partition the recording goes on where it is, until free space falls below the
// floor in HandleWriteStatus. The event is reported only if the executor says that it swapped.
void RecordingManager::SwapToNewDiskIfPossible(const StreamGroupSourceIdentifier& source) {
  const std::optional<StoragePartition> partition = RecordingPartition();
  if (!partition) return;
  if (mExecutor->Execute(&RecordingManagerTasks::SwapToNewPartition, source, *partition).get()) {
    ReportRecordingEvent(RecordingEvent::SwappedToNewDisk);
  }
}
