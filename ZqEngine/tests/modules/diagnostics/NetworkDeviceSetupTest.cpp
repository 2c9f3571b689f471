// The device set-up against two simulated generation-2 network arrays on a private network:
// found by the real discovery, checked against the schema the array reports and written over the
// arrays' own protocol, the other array left alone.
#include <modules/diagnostics/DiagnosticsDiscovery.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/net/device/ZqNetFactorySettings.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>

#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "modules/diagnostics/DiagnosticsTestArrays.h"
#include "support/ZqNetArrayFirmwareResources.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace fs = ZqNetFactorySettings;

ZqNetworkArrayInformation P1Array(const std::string& address) {
  ZqNetworkArrayInformation information;
  information.address = address;
  information.arrayType = "P1";
  information.firmwareMajor = 11;
  information.firmwareMinor = 1;
  information.sampleRateCode = 1;
  information.flashPageLength = 256;
  information.flashPagesPerSector = 4;
  information.flashSectorCount = 8;
  return information;
}

// A P1 array with its identity in the flash and room for a firmware image.
void Identify(ZqSimulatedNetArrayGen2& array, const std::string& serial) {
  ZqNetArrayResources::NetworkSector sector;
  sector.productId = "P1";
  array.SetBlock(2, 0, ZqNetArrayResources::NetworkSectorBlock(sector, 256));
  array.SetBlock(0, 0, ZqNetArrayResources::InfoSectorBlock(serial, "ART-1", "REV-1", 256));
}

ZqKeyValueList P1Settings(const std::string& serial) {
  ZqKeyValueList settings;
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{fs::kSerialNumber, serial},
                                                        {fs::kArticleNumber, "QRY-710-L2-F1"},
                                                        {fs::kRevisionNumber, "Y14-B2.1"},
                                                        {fs::kFallbackArrayType, "P1"},
                                                        {fs::kInternalCameraType, fs::kBrellixCameraCard},
                                                        {fs::kSamplerate, "33075 Hz"},
                                                        {fs::kDcCardVariant, "DC control card revision C"},
                                                        {fs::kMacAddress0, "02:5a:3c:12:23:02"},
                                                        {fs::kMacAddress1, "02-5A-3C-12-23-03"},
                                                        {fs::kIpAddress, "10.0.1.201"},
                                                        {fs::kMulticastAddress, "225.0.1.201"}}) {
    settings.Add({key, value});
  }
  return settings;
}

// The flash writes among the array's requests.
size_t FlashWrites(const ZqSimulatedNetArrayGen2& array) {
  size_t writes = 0;
  for (const auto& request : array.Requests()) {
    if (request.size() >= 24 && ZqArrayFlashPacket::Read16(&request[18]) != ZqArrayRegisterPacket::kRegisterAccess &&
        ZqArrayFlashPacket::Read16(&request[22]) == ZqArrayFlashPacket::kWrite) {
      ++writes;
    }
  }
  return writes;
}

}  // namespace

