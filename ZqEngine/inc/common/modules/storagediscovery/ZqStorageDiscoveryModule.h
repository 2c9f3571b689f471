#pragma once

#include <core/engine/ZqEngineModule.h>

#include <string>

// The module "com.brellix.StorageDiscovery". Finds recording servers on the network.
class ZqStorageDiscoveryModule : public ZqEngineModule {
 public:
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
