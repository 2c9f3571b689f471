/*
 * Ties the storage manager to the life of an engine module and offers its parts to API clients and
 * other modules. Installing creates the manager and raises notices about what happened before
 * start-up; once all modules are loaded, it is started, the API commands are registered and a
 * daily index update is scheduled. Work handed to other modules holds the manager weakly and does
 * nothing once it is gone. Unloading ends the API registrations before the manager is stopped, and
 * removal repeats both steps before letting the manager go.
 */
#include <modules/storage/StorageModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/source/discovery/DiscoveryOptions.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/query/SourceQueryResult.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/DiskSpaceInfoProvider.h>
#include <core/storage/location/StorageLocationManager.h>
#include <core/store/events/SystemEventSeverity.h>
#include <core/task/ScheduledSystemTask.h>
#include <core/ui/UserErrorHandler.h>
#include <modules/api/ExternalApiModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/scheduler/ZqTaskScheduler.h>
#include <modules/storage/EncryptionApi.h>
#include <modules/storage/ManualRecordingApi.h>
#include <modules/storage/PurgeStorageApi.h>
#include <modules/storage/RecordingApi.h>
#include <modules/storage/ScheduledRecordingApi.h>
#include <modules/storage/StorageManager.h>
#include <modules/storage/ZqAvatarApi.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/platform/ZqStorageManagerLoggingUtils.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>

namespace {

constexpr double kReindexStartDelaySeconds = 5.0;
// The short codes of products 0, 1 and 3 (ProductMainModule::GetProductIdString), which rebuild
// their recording index only on request.
constexpr const char* kProductsWithoutPeriodicReindex[] = {"PV", "HN", "TK"};

// The overload with an error code does not throw on a file system error: a path that cannot be
// examined counts as absent, and start-up goes on.
bool Exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// "Logging partition not mounted" has exactly 29 characters and just fits; a longer title would
// lose its end.
SystemEventHandler::SystemError Warning(const char* id, const char* title, const char* message) {
  SystemEventHandler::SystemError error;
  error.severity = SystemEventSeverity::Warning;
  error.key = id;
  // The title holds at most 29 characters and its terminating zero.
  std::memcpy(error.title, title, std::min(std::strlen(title), sizeof error.title - 1));
  error.message = message;
  return error;
}

std::filesystem::path MarkerDirectory() {
  return ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Temporary);
}

}  // namespace

// Released explicitly so that the manager goes while the module's other members still exist.
StorageModule::~StorageModule() { mStorageManager.reset(); }

// Creates the parts but does not start them: the modules that supply the API and the scheduler are
// looked up only in OnModulesLoaded.
void StorageModule::OnModuleInstall(ZqEngine& engine) {
  mEngine = &engine;
  SourceDiscoveryModule* discovery = FindModule<SourceDiscoveryModule>(engine);
  // The manager is built around the discovery, so the install fails here before a new manager is
  // made.
  if (discovery == nullptr) {
    throw ZqException(ZqErrorKind::Unavailable, "StorageModule: the source discovery module is not loaded");
  }
  // Let go before the new one is built. In a single assignment the new manager would be
  // constructed while the old one was still held.
  mStorageManager.reset();
  mStorageManager = std::make_shared<StorageManager>(discovery->GetSourceDiscovery(), &engine);
  RaiseStartUpNotices();
}

// The checks are independent, so several notices can stand at once, each under its own key. Only
// the presence of a marker counts, not its content, and the markers are left in place.
void StorageModule::RaiseStartUpNotices() {
  ProductMainModule& main = ZqEngine::GetMainModule();
  const std::filesystem::path markers = MarkerDirectory();
  if (Exists(markers / kRepairedMarker)) {
    main.AddSystemError(Warning("com.brellix.storage.PersistentDataRepaired", "Preferences data repaired",
                                "The preferences partition was damaged and was repaired automatically, some "
                                "preferences may have been lost."));
  }
  if (Exists(markers / kFormattedMarker)) {
    main.AddSystemError(Warning("com.brellix.storage.PersistentDataFormatted", "Preferences data formatted",
                                "The preferences partition was corrupted beyond repair and was formatted "
                                "automatically, the preferences were reset."));
  }
  if (ZqStorageManagerLoggingUtils::IsUsingFallbackLoggingDirectory(MarkerDirectory())) {
    main.AddSystemError(Warning("com.brellix.storage.LogPartitionNotMounted", "Logging partition not mounted",
                                "The internal logging partition was not successfully mounted. A fallback log "
                                "directory is being used."));
  }
  // Tested as it stands, not inside the directory of the other markers.
  if (Exists(kBinaryDeployMarker)) {
    main.AddSystemError(Warning("com.brellix.storage.BinaryDeploy", "Development state",
                                "The device was updated with binary deploy and is in a development state. Update "
                                "loomhost with a zqupdatez to remove this warning."));
  }
}

