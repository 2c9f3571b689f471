#pragma once

#include <core/engine/CommandHandler.h>
#include <core/engine/ZqEngineModule.h>

#include <string>

// The module "com.brellix.server.passthrough.ServerStreamsProvider": relays live streams of a
// recording server to its clients.
class ServerStreamsProvider : public ZqEngineModule, public CommandHandler {
 public:
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  CommandHandler* GetCommandHandler() override { return this; }

  // No commands yet: every command is refused with std::runtime_error.
  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& arguments) override;
};
