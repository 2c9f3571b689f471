#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <core/source/discovery/SourceDiscoveryHelper.h>
#include <core/source/discovery/ZqSourceDiscovery.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

SourceDiscoveryModule::SourceDiscoveryModule() = default;

SourceDiscoveryModule::~SourceDiscoveryModule() = default;

void SourceDiscoveryModule::OnModuleInstall(ZqEngine& /*engine*/) {
  mSourceDiscovery = std::make_shared<ZqSourceDiscovery>(nullptr, ArrayDiscovery::DiscoveryMode::Normal,
                                                         ArrayDiscovery::TimeSyncMode::Enabled);
}

void SourceDiscoveryModule::OnModulesLoaded() {
  if (!mSourceDiscovery || mSourceDiscovery->IsRunning()) {
    return;
  }
  DiscoveryOptions options;
  options.discoverArrays = !ZqPlatform::GetInstance()->ServerProcessAlreadyPresent();
  options.discoverSimulatedArrays = true;
  mSourceDiscovery->StartDiscovery(options);
}

void SourceDiscoveryModule::OnModuleRemove() {
  if (mSourceDiscovery && mSourceDiscovery->IsRunning()) {
    mSourceDiscovery->StopDiscovery();
  }
  mSourceDiscovery.reset();
}

ZqKeyValueList SourceDiscoveryModule::ListConnectedSources() {
  const std::shared_ptr<ZqSourceDiscovery> discovery = mSourceDiscovery;
  if (!discovery) {
    return ZqKeyValueList{{"stored", ZqValue(ZqValueList())}, {"live", ZqValue(ZqValueList())}};
  }
  return SourceDiscoveryHelper::ListConnectedSources(*discovery);
}

std::string SourceDiscoveryModule::GetModuleId() { return kModuleId; }

std::string SourceDiscoveryModule::GetModuleName() { return "Source discovery"; }