void StorageModule::OnModulesLoaded() {
  // Nothing can be started unless an install has completed.
  if (mEngine == nullptr || !mStorageManager) return;
  SourceDiscoveryModule* discovery = FindModule<SourceDiscoveryModule>(*mEngine);
  // One query serves both the recording manager and the manual recording commands, so they work
  // from the same set of live sources.
  const std::shared_ptr<SourceQueryResult> live =
      discovery->GetSourceDiscovery()->AskForLiveSources(DiscoveryOptions{true, true, true, true});
  mStorageManager->Start(live);
  RegisterApiCommands(live);

  const std::string product = ZqEngine::GetMainModule().GetProductIdString();
  for (const char* code : kProductsWithoutPeriodicReindex) {
    // Leaves the whole method, so a step that these products need as well has to come before this
    // loop.
    if (product == code) return;
  }
  ZqTaskScheduler* scheduler = FindModule<ZqTaskScheduler>(*mEngine);
  // The scheduler is optional: without it the index is still updated by the pass the manager's
  // constructor triggers, but not daily.
  if (scheduler == nullptr) return;
  // The task stays with the scheduler; it reaches the archive only while this manager lives.
  std::weak_ptr<StorageManager> weakManager = mStorageManager;
  scheduler->AddScheduledTask(std::make_shared<ScheduledSystemTask>(
      kReindexTaskName,
      [weakManager] {
        // The locked pointer keeps the manager alive until the update has been triggered; if it is
        // already gone, this run does nothing.
        const std::shared_ptr<StorageManager> manager = weakManager.lock();
        if (!manager) return;
        // A standard exception is logged and goes no further, so it does not reach the scheduler
        // that runs the task.
        try {
          manager->recordingArchive->TriggerIndexUpdate({});
        } catch (const std::exception& error) {
          ZqEngine::GetMainModule().LogSystemEvent(
              "Storage", "PeriodicRecordingIndexRebuildFailed", SystemEventSeverity::Message,
              std::string("Failed to trigger periodic recording index rebuild: ") + error.what(), ZqKeyValueList());
        }
      },
      kReindexStartDelaySeconds, ScheduledTask::TaskRepeatDaily));
}

// Without the external API module no commands are registered, and recording works all the same.
void StorageModule::RegisterApiCommands(const std::shared_ptr<SourceQueryResult>& live) {
  const std::shared_ptr<RecordingManager> manager = mStorageManager->recordingManager;
  if (auto* api = FindModule<Api::ExternalApiModule>(*mEngine)) {
    // The registration outlives this call, so it holds the recording manager weakly. The live
    // sources, in contrast, are kept alive by it.
    const std::weak_ptr<RecordingManager> weak = manager;
    mApiRegistrations.emplace_back(api->AddCommandRegistration([weak, live](Api::ExternalApi& clientApi) {
      const std::shared_ptr<RecordingManager> current = weak.lock();
      if (!current) return;
      ManualRecordingApi::RegisterCommands(Api::CommandCategory("Recording"), clientApi, current, live);
      Api::EncryptionApi::RegisterCommands(Api::CommandCategory("Encryption"), clientApi, current);
    }));
    RegisterStorageApiCommands(*api);
  }
}

void StorageModule::RegisterStorageApiCommands(Api::ExternalApiModule& api) {
  // Each client's API reaches the parts of the storage manager held now; each set is registered
  // on its own, so that one that cannot be made leaves the others. The registrations end before
  // the module unloads.
  const std::weak_ptr<StorageManager> weak = mStorageManager;
  // Wraps a registration so that it runs only while the storage manager exists and holds it for
  // the duration. The functions given to it may therefore use the reference they receive but must
  // not store it.
  const auto add = [this, &api, weak](std::function<void(Api::ExternalApi&, StorageManager&)> registration) {
    mApiRegistrations.emplace_back(
        api.AddCommandRegistration([weak, registration = std::move(registration)](Api::ExternalApi& clientApi) {
          if (const std::shared_ptr<StorageManager> manager = weak.lock()) registration(clientApi, *manager);
        }));
  };
  add([](Api::ExternalApi& clientApi, StorageManager& manager) {
    Api::ScheduledRecordingApi::RegisterCommands(Api::CommandCategory("Recording schedules"), clientApi,
                                                 manager.recordingManager->GetScheduledRecordingManager());
  });
  // This registration and the last one below capture the module itself, which is why the
  // registrations have to be cleared before the module goes away.
  add([this](Api::ExternalApi& clientApi, StorageManager&) {
    RecordingApi::RegisterCommands(Api::CommandCategory("Recording"), clientApi, this);
  });
  add([](Api::ExternalApi& clientApi, StorageManager& manager) {
    Api::PurgeStorageApi::RegisterCommands(Api::CommandCategory("Storage"), clientApi,
                                           manager.GetPurgeStorageController());
  });
  SourceDiscoveryModule* discovery = FindModule<SourceDiscoveryModule>(*mEngine);
  // May be null when the discovery module is not found; the commands are registered with that null
  // pointer.
  const std::shared_ptr<ZqSourceDiscovery> sources = discovery ? discovery->GetSourceDiscovery() : nullptr;
  add([this, sources](Api::ExternalApi& clientApi, StorageManager&) {
    Api::ZqAvatarApi::RegisterCommands(Api::CommandCategory("Arrays"), clientApi, this, sources);
  });
}

