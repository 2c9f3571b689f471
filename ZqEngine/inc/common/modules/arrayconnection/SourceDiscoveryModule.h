#pragma once

#include <core/engine/ZqEngineModule.h>
#include <core/product/ConnectedSourcesReport.h>
#include <core/source/discovery/ArraySimulatorController.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

class ZqSourceDiscovery;

// Finds the live and stored sources of the system (arrays, simulated arrays, recordings). Owns
// the one source discovery, whose arrays are found by ArrayConnections::ArrayDiscovery: made
// when the module is installed, paced by the audio engine's
// endpoint when the audio engine is loaded by then, started when all modules have loaded
// (arrays unless a server process already owns them, simulated arrays, no cameras) and stopped
// when the module is removed.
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

  // Starts a simulated array playing the recording or simulation folder and logs the outcome;
  // empty when it could not start (no discovery, simulated arrays not discovered, a recording
  // that cannot be played, an opening that `progress` gave up).
  std::optional<ArraySimulator> StartSimulator(const std::filesystem::path& recording,
                                               const ArraySimulatorController::OpeningProgress& progress = {});

 private:
  std::shared_ptr<ZqSourceDiscovery> mSourceDiscovery;
};
