#include <modules/node/NodeConfigurationModule.h>

void NodeConfigurationModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void NodeConfigurationModule::OnModuleRemove() {}

std::string NodeConfigurationModule::GetModuleId() { return "com.brellix.modules.NodeConfigurationModule"; }

std::string NodeConfigurationModule::GetModuleName() { return "Node configuration"; }
