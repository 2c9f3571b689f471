#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>

#include <modules/arrayconnection/ArrayDiscovery.h>
#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>
#include <modules/arrayconnection/EngineArrayDiscovery.h>

#include <core/stream/InputStreamGroup.h>

#include <mutex>
#include <utility>

namespace {

std::shared_ptr<ArrayConnections::ArrayDiscovery> EngineDiscovery(ZqEngine& engine) {
  return std::dynamic_pointer_cast<ArrayConnections::ArrayDiscovery>(ArrayConnections::FindEngineArrayDiscovery(engine));
}

ArrayFirmwareUpgrader::Discovery DiscoveryOf(ZqEngine& engine) {
  ArrayFirmwareUpgrader::Discovery discovery;
  discovery.connections = [&engine] {
    const std::shared_ptr<::ArrayDiscovery> arrays = ArrayConnections::FindEngineArrayDiscovery(engine);
    return arrays ? arrays->GetConnections() : std::vector<std::shared_ptr<InputStreamGroup>>();
  };
  discovery.holdBack = [&engine](const std::string& arrayIdentifier) {
    if (const auto arrays = EngineDiscovery(engine)) {
      arrays->BlackListArray(arrayIdentifier);
      // The listing runs after the queued blacklisting: the connection is inactive when it returns.
      arrays->GetConnections();
    }
  };
  discovery.release = [&engine](const std::string& arrayIdentifier) {
    if (const auto arrays = EngineDiscovery(engine)) {
      arrays->RemoveArrayFromBlackList(arrayIdentifier);
    }
  };
  return discovery;
}

}  // namespace

ArrayFirmwareUpgraderModule::ArrayFirmwareUpgraderModule() = default;

ArrayFirmwareUpgraderModule::~ArrayFirmwareUpgraderModule() = default;

void ArrayFirmwareUpgraderModule::OnModuleInstall(ZqEngine& engine) { mEngine = &engine; }

void ArrayFirmwareUpgraderModule::OnModulesLoaded() {
  if (mEngine) {
    auto upgrader = std::make_shared<ArrayFirmwareUpgrader>(DiscoveryOf(*mEngine));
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
