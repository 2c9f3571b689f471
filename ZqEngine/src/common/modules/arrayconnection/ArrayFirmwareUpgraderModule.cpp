#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>

void ArrayFirmwareUpgraderModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void ArrayFirmwareUpgraderModule::OnModuleRemove() {}

std::string ArrayFirmwareUpgraderModule::GetModuleId() { return kModuleId; }

std::string ArrayFirmwareUpgraderModule::GetModuleName() { return "Array firmware upgrader"; }
