#include <modules/node/NodeConfigurationModule.h>

void NodeConfigurationModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void NodeConfigurationModule::OnModuleRemove() {}

std::string NodeConfigurationModule::GetModuleId() { return kModuleId; }

std::string NodeConfigurationModule::GetModuleName() { return "Node configuration"; }
