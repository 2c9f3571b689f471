#pragma once

#include <core/module/CommandHandler.h>
#include <core/module/StreamsLifetimeManager.h>
#include <core/module/ZqEngineModule.h>

#include <string>

class UserErrorHandler;

// The storage locations of recordings. It fills the StreamsLifetimeManager role and reports to
// the user through the module that fills the UserErrorHandler role, when there is one.
class StorageModule : public ZqEngineModule, public CommandHandler, public StreamsLifetimeManager {
 public:
  static constexpr const char* kModuleId = "com.brellix.storage.StorageModule";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleRoles() override;
  CommandHandler* GetCommandHandler() override { return this; }

  // No commands yet: every command is refused with std::runtime_error.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
  // Nothing is kept of opened recordings yet.
  void StreamsOpened(const std::string& path, std::shared_ptr<MultiplexedInputStreams> streams) override;

  // The user-error handler while installed; null when no loaded module fills the role.
  UserErrorHandler* GetUserErrorHandler() const;

 private:
  ZqEngine* mEngine = nullptr;
};
