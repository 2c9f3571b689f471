#include <modules/storage/StorageModule.h>

#include <core/engine/ZqEngine.h>
#include <core/ui/UserErrorHandler.h>

#include <zqf/error/ZqException.h>

#include <stdexcept>

void StorageModule::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

void StorageModule::OnModuleRemove() { mEngine = nullptr; }

std::string StorageModule::GetModuleId() { return kModuleId; }

std::string StorageModule::GetModuleName() { return "Storage"; }

std::list<std::string> StorageModule::GetModuleRoles() { return {StreamsLifetimeManager::kRoleId}; }

ZqKeyValueList StorageModule::HandleCommand(const std::string& command, const ZqKeyValueList& /*arguments*/) {
  throw ZqException(ZqErrorKind::Unsupported, "StorageModule: Unknown command " + command);
}

void StorageModule::StreamsOpened(const std::string& /*path*/, std::shared_ptr<MultiplexedInputStreams> /*streams*/) {}

UserErrorHandler* StorageModule::GetUserErrorHandler() const {
  if (mEngine == nullptr) {
    return nullptr;
  }
  return FindRole<UserErrorHandler>(*mEngine);
}
