#pragma once

#include "SimulatorOptions.h"

#include <core/product/ProductMainModule.h>
#include <core/ui/FileOpenHandler.h>

// The application's main module: loads the modules the application works with and, once they
// have loaded, starts the simulated array (the demo simulation unless the command line names
// another recording or turns it off).
class CameraMainModule : public ProductMainModule, public FileOpenHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.app.CameraMainModule";

  explicit CameraMainModule(SimulatorOptions simulator = {});

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  void OnModulesLoaded() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleDependencies() override;
  void SetConfigParameters(ProductConfigurationParameters& parameters) override;

  // No document windows yet: the request is logged.
  void OpenFile(const std::string& path) override;

 private:
  // Failures are logged; the program runs on without the simulated array.
  void StartSimulatedArray();

  const SimulatorOptions mSimulator;
  ZqEngine* mEngine = nullptr;
};
