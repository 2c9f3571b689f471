#pragma once

#include <core/engine/ProductMainModule.h>

// The main module an engine makes when it is given none (scripts and tests): product name
// "ZqEngine Default (probably script or test)", every other parameter at its default.
class DefaultMainModule : public ProductMainModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.modules.DefaultMainModule";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  void SetConfigParameters(ProductConfigurationParameters& parameters) override;
};
