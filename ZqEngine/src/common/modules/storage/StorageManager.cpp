/*
 * Builds the parts that record, index and purge recordings, joins them with callbacks and
 * connections, and runs them from start to stop. The constructor makes the storage locations
 * first, then the recording manager and the archive, and last the purge controller, since each
 * later part is handed earlier ones. The archive's threads reach the recording manager through a
 * counted handle, which lets the destructor wait for calls under way. Start connects status
 * reports and disk-action progress, and Stop takes the parts down in reverse order of need. Disk
 * commands pause recording for the length of a format or benchmark, and storage status changes
 * become notices to the user.
 */
#include <modules/storage/StorageManager.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/module/ZqUnknownCommandError.h>
#include <core/recordingmanager/RecordOnBoot.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <core/storage/location/PartitionChangeGate.h>
#include <core/storage/location/StorageLocationManager.h>
#include <core/storage/purge/PurgeStorageController.h>
#include <core/store/events/SystemEventSeverity.h>
#include <core/ui/UserErrorHandler.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqUnitController.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace {

constexpr const char* kDiskStatusPrefix = "com.brellix.storage.ZqSystemStatus.DiskStatus.";
// Passed to ClearSystemError in place of a single key when enough recording time is left. It must
// keep the same stem as the prefix above, or notices raised under that prefix would stay.
constexpr const char* kDiskStatusFamily = "com.brellix.storage.ZqSystemStatus.DiskStatus.*";
// Shares the prefix of the other disk-status notices, so the loop that clears those has to exempt
// this key by name.
constexpr const char* kAlmostFullId = "com.brellix.storage.ZqSystemStatus.DiskStatus.DiskStatusAlmostFull";
// 900 seconds are the 15 minutes named in the AlmostFull message; change the two together.
constexpr double kRemainingSecondsWarning = 900.0;
// A measured rate below this is not used for the time left; the nominal rate takes its place.
constexpr int64_t kLeastMeasuredRate = 1'000'000;

// Titles too long for the fixed array are cut, while the message is kept whole. "No disk volume
// access" has 21 characters and is copied in full.
SystemEventHandler::SystemError Notice(SystemEventSeverity severity, const std::string& id, const char* title,
                                       const char* message) {
  SystemEventHandler::SystemError error;
  error.severity = severity;
  error.key = id;
  // The title holds at most 29 characters and its terminating zero.
  std::memcpy(error.title, title, std::min(std::strlen(title), sizeof error.title - 1));
  error.message = message;
  return error;
}

SystemEventHandler::SystemError AlmostFull() {
  return Notice(SystemEventSeverity::Warning, kAlmostFullId, "Low disk space",
                "There is less than 15 minutes of disk space left on the drive.");
}

// Reports user errors to the module that fills the role when the report comes: the user interface
// may be loaded after the storage module.
class RoleUserErrorHandler : public UserErrorHandler {
 public:
  // The engine is not owned and may be null, in which case reports are dropped.
  explicit RoleUserErrorHandler(ZqEngine* engine) : mEngine(engine) {}
  void ShowUserMessage(int kind, const std::string& title, const std::string& text, const std::string& defaultButton,
                       const std::string& secondButton, const std::string& thirdButton) override {
    if (UserErrorHandler* handler = Find()) {
      handler->ShowUserMessage(kind, title, text, defaultButton, secondButton, thirdButton);
    }
  }
  void ShowMessage(MessageReturnHandler* returnHandler, const std::string& title, const std::string& text,
                   const std::string& defaultButton, const std::string& secondButton,
                   const std::string& thirdButton) override {
    // Without a handler the message is dropped and returnHandler gets no answer from here, so a
    // caller must not block on one.
    if (UserErrorHandler* handler = Find()) {
      handler->ShowMessage(returnHandler, title, text, defaultButton, secondButton, thirdButton);
    }
  }
  void ReportUserError(const SystemEventHandler::SystemError& error) override {
    if (UserErrorHandler* handler = Find()) handler->ReportUserError(error);
  }
  void WithdrawUserError(const std::string& key) override {
    if (UserErrorHandler* handler = Find()) handler->WithdrawUserError(key);
  }

