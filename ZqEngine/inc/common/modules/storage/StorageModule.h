#pragma once

#include <core/module/CommandHandler.h>
#include <core/module/StreamsLifetimeManager.h>
#include <core/module/ZqEngineModule.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <memory>
#include <string>
#include <vector>

class RecordingArchive;
class RecordingManager;
struct StorageModuleManagerSlot;
class SourceQueryResult;
class StorageLocationManagerInterface;
class UserErrorHandler;

// The storage locations of recordings and their archive. It fills the StreamsLifetimeManager
// role and reports to the user through the module that fills the UserErrorHandler role, when
// there is one. The archive is made when the module is installed (over the internal recording
// folder, with an index rebuild queued) and shut down when it is removed.
//
// Once all modules are loaded it runs the recording manager on the live sources of the source
// discovery module (when one is loaded), recording into the internal recording folder, and
// registers "StartRecording", "StopRecording" and the encryption commands with the external API
// module (when one is loaded). Removal stops every recording, writing out what is queued.
class StorageModule : public ZqEngineModule, public CommandHandler, public StreamsLifetimeManager {
 public:
  static constexpr const char* kModuleId = "com.brellix.storage.StorageModule";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModulesLoaded() override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleRoles() override;
  CommandHandler* GetCommandHandler() override { return this; }

  // No commands yet: every command is refused with std::runtime_error.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  // Registers the reader with the archive, which tells it when its file is deleted or cut.
  void StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> streams) override;

  // The user-error handler while installed; null when no loaded module fills the role.
  UserErrorHandler* GetUserErrorHandler() const;
  // The archive while installed; null before, after, or when it could not be made (logged). The
  // recording manager hands it its closed recordings (RecordingArchive::RecordingsClosed) and its
  // source states (RecordingStatusChanged).
  std::shared_ptr<RecordingArchive> GetRecordingArchive() const { return mArchive; }
  // The storage locations of the archive while installed; null otherwise.
  std::shared_ptr<StorageLocationManagerInterface> GetStorageLocations() const { return mLocations; }
  // The recording manager once all modules are loaded; null before, after, or when it could not
  // be made (logged).
  std::shared_ptr<RecordingManager> GetRecordingManager() const { return mRecordingManager; }

 private:
  void StartRecordingManager();

  ZqEngine* mEngine = nullptr;
  std::shared_ptr<StorageLocationManagerInterface> mLocations;
  std::shared_ptr<RecordingArchive> mArchive;
  std::shared_ptr<RecordingManager> mRecordingManager;
  // The manager as the archive reaches it (its active recordings, its disk space), held weakly.
  std::shared_ptr<StorageModuleManagerSlot> mManagerSlot;
  std::vector<ZqScopedConnection> mRecordingConnections;
};
