#pragma once

#include <core/api/ExternalApi.h>
#include <core/module/ZqEngineModule.h>

#include <string>

namespace Api {

// The module of the external API server. It holds the commands the other modules register; they
// run in process for now.
class ExternalApiModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.ExternalApiModule";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;

  ExternalApi& GetApi() { return mApi; }

 private:
  ExternalApi mApi;
};

}  // namespace Api
