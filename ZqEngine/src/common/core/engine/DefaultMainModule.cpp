/*
 * A main module that does nothing on installation or removal and gives just an id, a name and a
 * default product name.
 */
#include <core/engine/DefaultMainModule.h>

void DefaultMainModule::OnModuleInstall(ZqEngine& /*engine*/) {}

void DefaultMainModule::OnModuleRemove() {}

std::string DefaultMainModule::GetModuleId() { return kModuleId; }

std::string DefaultMainModule::GetModuleName() { return "DefaultMainModule"; }

void DefaultMainModule::SetConfigParameters(ProductConfigurationParameters& parameters) {
  parameters.productName = "ZqEngine Default (probably script or test)";
}
