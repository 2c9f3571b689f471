#pragma once

#include <core/module/ZqEngineModule.h>

#include <string>

// Runs the handheld unit as a node with its device state.
class NodeConfigurationModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.modules.NodeConfigurationModule";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
