#include <modules/arrayconnection/SourceDiscoveryModule.h>

void SourceDiscoveryModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void SourceDiscoveryModule::OnModuleRemove() {}

std::string SourceDiscoveryModule::GetModuleId() { return "com.brellix.SourceDiscovery"; }

std::string SourceDiscoveryModule::GetModuleName() { return "Source discovery"; }