void StorageModule::OnModulesWillBeUnLoaded() {
  // Cleared first, so that no client gets commands registered against a manager that is being
  // stopped.
  mApiRegistrations.clear();
  if (mStorageManager) mStorageManager->Stop();
}

void StorageModule::OnModuleRemove() {
  // Removed without the unloading notice (an engine that unloads this module alone): stopped here.
  mApiRegistrations.clear();
  // After a normal unload this second Stop returns at once, as the manager remembers that it was
  // stopped.
  if (mStorageManager) mStorageManager->Stop();
  mStorageManager.reset();
  mEngine = nullptr;
}

std::string StorageModule::GetModuleId() { return kModuleId; }

std::string StorageModule::GetModuleName() { return "Storage Module"; }

// OnModuleInstall throws without this module, so it has to be named here as a dependency.
std::list<std::string> StorageModule::GetModuleDependencies() { return {SourceDiscoveryModule::kModuleId}; }

std::list<std::string> StorageModule::GetModuleRoles() { return {StreamsLifetimeManager::kRoleId}; }

ZqKeyValueList StorageModule::HandleCommand(const std::string& command, const ZqKeyValueList& arguments) {
  // The local copy keeps the manager alive until the command has returned, even if the module is
  // removed in the meantime.
  const std::shared_ptr<StorageManager> manager = mStorageManager;
  if (!manager) throw std::runtime_error("StorageModule: commands are answered only while the module is installed");
  return manager->HandleCommand(command, arguments);
}

// Tells the archive about streams opened on a recording. Before install and after removal the
// streams are simply not followed.
void StorageModule::StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> streams) {
  const std::shared_ptr<StorageManager> manager = mStorageManager;
  if (!manager) return;
  try {
    manager->recordingArchive->StreamsOpened(path, std::move(streams));
  } catch (const std::exception& error) {
    // A reader the archive cannot follow (a path without a file) still reads.
    ZqPrintWarning("StorageModule::StreamsOpened %s: %s", path.c_str(), error.what());
  }
}

// Returns an object by value and so cannot signal absence with null as the getters below do; it
// throws instead. The provider shares ownership of the locations and stays usable after the module
// is removed.
DiskSpaceInfoProvider StorageModule::GetDiskSpaceInfoProvider() const {
  if (!mStorageManager)
    throw std::runtime_error("StorageModule: no storage locations while the module is not installed");
  return DiskSpaceInfoProvider(
      std::shared_ptr<const StorageLocationManagerInterface>(mStorageManager->storageLocationManager));
}

// Null while the module is not installed or when no loaded module fills the role, so callers have
// to test it.
UserErrorHandler* StorageModule::GetUserErrorHandler() const {
  return mEngine == nullptr ? nullptr : FindRole<UserErrorHandler>(*mEngine);
}

// Null before install and after removal. A caller that keeps the pointer keeps the archive alive,
// but not running: it is shut down when the manager stops.
std::shared_ptr<RecordingArchive> StorageModule::GetRecordingArchive() const {
  return mStorageManager ? mStorageManager->recordingArchive : nullptr;
}

std::shared_ptr<StorageLocationManagerInterface> StorageModule::GetStorageLocations() const {
  return mStorageManager ? mStorageManager->storageLocationManager : nullptr;
}

// The same rule as for the archive: test for null, and prefer a weak pointer for long-term use, as
// the API registrations do.
std::shared_ptr<RecordingManager> StorageModule::GetRecordingManager() const {
  return mStorageManager ? mStorageManager->recordingManager : nullptr;
}