 private:
  // Looked up anew for each report and not cached, so a user interface module that comes or goes
  // later is taken into account.
  UserErrorHandler* Find() const { return mEngine != nullptr ? FindRole<UserErrorHandler>(*mEngine) : nullptr; }
  ZqEngine* mEngine;
};

// Hands the platform's partition changes to the archive. Connected before the archive is made:
// a change announced while the archive reads the partitions for the first time is applied once
// it has read them.
class ArchivePartitionFollower {
 public:
  void PartitionsChanged() {
    // mArchive is set before the gate opens and read only once it has.
    if (mGate.Pass()) Apply(mArchive.lock());
  }
  // Called once the archive exists. The pointer is stored before the gate opens because
  // PartitionsChanged reads it without a lock of its own as soon as Pass lets it through.
  void Follow(const std::shared_ptr<RecordingArchive>& archive) {
    mArchive = archive;
    // The function holds the archive by reference, so it may run only while Follow is still on the
    // stack.
    mGate.Open([&archive] { Apply(archive); });
  }

 private:
  static void Apply(const std::shared_ptr<RecordingArchive>& archive) {
    if (!archive) return;
    // The report's thread belongs to the platform: a failure ends here.
    try {
      archive->PathsChanged();
    } catch (const std::exception& error) {
      ZqPrintError("StorageManager: the archive could not follow the changed partitions: %s", error.what());
    }
  }

  PartitionChangeGate mGate;
  // Weak, because the connection's slot owns this follower: a strong pointer would keep the
  // archive alive for as long as the connection lasts.
  std::weak_ptr<RecordingArchive> mArchive;
};

}  // namespace

// The recording manager as the archive's threads reach it. Clear waits for the calls under way, so
// the manager can be stopped once it returns.
struct StorageManagerParts {
  // One counted call into the recording manager. Test it before using the arrow, since it is empty
  // once Clear has run or the manager is gone, and keep it alive until the call has returned.
  class Use {
   public:
    explicit Use(StorageManagerParts& parts) : mParts(parts) {
      // Taking the pointer and raising the count under one lock leaves two outcomes: Clear sees
      // this call and waits for it, or this call finds the manager already withdrawn.
      std::lock_guard<std::mutex> lock(mParts.mutex);
      mManager = mParts.manager.lock();
      if (mManager) ++mParts.callsUnderWay;
    }
    ~Use() {
      if (!mManager) return;
      // The strong reference goes before the count drops. Otherwise Clear could return while this
      // thread still held the manager, and the manager might then be destroyed on an archive
      // thread.
      mManager.reset();
      std::lock_guard<std::mutex> lock(mParts.mutex);
      // With two calls under way the first to end takes the count from 2 to 1 and wakes nobody;
      // the second reaches 0 and releases Clear.
      if (--mParts.callsUnderWay == 0) mParts.done.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    RecordingManager* operator->() const { return mManager.get(); }
    explicit operator bool() const { return mManager != nullptr; }

   private:
    StorageManagerParts& mParts;
    std::shared_ptr<RecordingManager> mManager;
  };

  // Must not be called by a thread that holds a Use, as it would wait for itself.
  void Clear() {
    std::unique_lock<std::mutex> lock(mutex);
    // Withdrawn before the wait, so that no new call can be counted and the number can only fall.
    // The wait gives up the mutex, which the ending calls need to lower the count.
    manager.reset();
    done.wait(lock, [this] { return callsUnderWay == 0; });
  }

