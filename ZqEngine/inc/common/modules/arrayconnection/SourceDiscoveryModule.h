#pragma once

#include <core/engine/ZqEngineModule.h>

#include <string>

// The module "com.brellix.SourceDiscovery". Finds the live and stored sources of the system (arrays, recordings).
class SourceDiscoveryModule : public ZqEngineModule {
 public:
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
