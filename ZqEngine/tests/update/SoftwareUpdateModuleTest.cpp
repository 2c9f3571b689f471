#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/update/SoftwareUpdateModule.h>

#include <zqf/update/SoftwareUpdater.h>
#include <zqf/version/ZqBuildInfo.h>

#include <gtest/gtest.h>

namespace {

ZqBatteryAccess Battery(BatteryStatus::State state, double charge) {
  return ZqBatteryChargeReading{[=] { return std::optional<BatteryStatus>(BatteryStatus{state, charge}); }};
}

TEST(SoftwareUpdateModuleTest, JudgesTheBatteryBeforeAnUpdate) {
  using State = BatteryStatus::State;
  struct Case {
    const char* what;
    ZqBatteryAccess battery;
    bool mayUpdate;
  };
  const std::vector<Case> cases = {
      {"no battery", std::monostate(), true},
      {"no charge reading", ZqBatteryWithoutChargeReading{}, true},
      {"reading without status", ZqBatteryChargeReading{[] { return std::optional<BatteryStatus>(); }}, true},
      {"discharging at 49 %", Battery(State::Discharging, 0.49), false},
      {"discharging at 50 %", Battery(State::Discharging, 0.50), true},
      {"charging at 4 %", Battery(State::ConnectedToExternalPowerAndCharging, 0.04), false},
      {"charging at 5 %", Battery(State::ConnectedToExternalPowerAndCharging, 0.05), true},
      {"full at 5 %", Battery(State::ConnectedToExternalPowerAndFullyCharged, 0.05), true},
      {"external power, discharging at 5 %", Battery(State::ConnectedToExternalPowerAndDischarging, 0.05), true},
      {"external power, discharging at 4 %", Battery(State::ConnectedToExternalPowerAndDischarging, 0.04), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SoftwareUpdateModule::MayUpdateWithBattery(c.battery), c.mayUpdate) << c.what;
  }
}

TEST(SoftwareUpdateModuleTest, ScalesTheChargeToWholePercent) {
  struct Case {
    double charge;
    int percent;
  };
  for (const Case& c : std::vector<Case>{{0.0, 1}, {0.004, 1}, {0.494, 49}, {0.495, 50}, {1.0, 100}, {1.7, 100}}) {
    EXPECT_EQ((BatteryStatus{BatteryStatus::State::Discharging, c.charge}.Scale(BatteryChargePercent{})), c.percent)
        << c.charge;
  }
}

TEST(SoftwareUpdateModuleTest, OwnsAnUpdaterWhileInstalled) {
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
