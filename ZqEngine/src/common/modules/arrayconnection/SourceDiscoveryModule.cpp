#include <modules/arrayconnection/SourceDiscoveryModule.h>

void SourceDiscoveryModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void SourceDiscoveryModule::OnModuleRemove() {}

std::string SourceDiscoveryModule::GetModuleId() { return kModuleId; }

std::string SourceDiscoveryModule::GetModuleName() { return "Source discovery"; }
