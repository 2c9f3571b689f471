// A generation-2 network array whose firmware is older than the newest release of its type, on
// the array side of a private network: the system's array discovery finds it and the firmware
// upgrader, over that discovery, upgrades it; the array reboots with the firmware written and is
// then used. With the product's firmware requirement the outdated array is a system error and
// is not used before its upgrade; without it, a warning, and used.
#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayConnectionsDetail.h>
#include <modules/arrayconnection/ArrayDiscovery.h>
#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>

#include <core/stream/block/BlockInputStream.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include "ConnectionTestEngine.h"
#include "array/net/device/ZqNetMicrophoneArrayGen2Bench.h"
#include "support/ZqNetArrayFirmwareResources.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace array_firmware_upgrade_on_simulated_arrays_test {

namespace {

namespace bench = ZqNetMicrophoneArrayGen2Bench;

// A loaded machine: the discovery sweeps twice a second and a rebooted array stays away a second.
constexpr std::chrono::seconds kGuard(60);

// The array's identity and firmware: an "S1" array at 11.1.0, whose newest release (of the
// "Sx" folder) is 11.2.5.
constexpr const char* kSerial = "QRA670-00001";
constexpr const char* kUpgradedFirmware = "11.2.5";

std::string FirmwareKey() {
  return std::string(ArrayConnections::detail::Logger::kRequireFirmwareUpgradeKey) + kSerial;
}

// The active connection of the array at the address, or empty.
std::shared_ptr<ArrayConnection> ActiveConnection(ArrayConnections::ArrayDiscovery& discovery,
                                                  const std::string& address) {
  for (const auto& group : discovery.GetConnections()) {
    auto connection = std::dynamic_pointer_cast<ArrayConnection>(group);
    if (connection && connection->GetArrayIdentifier() == address) return connection;
  }
  return nullptr;
}

std::string FirmwareOf(const ArrayConnection& connection) {
  return connection.GetInputStreamGroupAttributes().Get("ArrayFirmwareVersion").ConvertToString();
}

struct Case {
  const char* what;
  bool required;  // the product's requireFirmwareUpgrade
  const char* address;
  SystemEventSeverity severity;
  const char* description;
};

TEST(ArrayFirmwareUpgradeOnSimulatedArrays, AnOutdatedArrayIsUpgradedAndUsedWithItsNewFirmware) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    ZQ_REQUIRE_PROVIDED(ZqNetArrayFirmwareResources::WriteStore(), ZqNetArrayFirmwareResources::kNotWritten);
    // The simulated array keeps no clock that could be regulated.
    const std::filesystem::path settings =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "disableTimesync").put('\n');
    const ZqScopedNetMicrophoneArrayGenerations generations(ZqNetMicrophoneArrayDevices());
    const ZqScopedMicrophoneArrayDrivers drivers({std::make_shared<ZqNetMicrophoneArrayDriver>()});

    const Case cases[] = {
        {"required", true, "10.0.0.201", SystemEventSeverity::Error,
         "The firmware in QRA670-00001 needs to be updated."},
        {"offered", false, "10.0.0.202", SystemEventSeverity::Warning, "The firmware in QRA670-00001 can be updated."},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ConnectionTestEngine engine(false, false, c.required);
      bench::Setup setup;
      setup.address = c.address;
      setup.serial = kSerial;
      // Room for a firmware image: 32 sectors.
      ZqNetworkArrayInformation information = bench::Information(setup);
      information.flashPagesPerSector = 64;
      information.flashSectorCount = 32;
      ZqSimulatedNetArrayGen2 array(network, information);
      bench::Prepare(array, setup);
      array.KeepFirmware();
      // Its camera was set up before: a connection does not set it up again.
      std::vector<uint8_t> registers = array.Registers();
      registers[ZqNetArrayResources::Register::kCameraAccessControl] = 2;
      array.SetRegisters(registers);
      array.Start();
      array.StartStatusReplies();

      const auto discovery = std::make_shared<ArrayConnections::ArrayDiscovery>(ArrayDiscovery::TimeSyncMode::Disabled);
      ArrayFirmwareUpgrader upgrader(ArrayFirmwareUpgrader::Of([discovery] { return discovery; }));
      discovery->StartDiscovering();
      ASSERT_TRUE(ZqWaitUntil([&] { return engine.Main().Error(FirmwareKey()).key == FirmwareKey(); }, kGuard))
          << "the outdated array is reported";
      const SystemEventHandler::SystemError raised = engine.Main().Error(FirmwareKey());
      EXPECT_EQ(raised.severity, c.severity);
      EXPECT_STREQ(raised.title, "Firmware upgrade required");
      EXPECT_EQ(raised.message, c.description);
      // The listing waits for the connection manager, which has then decided on the array.
      const std::shared_ptr<ArrayConnection> before = ActiveConnection(*discovery, c.address);
      EXPECT_EQ(before != nullptr, !c.required) << "used only when the upgrade is not required";
      if (before) EXPECT_EQ(FirmwareOf(*before), "11.1.0");

      const std::vector<std::shared_ptr<ZqMicrophoneArray>> outdated =
          upgrader.GetMicrophoneArraysThatRequireFirmwareUpgrade();
      ASSERT_EQ(outdated.size(), 1u) << "the upgrader reaches the array";
      EXPECT_EQ(outdated[0]->GetArrayIdentifier(), c.address);
      std::vector<std::pair<double, std::string>> progress;
      EXPECT_TRUE(upgrader.PerformFirmwareUpgrade(
          c.address, [&](double fraction, std::string text) { progress.emplace_back(fraction, std::move(text)); },
          nullptr, ZqVersion()))
          << "the array reboots by itself";
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), (std::pair<double, std::string>{1.0, "Firmware upgrade done"}));
      EXPECT_EQ(array.Reboots(), 1u);
      EXPECT_EQ(ZqVersion(array.Information().firmwareMajor, array.Information().firmwareMinor,
                          array.Information().firmwareBuild, ""),
                ZqVersion(kUpgradedFirmware))
          << "the array runs the newest release";

      // Found again after its reboot, it is used with its new firmware and reported no more.
      std::shared_ptr<ArrayConnection> after;
      ASSERT_TRUE(ZqWaitUntil(
          [&] {
            after = ActiveConnection(*discovery, c.address);
            return after && after != before && FirmwareOf(*after).rfind(kUpgradedFirmware, 0) == 0;
          },
          kGuard))
          << "the upgraded array is connected";
      const auto streams = after->GetBlockInputStreams();
      ASSERT_FALSE(streams.empty());
      EXPECT_EQ(streams.front()->GetType(), "ArrayAudio");
      EXPECT_TRUE(ZqWaitUntil([&] { return engine.Main().Error(FirmwareKey()).key.empty(); }, kGuard))
          << "the firmware error is cleared";
      EXPECT_TRUE(upgrader.GetMicrophoneArraysThatRequireFirmwareUpgrade().empty());
      discovery->StopDiscovering();
      EXPECT_TRUE(upgrader.GetMicrophoneArraysThatRequireFirmwareUpgrade().empty()) << "nothing found when stopped";
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace array_firmware_upgrade_on_simulated_arrays_test
