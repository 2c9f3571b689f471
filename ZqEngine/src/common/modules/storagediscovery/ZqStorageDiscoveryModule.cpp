#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

void ZqStorageDiscoveryModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void ZqStorageDiscoveryModule::OnModuleRemove() {}

std::string ZqStorageDiscoveryModule::GetModuleId() { return kModuleId; }

std::string ZqStorageDiscoveryModule::GetModuleName() { return "Storage discovery"; }
