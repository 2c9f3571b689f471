#pragma once

#include <core/module/CommandHandler.h>
#include <core/module/ZqEngineModule.h>

#include <string>

// Relays live streams of a recording server to its clients.
class ServerStreamsProvider : public ZqEngineModule, public CommandHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.server.passthrough.ServerStreamsProvider";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  CommandHandler* GetCommandHandler() override { return this; }

  // No commands yet: every command is refused with std::runtime_error.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
};
