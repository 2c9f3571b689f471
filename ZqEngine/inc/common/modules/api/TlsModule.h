#pragma once

#include <core/module/ZqEngineModule.h>

#include <string>

// Holds the TLS settings of the external API server.
class TlsModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.TlsModule";

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
};
