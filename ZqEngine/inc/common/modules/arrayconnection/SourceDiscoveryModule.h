#pragma once

#include <core/engine/ZqEngineModule.h>

#include <string>

// Finds the live and stored sources of the system (arrays, recordings).
class SourceDiscoveryModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.SourceDiscovery";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
