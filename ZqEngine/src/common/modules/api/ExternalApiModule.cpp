#include <modules/api/ExternalApiModule.h>

namespace Api {

void ExternalApiModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void ExternalApiModule::OnModuleRemove() {}

std::string ExternalApiModule::GetModuleId() { return kModuleId; }

std::string ExternalApiModule::GetModuleName() { return "External API"; }

}  // namespace Api
