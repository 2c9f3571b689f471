#pragma once

#include <core/module/CommandHandler.h>
#include <core/module/StreamsLifetimeManager.h>
#include <core/module/ZqEngineModule.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <memory>
#include <string>
#include <vector>

class DiskSpaceInfoProvider;
class RecordingArchive;
class RecordingManager;
class SourceQueryResult;
class StorageLocationManagerInterface;
class StorageManager;
class UserErrorHandler;
namespace Api {
class ExternalApiModule;
}

// The engine module of recording storage ("com.brellix.storage.StorageModule"). Installing it
// creates the storage manager (storage locations, recording manager, archive, purging) and raises
// the start-up notices about the unit's persistent and logging storage; when all modules have
// loaded it starts the storage manager on the live sources of the source discovery and hands the
// daily "RecordingDatabaseReindexTask" (first run 5 s later) to the task scheduler, for products
// other than 0, 1 and 3. Before modules unload the storage manager stops; removing the module
// releases it. It fills the streams-lifetime role and answers the storage commands through the
// storage manager. It also registers "StartRecording", "StopRecording", the encryption commands,
// the recording schedules, the recording commands (pre-buffers, slicing, disk status, connected
// disks, recording states, listing and deleting recordings, disk space), purge options with their
// change streams and "GetArrayAvatars" with the external API module when one is loaded.
//
// Threads: the module hooks run on the thread that loads modules; commands and StreamsOpened on
// their callers' threads, between install and remove.
class StorageModule : public ZqEngineModule, public CommandHandler, public StreamsLifetimeManager {
 public:
  static constexpr const char* kModuleId = "com.brellix.storage.StorageModule";
  static constexpr const char* kReindexTaskName = "RecordingDatabaseReindexTask";
  // The start-up markers, in the platform's temporary directory, and the binary-deploy marker.
  static constexpr const char* kRepairedMarker = ".persistent_data_repaired";
  static constexpr const char* kFormattedMarker = ".persistent_data_formatted";
  static constexpr const char* kBinaryDeployMarker = "/opt/brellix/loomhost/bin/IS_BINARY_DEPLOY";

  ~StorageModule() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleDependencies() override;
  std::list<std::string> GetModuleRoles() override;
  void OnModulesLoaded() override;
  void OnModulesWillBeUnLoaded() override;
  CommandHandler* GetCommandHandler() override { return this; }

  // What StorageManager::HandleCommand answers; its exceptions pass through.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  // Passed on to the archive while a storage manager is held; a reader the archive cannot follow
  // is logged and read all the same.
  void StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> streams) override;

  // A new provider over the storage locations at each call.
  DiskSpaceInfoProvider GetDiskSpaceInfoProvider() const;

  // The storage manager between install and remove; null otherwise.
  std::shared_ptr<StorageManager> GetStorageManager() const { return mStorageManager; }
  // The user-error handler now; null when no loaded module fills the role.
  UserErrorHandler* GetUserErrorHandler() const;
  // The parts of the storage manager; null without one.
  std::shared_ptr<RecordingArchive> GetRecordingArchive() const;
  std::shared_ptr<StorageLocationManagerInterface> GetStorageLocations() const;
  std::shared_ptr<RecordingManager> GetRecordingManager() const;

 private:
  void RaiseStartUpNotices();
  void RegisterApiCommands(const std::shared_ptr<SourceQueryResult>& live);
  // Recording schedules, the recording commands, purge options and array avatars.
  void RegisterStorageApiCommands(Api::ExternalApiModule& api);

  ZqEngine* mEngine = nullptr;
  std::shared_ptr<StorageManager> mStorageManager;
  // The recording and encryption commands of every client's API, while the manager runs.
  std::vector<ZqScopedConnection> mApiRegistrations;
};
