// The device set-up against two simulated generation-2 network arrays on a private network:
// found by the real discovery, checked against the schema the array reports and written over the
// arrays' own protocol, the other array left alone; and the same arrays served to a websocket
// client (python3-websockets) by the API host.
#include <modules/diagnostics/DiagnosticsAudioPlayer.h>
#include <modules/diagnostics/DiagnosticsDiscovery.h>
#include <modules/diagnostics/ZqDiagnosticsController.h>

#include <zqf/array/description/ZqMicrophoneArray.h>
#include <zqf/array/description/ZqMicrophoneArrayDiscovery.h>
#include <zqf/array/description/ZqMicrophoneArrayDriver.h>
#include <zqf/array/net/device/ZqNetFactorySettings.h>
#include <zqf/array/net/device/ZqNetMicrophoneArrayDevices.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/platform/ZqPlatform.h>

#include <core/calibration/CameraSpec.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/memory/ZqDataBlock.h>

#include "api/framework/ApiMessageRecorder.h"
#include "array/net/device/ZqNetMicrophoneArrayGen2Bench.h"
#include "array/net/protocol/ZqSimulatedNetArrayGen2.h"
#include "calibration/ChessboardRendering.h"
#include "modules/arrayconnection/ArraySideCamera.h"
#include "modules/diagnostics/DiagnosticsTestArrays.h"
#include "modules/diagnostics/DiagnosticsTestChirp.h"
#include "support/ZqNetArrayFirmwareResources.h"
#include "support/ZqNetArrayResources.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

namespace fs = ZqNetFactorySettings;

// Describes a small flash of 256 bytes by 4 pages by 8 sectors, 8192 bytes in all. That is enough
// for the factory settings; the firmware test enlarges it. Arrays made here differ in nothing but
// their address.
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
  // The blocks are built for a length of 256, which has to agree with the flashPageLength set in
  // P1Array. Article and revision are the same for each array, so the serial is what tells two of
  // them apart. Call this before StartAnswering, so that an array already has its identity when it
  // is first asked.
  ZqNetArrayResources::NetworkSector sector;
  sector.productId = "P1";
  array.SetBlock(2, 0, ZqNetArrayResources::NetworkSectorBlock(sector, 256));
  array.SetBlock(0, 0, ZqNetArrayResources::InfoSectorBlock(serial, "ART-1", "REV-1", 256));
}

// The serial is the one value a test chooses: "no serial" breaks the schema, while "QRY00042" is
// accepted. The two MAC addresses are written differently, one with colons and one with hyphens,
// so a successful set-up covers both notations. The IP address here is not the one the tests reach
// the array at.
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
// Starts the simulated arrays and their status replies, so that the discovery finds them.
void StartAnswering(std::initializer_list<ZqSimulatedNetArrayGen2*> arrays) {
  // The arrays stay owned by the caller and must outlive their answering. Each one is started
  // before its status replies are.
  for (ZqSimulatedNetArrayGen2* array : arrays) {
    array->Start();
    array->StartStatusReplies();
  }
}

// Counts what arrived at the simulated array, so it shows which array was really written to,
// whatever the controller reports. The tests compare it with zero, as the exact number depends on
// how the data is split into packets.
size_t FlashWrites(const ZqSimulatedNetArrayGen2& array) {
  size_t writes = 0;
  for (const auto& request : array.Requests()) {
    // The size is tested first because the last field read takes two bytes at offset 22, so a
    // request needs 22 + 2 = 24 bytes; one of 23 is passed over. Register accesses are ruled out
    // before offset 22 is compared with the flash write command, so that their content there can't
    // be counted as a write.
    if (request.size() >= 24 && ZqArrayFlashPacket::Read16(&request[18]) != ZqArrayRegisterPacket::kRegisterAccess &&
        ZqArrayFlashPacket::Read16(&request[22]) == ZqArrayFlashPacket::kWrite) {
      ++writes;
    }
  }
  return writes;
}

