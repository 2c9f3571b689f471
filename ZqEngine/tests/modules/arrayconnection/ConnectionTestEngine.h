#pragma once

#include <core/engine/ProductConfigurationParameters.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

// An engine whose main module records the system errors, with the session LED flag and the
// firmware upgrade requirement a test chooses and, when asked, the event database (in the
// platform's settings folder); array connections need one.
class ConnectionTestMainModule : public ProductMainModule {
 public:
  explicit ConnectionTestMainModule(bool sessionLedGreen, bool useEventDatabase = false,
                                    bool requireFirmwareUpgrade = true)
      : mSessionLedGreen(sessionLedGreen),
        mUseEventDatabase(useEventDatabase),
        mRequireFirmwareUpgrade(requireFirmwareUpgrade) {}

  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
  std::string GetModuleId() override { return "com.brellix.test.ArrayConnectionMain"; }
  std::string GetModuleName() override { return "Array connection test"; }
  std::list<std::string> GetModuleDependencies() override { return {}; }
  void SetConfigParameters(ProductConfigurationParameters& parameters) override {
    parameters.productName = "Array connection test";
    parameters.sessionLedGreen = mSessionLedGreen;
    parameters.useEventDatabase = mUseEventDatabase;
    parameters.requireFirmwareUpgrade = mRequireFirmwareUpgrade;
  }

  // The keys of the raised errors, in key order.
  std::vector<std::string> ErrorKeys() {
    std::vector<std::string> keys;
    for (const auto& error : GetSystemErrors()) {
      keys.push_back(error.key);
    }
    return keys;
  }
  // The raised error of the key; a default error when none.
  SystemError Error(const std::string& key) {
    for (const auto& error : GetSystemErrors()) {
      if (error.key == key) {
        return error;
      }
    }
    return {};
  }

 private:
  const bool mSessionLedGreen;
  const bool mUseEventDatabase;
  const bool mRequireFirmwareUpgrade;
};

class ConnectionTestEngine {
 public:
  explicit ConnectionTestEngine(bool sessionLedGreen = false, bool useEventDatabase = false,
                                bool requireFirmwareUpgrade = true) {
    auto module = std::make_unique<ConnectionTestMainModule>(sessionLedGreen, useEventDatabase, requireFirmwareUpgrade);
    module->Setup(nullptr);
    mMain = module.get();
    mEngine = std::make_unique<ZqEngine>(std::move(module), false);
  }

  ConnectionTestMainModule& Main() { return *mMain; }
  ZqEngine& Engine() { return *mEngine; }

 private:
  ConnectionTestMainModule* mMain = nullptr;
  std::unique_ptr<ZqEngine> mEngine;
};
