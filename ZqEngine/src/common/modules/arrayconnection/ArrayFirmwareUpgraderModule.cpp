#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>

#include <modules/arrayconnection/ArrayDiscovery.h>
#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>
#include <modules/arrayconnection/EngineArrayDiscovery.h>

#include <mutex>
#include <utility>

ArrayFirmwareUpgraderModule::ArrayFirmwareUpgraderModule() = default;

ArrayFirmwareUpgraderModule::~ArrayFirmwareUpgraderModule() = default;

void ArrayFirmwareUpgraderModule::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

void ArrayFirmwareUpgraderModule::OnModulesLoaded() {
  if (mEngine) {
    ZqEngine& engine = *mEngine;
    auto upgrader = std::make_shared<ArrayFirmwareUpgrader>(ArrayFirmwareUpgrader::Of([&engine] {
      return std::dynamic_pointer_cast<ArrayConnections::ArrayDiscovery>(
          ArrayConnections::FindEngineArrayDiscovery(engine));
    }));
    std::lock_guard<std::mutex> lock(mMutex);
    mUpgrader = std::move(upgrader);
  }
}

void ArrayFirmwareUpgraderModule::OnModuleRemove() {
  std::shared_ptr<ArrayFirmwareUpgrader> upgrader;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    upgrader = std::move(mUpgrader);
    mUpgrader.reset();
  }
  mEngine = nullptr;
}

std::string ArrayFirmwareUpgraderModule::GetModuleId() { return kModuleId; }

std::string ArrayFirmwareUpgraderModule::GetModuleName() { return "Array firmware upgrader"; }

std::shared_ptr<ArrayFirmwareUpgrader> ArrayFirmwareUpgraderModule::GetArrayFirmwareUpgrader() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mUpgrader;
}
