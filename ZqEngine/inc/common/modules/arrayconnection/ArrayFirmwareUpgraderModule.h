#pragma once

#include <core/engine/ZqEngineModule.h>

#include <string>

// The module "com.brellix.arrayconnection.ArrayFirmwareUpgrader". Upgrades the firmware of connected arrays.
class ArrayFirmwareUpgraderModule : public ZqEngineModule {
 public:
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
