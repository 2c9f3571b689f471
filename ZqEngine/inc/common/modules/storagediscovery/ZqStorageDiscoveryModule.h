#pragma once

#include <core/module/ZqEngineModule.h>

#include <memory>
#include <string>

class ZqServerDiscovery;

// The module of the recording-server discovery: creates it when installed, starts it when every
// module has loaded and stops and releases it when removed. Commands to the module's id go to
// the discovery ("GetCurrentServer", "ListServers"); before installation there is no handler.
class ZqStorageDiscoveryModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.StorageDiscovery";

  ZqStorageDiscoveryModule();
  ~ZqStorageDiscoveryModule() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  void OnModulesLoaded() override;
  CommandHandler* GetCommandHandler() override;

  // Null before installation and after removal.
  std::shared_ptr<ZqServerDiscovery> GetServerDiscovery() const { return mDiscovery; }

 private:
  std::shared_ptr<ZqServerDiscovery> mDiscovery;
  CommandHandler* mCommandHandler = nullptr;
};
