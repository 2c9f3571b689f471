/*
 * Creates the updater when the module is installed, drops it on removal, and decides from the
 * battery's state whether an update may run.
 */
#include <core/update/SoftwareUpdateModule.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>

#include <zqf/platform/ZqPlatform.h>
#include <zqf/update/SoftwareUpdater.h>

SoftwareUpdateModule::SoftwareUpdateModule() = default;

SoftwareUpdateModule::~SoftwareUpdateModule() = default;

void SoftwareUpdateModule::OnModuleInstall(ZqEngine& /*engine*/) {
  const ProductMainModule& mainModule = ZqEngine::GetMainModule();
  // The updater gets a function, not a value, so the battery is read anew whenever it asks.
  mUpdater = std::make_unique<SoftwareUpdater>(
      mainModule.GetProductName(), mainModule.GetProductVersion().ToString(ZqVersion::Full),
      [] { return MayUpdateWithBattery(ZqPlatform::GetInstance()->GetBatteryAccess()); });
}

void SoftwareUpdateModule::OnModuleRemove() { mUpdater.reset(); }

std::string SoftwareUpdateModule::GetModuleId() { return kModuleId; }

std::string SoftwareUpdateModule::GetModuleName() { return "Software Update Module"; }

bool SoftwareUpdateModule::MayUpdateWithBattery(const ZqBatteryAccess& battery) {
  const auto* reading = std::get_if<ZqBatteryChargeReading>(&battery);
  // Without a reading, here or below, nothing speaks against updating.
  if (reading == nullptr || !reading->read) {
    return true;
  }
  const std::optional<BatteryStatus> status = reading->read();
  if (!status) {
    return true;
  }
  const int percent = Scale(status->chargePercent);
  // At 30 percent an update may run on external power (limit 5) but not on battery alone (limit
  // 50).
  return percent >= (status->IsConnectedToExternalPower() ? 5 : 50);
}
