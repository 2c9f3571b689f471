#pragma once

#include <core/engine/ZqEngineModule.h>
#include <core/product/ConnectedSourcesReport.h>

#include <memory>
#include <string>

class ZqSourceDiscovery;

// Finds the live and stored sources of the system (arrays, recordings). Owns the one source
// discovery: made when the module is installed, started when all modules have loaded (arrays
// unless a server process already owns them, simulated arrays, no cameras) and stopped when the
// module is removed.
class SourceDiscoveryModule : public ZqEngineModule, public ConnectedSourcesReport {
 public:
  static constexpr const char* kModuleId = "com.brellix.SourceDiscovery";

  SourceDiscoveryModule();
  ~SourceDiscoveryModule() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  void OnModulesLoaded() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;

  // The source discovery; empty before install and after removal.
  std::shared_ptr<ZqSourceDiscovery> GetSourceDiscovery() const { return mSourceDiscovery; }
  // The stored and live sources for the diagnostics archive; empty lists without a discovery.
  ZqKeyValueList ListConnectedSources() override;

 private:
  std::shared_ptr<ZqSourceDiscovery> mSourceDiscovery;
};
