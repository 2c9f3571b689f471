// A generation-2 network array whose firmware is older than the newest release of its type, on
// the array side of a private network: the system's array discovery finds it and the firmware
// upgrader, over that discovery, upgrades it; the array reboots with the firmware written and is
// then used. With the product's firmware requirement the outdated array is a system error and
// is not used before its upgrade; without it, a warning, and used. The API host upgrades it
// with its firmware-only device set-up for a client (python3-websockets) and uses it after.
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
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include "ConnectionTestEngine.h"
#include "OutdatedNetworkArray.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace array_firmware_upgrade_on_simulated_arrays_test {

namespace {

// A loaded machine: the discovery sweeps twice a second and a rebooted array stays away a second.
constexpr std::chrono::seconds kGuard(60);

std::string FirmwareKey() {
  return std::string(ArrayConnections::detail::Logger::kRequireFirmwareUpgradeKey) + OutdatedNetworkArray::kSerial;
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
  ZQ_REQUIRE_TOOL("srec_cat");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(OutdatedNetworkArray::WriteResources(), OutdatedNetworkArray::kNotWritten);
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
      OutdatedNetworkArray array(network, c.address);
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
      if (before) EXPECT_EQ(FirmwareOf(*before), OutdatedNetworkArray::kFirmware);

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
      EXPECT_EQ(array.Firmware(), ZqVersion(OutdatedNetworkArray::kUpgradedFirmware))
          << "the array runs the newest release";

      // Found again after its reboot, it is used with its new firmware and reported no more.
      std::shared_ptr<ArrayConnection> after;
      ASSERT_TRUE(ZqWaitUntil(
          [&] {
            after = ActiveConnection(*discovery, c.address);
            return after && after != before &&
                   FirmwareOf(*after).rfind(OutdatedNetworkArray::kUpgradedFirmware, 0) == 0;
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

// The host's firmware command is the firmware-only device set-up of its diagnostics, which finds
// the array the connections refused; once the array is back with its new firmware, the host's
// live source has it.
TEST(ArrayFirmwareUpgradeOnSimulatedArrays, TheApiHostsDeviceSetupUpgradesTheArrayItThenUses) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_TOOL("srec_cat");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(OutdatedNetworkArray::WriteResources(), OutdatedNetworkArray::kNotWritten);
    const std::string address = "10.0.0.201";
    OutdatedNetworkArray array(network, address);
    array.StartAudio(network);
    const std::string host = ZQ_API_HOST_PATH;
    const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
    const std::string out =
        zqtest::RunForOutput("{ /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                             "/api/firmware_upgrade_session.py " + host + " " + token + " " + address + " 2>&1; }")
            .output;
    const std::string expected[] = {
        "HOST SERVING 8888 ws\n",
        "DEVICE added 10.0.0.201 11.1.0\nUSED 0\n",
        R"(REPLY {"ok":true,"command":"StartDeviceSetup","data":{"errorType":"None","errorDescription":""}})",
        "PHASE Upload firmware Finished Passed\nPHASE Reboot array Finished Passed\n",
        "DEVICE removed 10.0.0.201 11.1.0\nDEVICE added 10.0.0.201 11.2.5\nUSED 1 11.2.5\nDONE\n",
        "HOST_EXIT 0",
    };
    for (const std::string& line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    for (const char* fault : {"ERROR ", "Traceback"}) {
      EXPECT_EQ(out.find(fault), std::string::npos) << fault << "\n" << out;
    }
    EXPECT_EQ(array.Reboots(), 1u);
    EXPECT_EQ(array.Firmware(), ZqVersion(OutdatedNetworkArray::kUpgradedFirmware));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace array_firmware_upgrade_on_simulated_arrays_test
