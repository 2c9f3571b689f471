#include <modules/storage/StorageModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/location/InternalStorageLocationManager.h>
#include <core/store/events/SystemEventSeverity.h>
#include <core/ui/UserErrorHandler.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>

#include <stdexcept>

void StorageModule::OnModuleInstall(ZqEngine& engine) {
  mEngine = &engine;
  try {
    mLocations = std::make_shared<InternalStorageLocationManager>();
    RecordingArchive::Environment environment;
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

void StorageModule::OnModuleRemove() {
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
