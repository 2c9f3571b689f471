#pragma once

#include <core/engine/ZqEngineModule.h>

#include <string>

// The module "com.brellix.modules.NodeConfigurationModule". Runs the handheld unit as a node with its device state.
class NodeConfigurationModule : public ZqEngineModule {
 public:
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
