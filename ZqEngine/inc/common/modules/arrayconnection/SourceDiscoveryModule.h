#pragma once

#include <core/engine/ConnectedSourcesReport.h>
#include <core/module/CommandHandler.h>
#include <core/module/ZqEngineModule.h>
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
// (arrays unless a server process already owns them, simulated arrays, and the stand-alone
// network and USB cameras as the product's configuration parameters ask) and stopped when the
// module is removed. Its live sources pre-calculate their beamforming configurations
// into the process-wide configuration cache as they appear, before their list is announced.
//
// Commands (names compared exactly), each replying with the source setup {"arrayConnections":
// the input stream group attributes of every array and simulated array, "cameraConnections":
// those of every camera, "arrayGroups": the known array groups in their key-value form}:
//   "ListSourceSetup"        parameters not read
//   "StoreKnownArrayGroups"  {"knownArrayGroups": the new known groups, each in the key-value
//                            form of an array group}: replaces and stores them in that order
//                            and rebuilds the live sources
// Failures: ZqUnknownCommandError for any other name; ZqException Unavailable
// "SourceDiscoveryModule: the source discovery is not installed" outside install and removal;
// the key-value list's and the values' own errors for a missing or mistyped "knownArrayGroups";
// ZqException InvalidInput "StoreKnownArrayGroups: ..." naming the entry of a group that cannot
// be read, has no array or holds a number that is not finite; a store failure as the store
// reports it. A refused list changes neither the known groups nor the stored ones.
class SourceDiscoveryModule : public ZqEngineModule, public ConnectedSourcesReport, public CommandHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.SourceDiscovery";

  SourceDiscoveryModule();
  ~SourceDiscoveryModule() override;

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  void OnModulesLoaded() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  CommandHandler* GetCommandHandler() override { return this; }

  ZqKeyValueList HandleCommand(const std::string& command, const ZqKeyValueList& parameters) override;

  // The source discovery; empty before install and after removal.
  std::shared_ptr<ZqSourceDiscovery> GetSourceDiscovery() const { return mSourceDiscovery; }
  // The stored and live sources for the diagnostics archive; empty lists without a discovery.
  ZqKeyValueList ListConnectedSources() override;

  // Starts a simulated array playing the recording or simulation folder and logs the outcome;
  // empty when it could not start (no discovery, simulated arrays not discovered, a recording
  // that cannot be played, an opening that `progress` gave up), the reason then in *reason when
  // given (with what the simulation folder's "error.json" says).
  std::optional<ArraySimulator> StartSimulator(const std::filesystem::path& recording,
                                               const ArraySimulatorController::OpeningProgress& progress = {},
                                               std::string* reason = nullptr);

 private:
  std::shared_ptr<ZqSourceDiscovery> mSourceDiscovery;
};
