#pragma once

#include <core/module/ZqEngineModule.h>

#include <memory>
#include <string>

class TlsController;

// The module "TLS setup": owns the TLS certificate controller of the external API server.
class TlsModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.TlsModule";

  // Makes a new controller (replacing an earlier one); reads no file.
  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;

  // Empty before installation.
  std::shared_ptr<TlsController> GetTlsController() const { return mController; }

 private:
  std::shared_ptr<TlsController> mController;
};
