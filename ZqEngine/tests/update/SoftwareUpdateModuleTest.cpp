/*
 * Exercises the battery rule of SoftwareUpdateModule and its ownership of a SoftwareUpdater. The
 * first two tests call the static MayUpdateWithBattery with readings made from lambdas, so they
 * need neither an engine nor battery hardware. The last test takes one module through install,
 * remove and install again on a ZqEngine, and expects the updater pointer to be null before the
 * first install and after the removal.
 */
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/update/SoftwareUpdateModule.h>

#include <zqf/update/SoftwareUpdater.h>
#include <zqf/version/ZqBuildInfo.h>

#include <gtest/gtest.h>

namespace {

// A battery whose usable range is the whole percent scale.
ZqBatteryAccess Battery(BatteryStatus::State state, int32_t percent) {
  // The lambda copies state and percent, because it is called after this function has returned.
  return ZqBatteryChargeReading{[=] {
    return std::optional<BatteryStatus>(BatteryStatus{.state = state, .chargePercent = {percent, 0, 100}});
  }};
}

TEST(SoftwareUpdateModuleTest, JudgesTheBatteryBeforeAnUpdate) {
  using State = BatteryStatus::State;
  struct Case {
    const char* what;
    ZqBatteryAccess battery;
    bool mayUpdate;
  };
  // Both thresholds are inclusive: 50 % on battery, 5 % on external power. Being plugged in
  // decides which one counts, so a battery that discharges despite external power is held to 5 %.
  // A missing battery, reading or status permits the update.
  const std::vector<Case> cases = {
      {"no battery", std::monostate(), true},
      {"no charge reading", ZqBatteryWithoutChargeReading{}, true},
      {"reading without status", ZqBatteryChargeReading{[] { return std::optional<BatteryStatus>(); }}, true},
      {"discharging at 49 %", Battery(State::Discharging, 49), false},
      {"discharging at 50 %", Battery(State::Discharging, 50), true},
      {"charging at 4 %", Battery(State::ConnectedToExternalPowerAndCharging, 4), false},
      {"charging at 5 %", Battery(State::ConnectedToExternalPowerAndCharging, 5), true},
      {"full at 5 %", Battery(State::ConnectedToExternalPowerAndFullyCharged, 5), true},
      {"external power, discharging at 5 %", Battery(State::ConnectedToExternalPowerAndDischarging, 5), true},
      {"external power, discharging at 4 %", Battery(State::ConnectedToExternalPowerAndDischarging, 4), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SoftwareUpdateModule::MayUpdateWithBattery(c.battery), c.mayUpdate) << c.what;
  }
}

// The charge is judged on the usable range of the battery, not on its raw reading.
TEST(SoftwareUpdateModuleTest, JudgesTheChargeWithinTheUsableRange) {
  // With a usable range of 20 to 80, raw 49 is (49 - 20) / 60, about 48 %, and raw 50 is 30 / 60,
  // exactly 50 %.
  const auto battery = [](int32_t raw) {
    return ZqBatteryChargeReading{[=] {
      return std::optional<BatteryStatus>(
          BatteryStatus{.state = BatteryStatus::State::Discharging, .chargePercent = {raw, 20, 80}});
    }};
  };
  EXPECT_FALSE(SoftwareUpdateModule::MayUpdateWithBattery(battery(49))) << "48 % of the range";
  EXPECT_TRUE(SoftwareUpdateModule::MayUpdateWithBattery(battery(50))) << "50 % of the range";
}

TEST(SoftwareUpdateModuleTest, OwnsAnUpdaterWhileInstalled) {
  // Declared before the module, so the engine outlives it.
  ZqEngine engine(nullptr, false);
  SoftwareUpdateModule module;
  EXPECT_EQ(module.GetModuleId(), SoftwareUpdateModule::kModuleId);
  EXPECT_EQ(module.GetModuleName(), "Software Update Module");
  EXPECT_EQ(module.GetSoftwareUpdater(), nullptr) << "never installed";
  module.OnModuleInstall(engine);
  ASSERT_NE(module.GetSoftwareUpdater(), nullptr);
  EXPECT_EQ(module.GetSoftwareUpdater()->GetProductName(), "ZqEngine Default (probably script or test)");
  EXPECT_EQ(module.GetSoftwareUpdater()->GetProductVersion(), zqf::GetVersion().ToString(ZqVersion::Full));
  EXPECT_TRUE(module.GetSoftwareUpdater()->MayUpdate()) << "a desktop has no battery";
  module.OnModuleRemove();
  EXPECT_EQ(module.GetSoftwareUpdater(), nullptr);
  module.OnModuleInstall(engine);
  EXPECT_NE(module.GetSoftwareUpdater(), nullptr);
}

}  // namespace
