#pragma once

#include <core/engine/CommandHandler.h>
#include <core/engine/ZqEngineModule.h>

#include <string>

class SessionProvider;

// Debug commands for connected arrays. It works on the session of the module that fills the
// SessionProvider role, when there is one.
class ArrayDebugModule : public ZqEngineModule, public CommandHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.ArrayDebugModule";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  CommandHandler* GetCommandHandler() override { return this; }

  // No commands yet: every command is refused with std::runtime_error.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;

  // The session provider while installed; null when no loaded module fills the role.
  SessionProvider* GetSessionProvider() const;

 private:
  ZqEngine* mEngine = nullptr;
};
