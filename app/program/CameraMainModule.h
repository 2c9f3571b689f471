#pragma once

#include "SimulatorOptions.h"

#include <core/engine/ProductMainModule.h>
#include <core/ui/FileOpenHandler.h>

#include <atomic>
#include <future>
#include <memory>

// The application's main module: loads the modules the application works with and, once they
// have loaded, starts the simulated array (the demo simulation unless the command line names
// another recording or turns it off). The simulated array opens on a pool thread, off the
// start-up path, so that the program runs and answers its signals meanwhile; shutdown gives the
// opening up and waits for it before any module goes.
class CameraMainModule : public ProductMainModule, public FileOpenHandler {
 public:
  static constexpr const char* kModuleId = "com.brellix.app.CameraMainModule";

  explicit CameraMainModule(SimulatorOptions simulator = {});

  void OnModuleInstall(ZqEngine& engine) override;
  void OnModuleRemove() override;
  void OnModulesLoaded() override;
  void OnModulesWillBeUnLoaded() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;
  std::list<std::string> GetModuleDependencies() override;
  void SetConfigParameters(ProductConfigurationParameters& parameters) override;

  // No document windows yet: the request is logged.
  void OpenFile(const std::string& path) override;

 private:
  // Failures are logged; the program runs on without the simulated array.
  void StartSimulatedArray();
  // Gives up a start still opening its recording and waits for it to end.
  void StopStarting();

  const SimulatorOptions mSimulator;
  ZqEngine* mEngine = nullptr;
  // Set by shutdown; the opening asks it between its steps.
  std::shared_ptr<std::atomic<bool>> mGiveUpStarting = std::make_shared<std::atomic<bool>>(false);
  std::future<void> mStarting;
};
