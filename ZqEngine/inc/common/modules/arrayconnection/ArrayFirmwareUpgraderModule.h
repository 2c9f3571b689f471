#pragma once

#include <core/engine/ZqEngineModule.h>

#include <string>

// Upgrades the firmware of connected arrays.
class ArrayFirmwareUpgraderModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.arrayconnection.ArrayFirmwareUpgrader";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
