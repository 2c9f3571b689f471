#pragma once

#include <core/module/ZqEngineModule.h>

#include <zqf/platform/ZqBatteryAccess.h>

#include <memory>
#include <string>

class SoftwareUpdater;

// Owns the product's software updater while it is installed. An update may start when the unit
// runs without battery, or on a battery with at least 5 percent charge while on external power,
// or at least 50 percent otherwise.
class SoftwareUpdateModule : public ZqEngineModule {
 public:
  static constexpr const char* kModuleId = "com.brellix.SoftwareUpdateModule";

  SoftwareUpdateModule();
  ~SoftwareUpdateModule() override;

  // Creates the updater with the main module's product name and version.
  void OnModuleInstall(ZqEngine& engine) override;
  // Deletes the updater.
  void OnModuleRemove() override;
  std::string GetModuleId() override;
  std::string GetModuleName() override;

  // The updater; null while the module is not installed. The module keeps it.
  SoftwareUpdater* GetSoftwareUpdater() const { return mUpdater.get(); }

  // The update condition for the given battery access.
  static bool MayUpdateWithBattery(const ZqBatteryAccess& battery);

 private:
  std::unique_ptr<SoftwareUpdater> mUpdater;
};