  // The recording manager is given a raw pointer to this object, so it has to stay in place while
  // the manager can report errors.
  std::unique_ptr<RoleUserErrorHandler> userErrors;
  std::mutex mutex;
  std::condition_variable done;
  int callsUnderWay = 0;
  std::weak_ptr<RecordingManager> manager;
  std::vector<ZqScopedConnection> connections;
  std::weak_ptr<ZqSourceDiscovery> sourceDiscovery;
  // Set by the first Stop; later calls see it and return.
  std::atomic<bool> stopped{false};
};

StorageManager::StorageManager(const std::shared_ptr<ZqSourceDiscovery>& sourceDiscovery, ZqEngine* engine)
    : mParts(std::make_unique<StorageManagerParts>()) {
  storageLocationManager = std::make_shared<StorageLocationManager>();
  // Started before the recording manager and the archive are made, as both are handed these
  // locations.
  storageLocationManager->Start();
  diskSpaceInfoProvider = std::make_shared<DiskSpaceInfoProvider>(
      std::shared_ptr<const StorageLocationManagerInterface>(storageLocationManager));
  mParts->userErrors = std::make_unique<RoleUserErrorHandler>(engine);
  ProductMainModule& mainModule = ZqEngine::GetMainModule();
  Recording::Options options;
  options.compressArrayAudio = true;
  options.fileNameWithSourceIdentifier = mainModule.GetConfigParameters().uniqueIdInFileNames;
  recordingManager =
      std::make_shared<RecordingManager>(storageLocationManager, mParts->userErrors.get(), mainModule, options,
                                         static_cast<uint64_t>(ZqPlatform::GetInstance()->GetPhysicalSystemMemory()));
  // Only a weak copy is kept here, so the archive's callbacks do not prolong the manager's life.
  mParts->manager = recordingManager;

  RecordingArchive::Environment environment;
  // Recordings being written are neither recovered nor deleted while the manager runs.
  StorageManagerParts* parts = mParts.get();
  environment.activeRecordings = [parts] {
    // The handle lives until the list has been returned, so the manager cannot be released
    // halfway. After Clear the answer is an empty list.
    const StorageManagerParts::Use manager(*parts);
    return manager ? manager->GetActiveRecordings() : std::vector<std::string>();
  };
  environment.calculateDiskSpace = [parts] {
    // Declared in the condition, the handle lasts through the call it guards. After Clear nothing
    // is calculated.
    if (const StorageManagerParts::Use manager(*parts); manager) manager->CalculateDiskSpace();
  };
  environment.logSystemEvent = [](const std::string& name, const std::string& message) {
    ZqEngine::GetMainModule().LogSystemEvent("Storage", name, SystemEventSeverity::Message, message, {});
  };
  // Shared with the slot below, which keeps the follower alive after this constructor has ended.
  const auto follower = std::make_shared<ArchivePartitionFollower>();
  mParts->connections.emplace_back(
      storageLocationManager->ConnectToPartitionsChanged([follower] { follower->PartitionsChanged(); }));
  // The environment is moved away here, so its callbacks must all be set by this point.
  recordingArchive = RecordingArchive::Create(storageLocationManager, std::move(environment));
  // The first pass indexes what the last run left (recovered recordings among them).
  recordingArchive->TriggerIndexUpdate({}, false);
  // What another program records into the same folders is listed here as soon as it is there.
  recordingArchive->WatchStorageFolders();
  follower->Follow(recordingArchive);
  mParts->connections.emplace_back(
      recordingManager->ConnectToRecordingsClosed(recordingArchive->GetRecordingsClosedCallback()));
  // The slot copies this callback and passes on just the state of the recording that changed; the
  // list of all source states is not used.
  auto status = recordingArchive->GetRecordingStatusCallback();
  mParts->connections.emplace_back(recordingManager->ConnectToRecordingSourceStateChanged(
      [status](const RecordingSourceState& state, const std::vector<RecordingSourceState>&) {
        status(state.recordingState);
      }));

  purgeStorageController =
      std::make_shared<PurgeStorageController>(CreatePurgeStorageCallbacks(recordingArchive, diskSpaceInfoProvider));

  if (sourceDiscovery) sourceDiscovery->SetRecordingArchive(recordingArchive);
  mParts->sourceDiscovery = sourceDiscovery;
}

// Each callback holds a strong reference to what it calls, so the archive and the disk space
// provider live at least as long as the controller that owns the callbacks.
PurgeStorageCallbacks StorageManager::CreatePurgeStorageCallbacks(
    const std::shared_ptr<RecordingArchive>& archive, const std::shared_ptr<DiskSpaceInfoProvider>& diskSpace) {
  PurgeStorageCallbacks callbacks;
  callbacks.oldestRecordings = [archive](int64_t count) { return archive->GetOldestRecordings(count, false); };
  callbacks.isOngoingRecording = [archive](const ZqSourceFile& file) { return archive->IsOngoingRecording(file); };
  callbacks.deleteFile = [archive](const std::string& path) { return archive->DeleteFile(path); };
  callbacks.diskSpace = [diskSpace] { return diskSpace->GetDiskSpaceInfo(); };
  return callbacks;
}

// The order matters. The slots end first, then purging and the connections between the parts, and
// only then does Clear wait for archive calls that are still inside the recording manager. The
// remaining members are destroyed after this body.
StorageManager::~StorageManager() {
  // Assigning an empty connection ends the old one, so progress reports no longer reach the slot
  // made in Start.
  mDiskActionConnection = ZqScopedConnection();
  mStorageStatusConnection = ZqScopedConnection();
  // Purging and the archive's threads stop reaching the other parts first.
  purgeStorageController.reset();
  mParts->connections.clear();
  mParts->Clear();
  // The discovery offers no more recordings of this archive.
  if (const auto discovery = mParts->sourceDiscovery.lock()) discovery->SetRecordingArchive(nullptr);
}

void StorageManager::Start(std::shared_ptr<SourceQueryResult> liveSources) {
  // Connected before the manager starts, so that a status reported during its start already
  // reaches the user.
  mStorageStatusConnection = recordingManager->ConnectToStorageStatusChanged(&StorageManager::DistributeStorageStatus);
  recordingManager->Start(std::move(liveSources));
  const std::shared_ptr<ZqUnitController> unit = ZqPlatform::GetInstance()->GetUnitController();
  (void)StartRecordingIfRecordOnBootEnabled(recordingManager, dynamic_cast<const RecordOnBootController*>(unit.get()));
  if (const std::shared_ptr<ZqStorageManager> storage = ZqPlatform::GetInstance()->GetStorageManager()) {
    using Slot = ZqSlot<void(const ZqStorageManager::DiskActionProgress&)>;
    // A raw pointer, because a shared one inside the slot would keep the manager alive through the
    // platform's signal. The tracking at the end of the statement makes its use valid.
    RecordingManager* manager = recordingManager.get();
    // The slot is stored by the platform's storage manager, so a strong reference to it here would
    // form a cycle.
    const std::weak_ptr<ZqStorageManager> weakStorage = storage;
    // Tracked: once the recording manager is gone the slot is not called. A failed action ends
    // at 0.0 with no action left running: recording is enabled again then too.
    mDiskActionConnection = storage->ConnectToDiskActionProgress(
        Slot([manager, weakStorage](const ZqStorageManager::DiskActionProgress& progress) {
          const std::shared_ptr<ZqStorageManager> platform = weakStorage.lock();
          const bool ended = platform && !platform->GetDiskActionProgress();
          // A report of 0.5 with the action still running leaves recording disabled. A report of
          // 1.0, or one of 0.0 after the platform has dropped the action, enables it.
          if (progress.progress == 1.0 || ended) manager->ReenableRecording();
        }).track_foreign(std::weak_ptr<RecordingManager>(recordingManager)));
  }
}

// May be called more than once. The destructor does not depend on it, and the connections between
// manager and archive stay up until then, so recordings closed while stopping still reach the
// archive.
void StorageManager::Stop() {
  // The exchange lets exactly one caller through. A second caller on another thread returns at
  // once and does not wait for the first to finish.
  if (mParts->stopped.exchange(true)) return;
  mStorageStatusConnection = ZqScopedConnection();
  // The manager stops before the archive that takes in its closed recordings, and the locations
  // stop last because both of the others work on them.
  recordingManager->Stop();
  recordingArchive->ShutdownRecordingArchive();
  storageLocationManager->Stop();
}

// Recording is disabled before the action is handed over, so that formatting or measuring does not
// meet a recording in progress. If it cannot be disabled, nothing is started. The progress slot
// made in Start enables recording again when the action ends. The platform must have a storage
// manager.
bool StorageManager::RunDiskAction(std::unique_ptr<ZqStorageManager::DiskAction> action,
                                   const std::shared_ptr<const ZqStorageManager::StorageDrive>& drive) {
  if (!recordingManager->TemporarilyDisableRecording()) return false;
  return ZqPlatform::GetInstance()->GetStorageManager()->RunDiskActionAsync(std::move(action), drive);
}

ZqKeyValueList StorageManager::DiskActionProgressAsKvl(const ZqStorageManager::DiskActionProgress& progress) {
  // The names match those RunDiskActionCommand accepts. An action of a type other than Format is
  // reported as a benchmark.
  const char* action = progress.action == ZqStorageManager::DiskActionType::Format ? "FormatDrive" : "BenchmarkDrive";
  return ZqKeyValueList{{"actionProgress", ZqKeyValueList{{"action", action},
                                                          {"diskPath", progress.diskPath},
                                                          {"progress", progress.progress},
                                                          {"message", progress.message}}}};
}

// Static, so it can be connected without tying the slot to this object; what it needs comes from
// the status and the main module.
void StorageManager::DistributeStorageStatus(const StorageStatus& status) {
  ProductMainModule& main = ZqEngine::GetMainModule();
  // Switched on as a number, so that a value without a case of its own ends in the default branch
  // and is still reported.
  switch (static_cast<int32_t>(status.diskStatus)) {
    case 0: {
      // Without a positive amount of free space no time left can be worked out, and the notices
      // stay as they are.
      if (status.bytesFree <= 0) return;
      // An average of 500,000 is under the limit of 1,000,000 and gives way to the nominal rate;
      // an average of exactly 1,000,000 is used.
      const int64_t rate =
          status.averageDataRate >= kLeastMeasuredRate ? status.averageDataRate : status.nominalDataRate;
      // With 90,000,000,000 bytes free at 100,000,000 bytes per second this gives 900.0, which
      // still counts as enough. With 89,000,000,000 it gives 890.0 and the warning is raised.
      const double seconds = static_cast<double>(status.bytesFree) / static_cast<double>(rate);
      if (seconds >= kRemainingSecondsWarning) {
        main.ClearSystemError(kDiskStatusFamily);
        return;
      }
      // The other disk-status notices give way; notices of other parts of the system stay.
      for (const SystemEventHandler::SystemError& error : main.GetSystemErrors()) {
        // Searching backwards from position 0 can match only at the start of the key, which makes
        // this a prefix test. The almost-full notice is left out because it is about to be added
        // again.
        if (error.key != kAlmostFullId && error.key.rfind(kDiskStatusPrefix, 0) == 0) main.ClearSystemError(error.key);
      }
      main.AddSystemError(AlmostFull());
      return;
    }
    // Leaves the present notices untouched, neither adding nor clearing any.
    case 1:
      return;
    case 2:
      main.AddSystemError(Notice(SystemEventSeverity::Warning,
                                 std::string(kDiskStatusPrefix) + "DiskStatusNotConnectedDisk", "No recording disk",
                                 "No recording disk was found, and recording is not possible."));
      return;
    case 3:
      main.AddSystemError(Notice(SystemEventSeverity::Error, std::string(kDiskStatusPrefix) + "DiskStatusNoValidDisk",
                                 "No disk volume access",
                                 "There is no access to your files, please select a working directory to continue."));
      return;
    case 4:
      // The warning of little time left no longer holds once recording is impossible, so it is
      // replaced and not shown beside the new notice.
      main.ClearSystemError(kAlmostFullId);
      main.AddSystemError(Notice(SystemEventSeverity::Warning,
                                 std::string(kDiskStatusPrefix) + "DiskStatusNotEnoughSpace", "Not enough disk space",
                                 "There is not enough free disk space and recording is not possible."));
      return;
    default:
      main.AddSystemError(Notice(SystemEventSeverity::Error, std::string(kDiskStatusPrefix) + "Unknown",
                                 "Unknown disk status", "Unhandled disk status, this is a bug."));
      return;
  }
}

// Wrong input and unsupported actions throw, whereas an action that is valid but cannot start now
// is answered with status "failure" and a title and description for the user.
ZqKeyValueList StorageManager::RunDiskActionCommand(const ZqKeyValueList& arguments) {
  // A missing argument becomes an empty string and is turned down by the checks further down.
  const std::string action = arguments.GetDefault("action", ZqValue(std::string())).GetString();
  const std::string diskPath = arguments.GetDefault("diskPath", ZqValue(std::string())).GetString();
  const std::shared_ptr<ZqStorageManager> storage = ZqPlatform::GetInstance()->GetStorageManager();
  if (!storage) throw std::runtime_error("Platform has no StorageManager.");
  std::shared_ptr<const ZqStorageManager::StorageDrive> drive;
  for (const auto& candidate : storage->GetExternalStorageDrives(ZqStorageManager::Query::All)) {
    // Compared element by element as paths, not as text: "/mnt//a" equals "/mnt/a", but "/mnt/a/"
    // with its trailing separator does not. The file system is not consulted.
    if (std::filesystem::path(candidate->diskPath) == std::filesystem::path(diskPath)) {
      drive = candidate;
      break;
    }
  }
  if (!drive) throw std::runtime_error("Unit has no removable disk with path: " + diskPath);
  bool started = false;
  // Both branches that get past the checks set these texts, and the last branch throws, so they
  // are not null when the failure answer is built.
  const char* title = nullptr;
  const char* description = nullptr;
  if (action == "FormatDrive") {
    if (!storage->IsDiskActionSupported(ZqStorageManager::DiskActionType::Format)) {
      throw std::runtime_error("StorageManager does not support formatting.");
    }
    started = RunDiskAction(std::make_unique<ZqStorageManager::FormatDiskAction>(), drive);
    title = "Cannot start formatting";
    description = "Formatting is not possible while recording in progress or another disk action is running.";
  } else if (action == "BenchmarkDrive") {
    if (!storage->IsDiskActionSupported(ZqStorageManager::DiskActionType::Benchmark)) {
      throw ZqException("StorageManager does not support benchmarking.");
    }
    // Exactly one recording partition is required: a second one throws in the loop, and none
    // throws after it. The pointer refers into the drive, which is held for the rest of the
    // method.
    const ZqStorageManager::Partition* recording = nullptr;
    for (const ZqStorageManager::Partition& partition : drive->partitions) {
      if (partition.usage != ZqStorageManager::PartitionUsageType::Recording) continue;
      if (recording != nullptr) throw ZqException("Multiple recording partitions on the same drive.");
      recording = &partition;
    }
    if (recording == nullptr) throw ZqException("Cannot benchmark drive without mounted partition.");
    // The work runs asynchronously and can outlast this command, so it owns copies of the
    // locations, the drive and the path and does not use the partition pointer.
    auto work = [locations = storageLocationManager, drive,
                 path = recording->path](const ZqStorageManager::BenchmarkDiskAction::Progress& progress) {
      // The benchmark is never cancelled from here: the flag stays true for the whole run.
      const bool keepRunning = true;
      locations->BenchmarkPath(
          path, [&progress](double value, StorageLocationManager::StorageBenchmarkResult) { progress(value); },
          &keepRunning, true);
    };
    started = RunDiskAction(std::make_unique<ZqStorageManager::BenchmarkDiskAction>(std::move(work)), drive);
    title = "Cannot start benchmarking";
    description = "Benchmarking is not possible while recording in progress or another disk action is running.";
  } else {
    throw std::runtime_error("Unrecognized disk action: " + action);
  }
  if (started) return ZqKeyValueList{{"status", "success"}};
  return ZqKeyValueList{{"status", "failure"},
                        {"error", ZqKeyValueList{{"title", title}, {"description", description}}}};
}

// An empty list means that no action is running or that the platform has no storage manager; the
// two cases look the same to the caller.
ZqKeyValueList StorageManager::GetDiskActionsProgressCommand(const ZqKeyValueList&) {
  const std::shared_ptr<ZqStorageManager> storage = ZqPlatform::GetInstance()->GetStorageManager();
  if (!storage) return {};
  const std::optional<ZqStorageManager::DiskActionProgress> progress = storage->GetDiskActionProgress();
  if (!progress) return {};
  return DiskActionProgressAsKvl(*progress);
}
