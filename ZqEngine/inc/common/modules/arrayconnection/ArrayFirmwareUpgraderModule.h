#pragma once

#include <core/module/ZqEngineModule.h>

#include <memory>
#include <mutex>
#include <string>

class ArrayFirmwareUpgrader;

// Owns the engine's ArrayFirmwareUpgrader, which works on the array discovery of the source
// discovery module ("com.brellix.SourceDiscovery") as that module has it at each call, and holds
// arrays back from activation through that discovery's blacklist. The upgrader is made when all
// modules have loaded and dropped when the module is removed; holders of it keep it alive but
// must not use it after the engine is gone.
class ArrayFirmwareUpgraderModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.arrayconnection.ArrayFirmwareUpgrader";

  ArrayFirmwareUpgraderModule();
  ~ArrayFirmwareUpgraderModule() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  void OnModulesLoaded() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;

  // Empty before all modules have loaded and after removal. Any thread.
  std::shared_ptr<ArrayFirmwareUpgrader> GetArrayFirmwareUpgrader() const;

 private:
  ZqEngine* mEngine = nullptr;
  mutable std::mutex mMutex;  // guards mUpgrader
  std::shared_ptr<ArrayFirmwareUpgrader> mUpgrader;
};