// What a test of the API host on the host side of a private network needs besides the websocket
// client and schema validator, which the test requires: the arrays' descriptions, and no clock
// regulation of the simulated arrays (they keep no clock). False when the descriptions were not
// written.
bool PrepareHostSide() {
  // Both callers create their ZqScopedXdgFolders first, so the store and the settings file are
  // written within that scope. On failure nothing is put into the settings folder.
  if (!ZqNetArrayResources::WriteStore()) return false;
  const std::filesystem::path settings = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings);
  std::filesystem::create_directories(settings);
  // The folder has to exist by now, as an ofstream does not create it. The stream is a temporary,
  // so the file is closed at the end of this statement, before a test starts the host process.
  std::ofstream(settings / "disableTimesync").put('\n');
  return true;
}

}  // namespace

TEST(NetworkDeviceSetupTest, WritesTheFactorySettingsOfTheNamedArrayOnly) {
  // The body is a lambda, so a failed ASSERT inside leaves the lambda and not the test. A reason
  // to skip therefore comes back as a value, and GTEST_SKIP is called in the test itself, where
  // its return ends the test.
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    // These scoped registrations are declared before the arrays, discovery and controller, and so
    // are undone after those are gone.
    const ZqScopedNetMicrophoneArrayGenerations generations(ZqNetMicrophoneArrayDevices());
    const ZqScopedMicrophoneArrayDrivers drivers({std::make_shared<ZqNetMicrophoneArrayDriver>()});
    // Two arrays alike in all but the address: nothing else can lead the set-up to the right one.
    ZqSimulatedNetArrayGen2 first(network, P1Array("10.0.0.201"));
    ZqSimulatedNetArrayGen2 second(network, P1Array("10.0.0.202"));
    StartAnswering({&first, &second});
    const std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery =
        ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
    // Discovery runs in the background. Both arrays must be known before the set-up starts, or
    // leaving the first one alone would prove nothing.
    ASSERT_TRUE(ZqWaitUntil([&] { return discovery->GetMicrophoneArrays().size() == 2; }));

    const DiagnosticsDiscovery::ScopedWaitTiming timing(
        {std::chrono::milliseconds(1), std::chrono::milliseconds(2000), std::chrono::milliseconds(20)});
    ZqDiagnosticsController controller(nullptr);
    // Attached before the first start, so that no event of a run is missed. It stays attached for
    // both runs below, and its errors add up.
    DiagnosticsRecorder recorder(controller);
    const std::string target = "10.0.0.202";
    // Settings that break the schema are refused before anything is written.
    ASSERT_EQ(controller.StartDeviceSetup(target, P1Settings("no serial"),
                                          ZqDiagnosticsController::DeviceSetupMode::FactoryOnly, ""),
              DiagnosticError{});
    // The start itself reported no error even for the bad serial; the refusal arrives later, as an
    // error of the running task. Hence the wait before looking at the errors.
    ASSERT_TRUE(recorder.WaitForEnd());
    ASSERT_EQ(recorder.Errors().size(), 1u);
    // rfind with position 0 tests for a prefix: the result is 0 when the description starts with
    // this text. What follows it, the schema's own complaints, is left open.
    EXPECT_EQ(recorder.Errors()[0].description.rfind("Factory settings validation error:\n ", 0), 0u)
        << recorder.Errors()[0].description;
    // The counts can't be negative, so a sum of zero means that neither array was written.
    EXPECT_EQ(FlashWrites(first) + FlashWrites(second), 0u);

    // The same controller takes a new set-up after the refused one, this time with a valid serial.
    ASSERT_EQ(controller.StartDeviceSetup(target, P1Settings("QRY00042"),
                                          ZqDiagnosticsController::DeviceSetupMode::FactoryOnly, ""),
              DiagnosticError{});
    ASSERT_TRUE(recorder.WaitForEnd());
    // Still one error, the refusal from the first run; a second would belong to this run.
    EXPECT_EQ(recorder.Errors().size(), 1u) << recorder.Errors().back().description;
    std::vector<ZqDiagnosticsPhaseInfo::PhaseResult> results;
    for (const auto& phase : controller.GetRunningTaskInfo().phases) results.push_back(phase.GetResult());
    // Comparing whole vectors checks the number of phases too: exactly three, each of them passed.
    EXPECT_EQ(results,
              std::vector<ZqDiagnosticsPhaseInfo::PhaseResult>(3, ZqDiagnosticsPhaseInfo::PhaseResult::Passed));
    // Written over the wire: the named array only.
    EXPECT_GT(FlashWrites(second), 0u);
    EXPECT_EQ(FlashWrites(first), 0u);
    EXPECT_EQ(DiagnosticsDiscovery::FindArrayWithIdentifier(target)->GetArrayInformation().serialNumber, "QRY00042");
    // Stopped while the arrays and the private network still exist.
    discovery->StopDiscovery();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(NetworkDeviceSetupTest, UpgradesTheNamedArrayToTheHighestFirmwareOfTheFamily) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(ZqNetArrayResources::WriteStore(), ZqNetArrayResources::kNotWritten);
    ZQ_REQUIRE_PROVIDED(ZqNetArrayFirmwareResources::WriteStore(), ZqNetArrayFirmwareResources::kNotWritten);
    const ZqScopedNetMicrophoneArrayGenerations generations(ZqNetMicrophoneArrayDevices());
    const ZqScopedMicrophoneArrayDrivers drivers({std::make_shared<ZqNetMicrophoneArrayDriver>()});
    ZqNetworkArrayInformation information = P1Array("10.0.0.201");
    information.firmwareBuild = 82;
    // A firmware image needs more room than P1Array gives: 256 bytes by 64 pages by 32 sectors is
    // 524288 bytes, 64 times the default 8192.
    information.flashPagesPerSector = 64;
    information.flashSectorCount = 32;
    ZqSimulatedNetArrayGen2 first(network, information);
    information.address = "10.0.0.202";
    ZqSimulatedNetArrayGen2 second(network, information);
    // The identity is written before StartAnswering, with a different serial for each array.
    Identify(first, "QRY-00001");
    Identify(second, "QRY-00002");
    StartAnswering({&first, &second});
    const std::shared_ptr<ZqMicrophoneArrayDiscovery> discovery =
        ZqMicrophoneArrayDiscovery::GetMicrophoneArrayDiscovery(true);
    ASSERT_TRUE(ZqWaitUntil([&] { return discovery->GetMicrophoneArrays().size() == 2; }));
    const DiagnosticsDiscovery::ScopedWaitTiming timing(
        {std::chrono::milliseconds(1), std::chrono::milliseconds(2000), std::chrono::milliseconds(20)});
    ZqDiagnosticsController controller(nullptr);
    DiagnosticsRecorder recorder(controller);
    // The reverse of the factory set-up: the settings are empty and the array family is given,
    // where FactoryOnly passes settings and an empty family.
    ASSERT_EQ(
        controller.StartDeviceSetup("10.0.0.202", {}, ZqDiagnosticsController::DeviceSetupMode::FirmwareOnly, "P1"),
        DiagnosticError{});
    ASSERT_TRUE(recorder.WaitForEnd());
    // The streamed text is evaluated when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(recorder.Errors().empty()) << recorder.Errors().front().description;
    std::vector<float> progress;
    for (const auto& snapshot : recorder.Snapshots()) {
      // Progress is optional, and snapshots without a value are skipped. at(0) throws should a
      // snapshot have no phase.
      if (const auto value = snapshot.phases.at(0).GetProgress()) progress.push_back(*value);
    }
    // Asserted because front() and back() below need at least one value.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0f);
    EXPECT_GT(progress.back(), 0.5f) << "the upload's own reports reach the snapshots";
    EXPECT_EQ(controller.GetRunningTaskInfo().phases.at(0).GetResult(), ZqDiagnosticsPhaseInfo::PhaseResult::Passed);
    // A passed phase alone could come from an upload that went to the wrong array; the two write
    // counts settle that.
    EXPECT_GT(FlashWrites(second), 0u);
    EXPECT_EQ(FlashWrites(first), 0u);
    discovery->StopDiscovery();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The host's clients reach the arrays of the array network: the device stream announces both and
// then the reboot of one, the factory set-up writes the named array only, and a camera calibration
// written to it is stored in its memory and read back after its restart. The reference signal of
// the microphone test plays through the host's player (a stand-in that notes its argument).
TEST(NetworkDeviceSetupTest, TheHostServesTheArraysOfTheArrayNetworkToItsClients) {
  // The Python modules are required before the network is set up, since the session script can't
  // run without them.
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(PrepareHostSide(), ZqNetArrayResources::kNotWritten);
    ASSERT_TRUE(MakeTestChirp(ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources), 1));
    const ZqTestTempFolder bin;
    const std::filesystem::path played = bin.Path() / "played";
    ZqTestTempFolder::WriteFile(bin.Path() / "aplay", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + played.string() + "'\n");
    // Without the execute permission the script could not be run as a program. Its folder is put
    // at the front of PATH for the session, ahead of any real "aplay".
    std::filesystem::permissions(bin.Path() / "aplay", std::filesystem::perms::owner_all);
    ZqSimulatedNetArrayGen2 first(network, P1Array("10.0.0.201"));
    ZqSimulatedNetArrayGen2 second(network, P1Array("10.0.0.202"));
    Identify(first, "QRY-00001");
    Identify(second, "QRY-00002");
    StartAnswering({&first, &second});
    const std::string host = ZQ_API_HOST_PATH;
    // The first 64 characters are the token; cutting there drops the newline and whatever follows,
    // which would otherwise end up in the shell command below.
    const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
    ZqKeyValueList lens = CameraLens(CameraLens::kRectilinearProjectionName).AsList();
    // Two unequal offsets, one of them negative, so that a swapped axis or lost sign would show
    // when the lens is read back as 3 and -2.
    lens.AddOrOverwrite({"Image sensor x offset", ZqValue(3.0)});
    lens.AddOrOverwrite({"Image sensor y offset", ZqValue(-2.0)});
    // The session's own errors (a traceback) come with its output.
    const auto session =
        zqtest::RunForOutput("{ PATH=" + zqtest::Quoted(bin.Path().string()) + ":\"$PATH\" /usr/bin/python3 " +
                             std::string(ZQ_TEST_DATA_DIR) + "/api/diagnostics_arrays_session.py " + host + " " +
                             token + " 10.0.0.202 " + zqtest::Quoted(apitest::JsonText(P1Settings("QRY00042"))) + " " +
                             zqtest::Quoted(apitest::JsonText(lens)) + " 2>&1; }");
    const std::string& out = session.output;
    // Each entry is searched for on its own, so the order between entries is not checked, whereas
    // lines joined in one entry must follow each other directly. That is how the restart is shown
    // to come between the write and the next reply. The camera position entry uses R"x( because
    // its text contains )" after "(x,y,z", which would end a plain raw string.
    const char* expected[] = {
        "HOST SERVING 8888 ws\n",
        "DEVICES added 10.0.0.201\nDEVICES added 10.0.0.202\n",
        R"(REPLY {"ok":true,"command":"StartDeviceSetup","data":{"errorType":"None","errorDescription":""}}
REPLY {"ok":true,"command":"StartDeviceSetup","data":{"errorType":"AlreadyRunning",)",
        R"("phaseStatus":"Finished","phaseResult":"Passed")",
        R"(REPLY {"ok":true,"command":"GetCalibrationInfo","data":{"camera":"notCalibrated","sensor":"notSupported","audio":"notSupported"}})",
        // The set-up's restart.
        "CHANGE removed 10.0.0.202\nCHANGE added 10.0.0.202\nREPLY",
        R"x(REPLY {"ok":true,"command":"GetCameraCalibration","data":{"cameras":[{"lens":{"Camera position (x,y,z)":"0,0.13,0",)x",
        R"(REPLY {"ok":true,"command":"WriteCameraCalibration","data":{"status":"ok"}}
CHANGE removed 10.0.0.202
CHANGE added 10.0.0.202
REPLY {"ok":true,"command":"GetCalibrationInfo","data":{"camera":"calibrated","sensor":"notSupported","audio":"notSupported"}})",
        R"("Image sensor x offset":3,"Image sensor y offset":-2,"Lens projection":"Rectilinear")",
        // Network arrays keep no sensor calibration.
        R"(REPLY {"ok":false,"command":"GetSensorCalibration","error":"Error running command GetSensorCalibration: 'GetSensorCalibration' is not supported"})",
        R"(REPLY {"ok":true,"command":"GetMicrophoneTestInfo","data":{"criteriaTitle":")",
        R"("criteriaVersion":1,"microphoneCount":8,"supportsAudioPlayback":true}})",
        R"(REPLY {"ok":true,"command":"PlayMicrophoneTestSignal","data":{"status":"ok"}})",
        "DONE\n",
        "HOST_EXIT 0",
    };
    for (const char* line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // Equality with a single line shows that the player got one argument, the path of the chirp,
    // and no options.
    EXPECT_EQ(ZqTestTempFolder::ReadFile(played), DiagnosticsAudioPlayer::Chirp::Path().string() + "\n");
    // The search above proves that the good replies are there, not that nothing else went wrong;
    // these markers cover the rest. The refused GetSensorCalibration doesn't trip them, as it
    // arrives as a REPLY with "ok":false.
    for (const char* fault : {"INVALID", "KEY_ORDER", "Traceback", "ERROR {", R"("phaseResult":"Failed")"}) {
      EXPECT_EQ(out.find(fault), std::string::npos) << fault << "\n" << out;
    }
    // Written over the wire: the factory settings and the lens, to the named array only.
    EXPECT_GT(FlashWrites(second), 0u);
    EXPECT_EQ(FlashWrites(first), 0u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The camera of a network array, an Axis camera that shows a chessboard at the datasheet's pose,
// calibrated and focus-tested by the host's clients.
TEST(NetworkDeviceSetupTest, TheHostCalibratesAndFocusTestsTheCameraOfANetworkArray) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  ZqPrivateNetworkOptions options;
  // The array side needs two addresses here, since a camera answers next to the array.
  options.arrayAddresses = {"10.0.0.201", "10.0.0.10"};
  const auto skipped = ZqRunInPrivateNetwork(options, [](ZqPrivateNetwork& network) {
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(PrepareHostSide(), ZqNetArrayResources::kNotWritten);
    ZqNetMicrophoneArrayGen2Bench::Setup setup;
    setup.network.cameraInfo = 0;  // an Axis camera
    ZqSimulatedNetArrayGen2 array(network, ZqNetMicrophoneArrayGen2Bench::Information(setup));
    // The same setup describes the array and fills its memory, so the two agree; both happen
    // before it starts to answer.
    ZqNetMicrophoneArrayGen2Bench::Prepare(array, setup);
    array.Start();
    array.StartStatusReplies();
    const CameraSpec datasheet(CameraSpec::AptinaDSL235);
    // The board is rendered with the same datasheet and its nominal pose, so the calibration has a
    // known right answer, which the session output must confirm with "poseIsValid":true.
    const auto board = std::make_shared<const RawRgbImage>(
        calibrationtest::RenderBoard(datasheet, calibrationtest::NominalPose(datasheet)).image);
    const std::shared_ptr<ZqDataBlock> jpeg = JpegCodec::EncodeRawToJpeg(board, 0.9f);
    // The length is passed along because JPEG data contains zero bytes, at which a string built
    // from the pointer alone would end.
    ArraySideCamera camera(network, {std::string(static_cast<const char*>(jpeg->Data()), jpeg->Size())});

    const std::string host = ZQ_API_HOST_PATH;
    const std::string token = zqtest::RunForOutput(host + " --create-token extended").output.substr(0, 64);
    const auto session = zqtest::RunForOutput("{ /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                              "/api/diagnostics_camera_session.py " + host + " " + token + " " +
                                              setup.address + " 2>&1; }");
    const std::string& out = session.output;
    // Taken from the rendered picture and not written out, so the check follows the datasheet: a
    // board 640 wide and 480 high would give "640x480".
    const std::string size = std::to_string(board->size.width) + "x" + std::to_string(board->size.height);
    // Strings rather than character pointers, because one entry is put together with the size at
    // run time.
    const std::string expected[] = {
        "HOST SERVING 8888 ws\n",
        R"(REPLY {"ok":true,"command":"GetCameraCalibration","data":{"cameras":[{"lens":)",
        R"(REPLY {"ok":true,"command":"CalibrateCamera","data":{"calibration":{"chessboardFound":true,)",
        R"("image":")" + size + R"(","distanceExpected":)",
        R"("poseIsValid":true}}})",
        R"(REPLY {"ok":true,"command":"RunCameraFocusTest","data":{"result":")",
        "DONE\n",
        "HOST_EXIT 0",
    };
    for (const std::string& line : expected) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    // "undecodable" joins the markers here, as this session works with pictures.
    for (const char* fault : {"INVALID", "KEY_ORDER", "Traceback", "undecodable"}) {
      EXPECT_EQ(out.find(fault), std::string::npos) << fault << "\n" << out;
    }
  });
  if (skipped) GTEST_SKIP() << *skipped;
}
