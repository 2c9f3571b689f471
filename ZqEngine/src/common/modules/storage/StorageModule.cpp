#include <modules/storage/StorageModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordOnBoot.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/InternalStorageLocationManager.h>
#include <core/store/events/SystemEventSeverity.h>
#include <core/ui/UserErrorHandler.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/storage/EncryptionApi.h>
#include <modules/storage/ManualRecordingApi.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>

// The manager as the archive's threads reach it. Clear waits for the calls under way, so the
// manager can be stopped once it returns.
struct StorageModuleManagerSlot {
  // Holds the manager (or nothing) for one call.
  class Use {
   public:
    explicit Use(StorageModuleManagerSlot& slot) : mSlot(slot) {
      std::lock_guard<std::mutex> lock(mSlot.mutex);
      mManager = mSlot.manager.lock();
      if (mManager) ++mSlot.callsUnderWay;
    }
    ~Use() {
      if (!mManager) return;
      mManager.reset();
      std::lock_guard<std::mutex> lock(mSlot.mutex);
      if (--mSlot.callsUnderWay == 0) mSlot.done.notify_all();
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    RecordingManager* operator->() const { return mManager.get(); }
    explicit operator bool() const { return mManager != nullptr; }

   private:
    StorageModuleManagerSlot& mSlot;
    std::shared_ptr<RecordingManager> mManager;
  };

  void Set(const std::shared_ptr<RecordingManager>& next) {
    std::lock_guard<std::mutex> lock(mutex);
    manager = next;
  }
  void Clear() {
    std::unique_lock<std::mutex> lock(mutex);
    manager.reset();
    done.wait(lock, [this] { return callsUnderWay == 0; });
  }

  std::mutex mutex;
  std::condition_variable done;
  int callsUnderWay = 0;
  std::weak_ptr<RecordingManager> manager;
};

void StorageModule::OnModuleInstall(ZqEngine& engine) {
  mEngine = &engine;
  try {
    mLocations = std::make_shared<InternalStorageLocationManager>();
    mManagerSlot = std::make_shared<StorageModuleManagerSlot>();
    RecordingArchive::Environment environment;
    // Recordings being written are neither recovered nor deleted while the manager runs.
    environment.activeRecordings = [slot = mManagerSlot] {
      const StorageModuleManagerSlot::Use manager(*slot);
      return manager ? manager->GetActiveRecordings() : std::vector<std::string>();
    };
    environment.calculateDiskSpace = [slot = mManagerSlot] {
      if (const StorageModuleManagerSlot::Use manager(*slot); manager) manager->CalculateDiskSpace();
    };
    environment.logSystemEvent = [](const std::string& name, const std::string& message) {
      ZqEngine::GetMainModule().LogSystemEvent("Storage", name, SystemEventSeverity::Message, message, {});
    };
    mArchive = RecordingArchive::Create(mLocations, std::move(environment));
    // The start's pass indexes what the last run left (recovered recordings among them).
    mArchive->TriggerIndexUpdate({}, false);
  } catch (const std::exception& error) {
    ZqPrintError("StorageModule: the recording archive could not be made: %s", error.what());
    mArchive.reset();
  }
}

void StorageModule::OnModulesLoaded() {
  if (mEngine == nullptr || !mLocations || mRecordingManager) return;
  try {
    StartRecordingManager();
  } catch (const std::exception& error) {
    ZqPrintError("StorageModule: the recording manager could not be started: %s", error.what());
    mRecordingConnections.clear();
    mRecordingManager.reset();
  }
}

void StorageModule::StartRecordingManager() {
  SourceDiscoveryModule* discoveryModule = FindModule<SourceDiscoveryModule>(*mEngine);
  if (discoveryModule == nullptr || !discoveryModule->GetSourceDiscovery()) return;
  const std::shared_ptr<SourceQueryResult> live =
      discoveryModule->GetSourceDiscovery()->AskForLiveSources(DiscoveryOptions{true, true, true, true});
  Recording::Options options;
  options.compressArrayAudio = true;
  auto manager = std::make_shared<RecordingManager>(mLocations, GetUserErrorHandler(), ZqEngine::GetMainModule(),
                                                    options, ZqPlatform::GetInstance()->GetPhysicalSystemMemory());
  if (mArchive) {
    mRecordingConnections.emplace_back(manager->ConnectToRecordingsClosed(mArchive->GetRecordingsClosedCallback()));
    auto status = mArchive->GetRecordingStatusCallback();
    mRecordingConnections.emplace_back(manager->ConnectToRecordingSourceStateChanged(
        [status](const RecordingSourceState& state, const std::vector<RecordingSourceState>&) {
          status(state.recordingState);
        }));
  }
  mRecordingManager = manager;
  if (mManagerSlot) mManagerSlot->Set(manager);
  manager->Start(live);
  // Sources that were recording when the program last ended record again (in new files); the
  // desktop has no record-on-boot setting.
  (void)StartRecordingIfRecordOnBootEnabled(manager, nullptr);
  // Every client's API gets the recording and encryption commands while the manager lives.
  if (auto* api = FindModule<Api::ExternalApiModule>(*mEngine)) {
    const std::weak_ptr<RecordingManager> weak = manager;
    mRecordingConnections.emplace_back(api->AddCommandRegistration([weak, live](Api::ExternalApi& clientApi) {
      const std::shared_ptr<RecordingManager> current = weak.lock();
      if (!current) return;
      ManualRecordingApi::RegisterCommands(Api::CommandCategory("Recording"), clientApi, current, live);
      Api::EncryptionApi::RegisterCommands(Api::CommandCategory("Encryption"), clientApi, current);
    }));
  }
}

void StorageModule::OnModuleRemove() {
  mRecordingConnections.clear();
  // The archive's threads stop reaching the manager before it stops.
  if (mManagerSlot) mManagerSlot->Clear();
  if (mRecordingManager) {
    try {
      mRecordingManager->Stop();
    } catch (const std::exception& error) {
      ZqPrintError("StorageModule: stopping the recordings failed: %s", error.what());
    }
  }
  mRecordingManager.reset();
  if (mArchive) mArchive->ShutdownRecordingArchive();
  mArchive.reset();
  mLocations.reset();
  mEngine = nullptr;
}

std::string StorageModule::GetModuleId() { return kModuleId; }

std::string StorageModule::GetModuleName() { return "Storage"; }

std::list<std::string> StorageModule::GetModuleRoles() { return {StreamsLifetimeManager::kRoleId}; }

ZqKeyValueList StorageModule::HandleCommand(const std::string& command, const ZqKeyValueList& /*arguments*/) {
  throw ZqException(ZqErrorKind::Unsupported, "StorageModule: Unknown command " + command);
}

void StorageModule::StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> streams) {
  const std::shared_ptr<RecordingArchive> archive = mArchive;
  if (!archive) return;
  try {
    archive->StreamsOpened(path, std::move(streams));
  } catch (const std::exception& error) {
    // A reader the archive cannot follow (a path without a file) still reads.
    ZqPrintWarning("StorageModule::StreamsOpened %s: %s", path.c_str(), error.what());
  }
}

UserErrorHandler* StorageModule::GetUserErrorHandler() const {
  if (mEngine == nullptr) {
    return nullptr;
  }
  return FindRole<UserErrorHandler>(*mEngine);
}
