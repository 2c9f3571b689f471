#pragma once

#include <core/module/ZqEngineModule.h>

#include <string>

namespace Api {

// The module of the external API server.
class ExternalApiModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.ExternalApiModule";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};

}  // namespace Api
