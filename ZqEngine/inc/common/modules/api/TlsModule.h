#pragma once

#include <core/engine/ZqEngineModule.h>

#include <string>

// The module "com.brellix.TlsModule". Holds the TLS settings of the external API server.
class TlsModule : public ZqEngineModule {
 public:
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
