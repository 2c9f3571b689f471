#pragma once

#include <core/module/ZqEngineModule.h>

#include <string>

// Finds recording servers on the network.
class ZqStorageDiscoveryModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.StorageDiscovery";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
