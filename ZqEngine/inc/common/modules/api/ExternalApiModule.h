#pragma once

#include <core/engine/ZqEngineModule.h>

#include <string>

namespace Api {

// The module "com.brellix.ExternalApiModule": the external API server.
class ExternalApiModule : public ZqEngineModule {
 public:
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};

}  // namespace Api