TEST(NetworkDeviceSetupTest, WritesTheFactorySettingsOfTheNamedArrayOnly) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ASSERT_TRUE(ZqNetArrayResources::WriteStore()) << ZqNetArrayResources::kToolMissing;
    const ZqScopedNetMicrophoneArrayGenerations generations(ZqNetMicrophoneArrayDevices());
    const ZqScopedMicrophoneArrayDrivers drivers({std::make_shared<ZqNetMicrophoneArrayDriver>()});
    ZqSimulatedNetArrayGen2 first(network, P1Array("10.0.0.201"));
    ZqSimulatedNetArrayGen2 second(network, P1Array("10.0.0.202"));
    for (ZqSimulatedNetArrayGen2* array : {&first, &second}) {
      array->Start();
      array->StartStatusReplies();
    }
    const std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery =
        ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
    ASSERT_TRUE(ZqWaitUntil([&] { return discovery->GetMicrophoneArrays().size() == 2; }));

    const DiagnosticsDiscovery::ScopedWaitTiming timing(
        {std::chrono::milliseconds(1), std::chrono::milliseconds(2000), std::chrono::milliseconds(20)});
    ZqDiagnosticsController controller(nullptr);
    DiagnosticsRecorder recorder(controller);
    const std::string target = "10.0.0.202";
    // Settings that break the schema are refused before anything is written.
    ASSERT_EQ(controller.StartDeviceSetup(target, P1Settings("no serial"),
                                          ZqDiagnosticsController::DeviceSetupMode::FactoryOnly, ""),
              DiagnosticError{});
    ASSERT_TRUE(recorder.WaitForEnd());
    ASSERT_EQ(recorder.Errors().size(), 1u);
    EXPECT_EQ(recorder.Errors()[0].description.rfind("Factory settings validation error:\n ", 0), 0u)
        << recorder.Errors()[0].description;
    EXPECT_EQ(FlashWrites(first) + FlashWrites(second), 0u);

    ASSERT_EQ(controller.StartDeviceSetup(target, P1Settings("QRY00042"),
                                          ZqDiagnosticsController::DeviceSetupMode::FactoryOnly, ""),
              DiagnosticError{});
    ASSERT_TRUE(recorder.WaitForEnd());
    EXPECT_EQ(recorder.Errors().size(), 1u) << recorder.Errors().back().description;
    std::vector<ZqDiagnosticsPhaseInfo::PhaseResult> results;
    for (const auto& phase : controller.GetRunningTaskInfo().phases) results.push_back(phase.GetResult());
    EXPECT_EQ(results,
              std::vector<ZqDiagnosticsPhaseInfo::PhaseResult>(3, ZqDiagnosticsPhaseInfo::PhaseResult::Passed));
    // Written over the wire: the named array only.
    EXPECT_GT(FlashWrites(second), 0u);
    EXPECT_EQ(FlashWrites(first), 0u);
    EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithIdentifier(target)->GetArrayInformation().serialNumber, "QRY00042");
    discovery->StopDiscovery();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(NetworkDeviceSetupTest, UpgradesTheNamedArrayToTheHighestFirmwareOfTheFamily) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ASSERT_TRUE(ZqNetArrayResources::WriteStore()) << ZqNetArrayResources::kToolMissing;
    if (!ZqNetArrayFirmwareResources::WriteStore()) GTEST_SKIP() << ZqNetArrayFirmwareResources::kToolMissing;
    const ZqScopedNetMicrophoneArrayGenerations generations(ZqNetMicrophoneArrayDevices());
    const ZqScopedMicrophoneArrayDrivers drivers({std::make_shared<ZqNetMicrophoneArrayDriver>()});
    ZqNetworkArrayInformation information = P1Array("10.0.0.201");
    information.firmwareBuild = 82;
    information.flashPagesPerSector = 64;
    information.flashSectorCount = 32;
    ZqSimulatedNetArrayGen2 first(network, information);
    information.address = "10.0.0.202";
    ZqSimulatedNetArrayGen2 second(network, information);
    Identify(first, "QRY-00001");
    Identify(second, "QRY-00002");
    for (ZqSimulatedNetArrayGen2* array : {&first, &second}) {
      array->Start();
      array->StartStatusReplies();
    }
    const std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery =
        ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
    ASSERT_TRUE(ZqWaitUntil([&] { return discovery->GetMicrophoneArrays().size() == 2; }));
    const DiagnosticsDiscovery::ScopedWaitTiming timing(
        {std::chrono::milliseconds(1), std::chrono::milliseconds(2000), std::chrono::milliseconds(20)});
    ZqDiagnosticsController controller(nullptr);
    DiagnosticsRecorder recorder(controller);
    ASSERT_EQ(
        controller.StartDeviceSetup("10.0.0.202", {}, ZqDiagnosticsController::DeviceSetupMode::FirmwareOnly, "P1"),
        DiagnosticError{});
    ASSERT_TRUE(recorder.WaitForEnd());
    EXPECT_TRUE(recorder.Errors().empty()) << recorder.Errors().front().description;
    std::vector<float> progress;
    for (const auto& snapshot : recorder.Snapshots()) {
      if (const auto value = snapshot.phases.at(0).GetProgress()) progress.push_back(*value);
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_GT(progress.back(), 0.5f) << "the upload's own reports reach the snapshots";
    EXPECT_EQ(controller.GetRunningTaskInfo().phases.at(0).GetResult(), ZqDiagnosticsPhaseInfo::PhaseResult::Passed);
    EXPECT_GT(FlashWrites(second), 0u);
    EXPECT_EQ(FlashWrites(first), 0u);
    discovery->StopDiscovery();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}
