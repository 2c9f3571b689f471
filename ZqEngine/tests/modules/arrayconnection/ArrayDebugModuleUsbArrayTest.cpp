/*
 * Runs the debug commands of a generation-1 USB array from the module's `HandleCommand` down to a
 * simulated controller, and checks the reply together with what reached the controller. `Make`
 * builds the controller, the array on top of it and the connection that the fake discovery lists,
 * so it has to come before `List` or `Execute`. The controller records requests, task writes and
 * flash content for its whole life, which makes the counts and read-backs depend on the order of
 * the commands. A clock that moves forward on each pause keeps the device code's waits from taking
 * real time. One test walks a table of commands, and another compares flash areas with the entries
 * of the packages they came from.
 */
#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayDebugModule.h>

#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/array/usb/protocol/MvExtendedDeviceStatus.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionTestEngine.h"
#include "FakeServicedArray.h"
#include "array/usb/device/ZqControllerImageResource.h"
#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

// The debug commands of a generation-1 USB array as the engine's array debug module forwards
// them, run against the simulated array controller.
namespace array_debug_module_usb_array_test {

namespace sim = ZqSimulatedUsbArray;
namespace parts = ZqSimulatedUsbArrayParts;
using Bytes = std::vector<uint8_t>;
using Production = SimulatedArrayProductionState;

// What the simulated controller does with an FPGA image loaded into RAM: the announce request
// 0xB1 and the bulk pieces on endpoint 0x06, kept in `received`.
void ServeFpgaRamLoad(ZqSimulatedArrayController& array, std::shared_ptr<Bytes> received) {
  // Accepts only a vendor request to the device with 4 bytes of data and reports these 4 as
  // transferred. Anything else gets the pipe error, which is how libusb reports a stalled request.
  array.OnVendorRequest(0xB1, [](const ZqSimulatedArrayController::VendorRequest& request, unsigned char*) {
    return request.requestType == 0x40 && request.length == 4 ? 4 : static_cast<int>(LIBUSB_ERROR_PIPE);
  });
  // The pieces are appended in the order they arrive, and each is reported as fully transferred.
  // Nothing clears `received`, so a second load would follow the first in the same buffer. The
  // handler shares ownership of it.
  array.OnBulk(0x06, [received](uint8_t, unsigned char* data, int32_t length) {
    received->insert(received->end(), data, data + length);
    return static_cast<int>(length);
  });
}

// A camera task block made by hand: format 1, data type 1, the row count, then per row the
// 16-bit address, a zero delay and the value.
Bytes CameraTaskBlock(const std::vector<std::pair<uint16_t, uint8_t>>& rows) {
  // The row count is two bytes, low byte first: 22 rows give 22, 0 and 256 rows give 0, 1. Each
  // row adds 5 bytes, so {0x0103, 0x01} becomes 03 01 00 00 01.
  Bytes block = {1, 1, static_cast<uint8_t>(rows.size()), static_cast<uint8_t>(rows.size() >> 8)};
  for (const auto& [address, value] : rows) {
    block.insert(block.end(), {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8), 0, 0, value});
  }
  return block;
}

// The block expected from `SetCameraInRAW10`, with 22 rows and thus 4 + 22 * 5 = 114 bytes. The
// order and the repeats belong to it: 0x0104 is 1 near the start and 0 near the end, and 0x5001 is
// written twice.
const Bytes kOv9724Raw10Block =
    CameraTaskBlock({{0x0103, 0x01}, {0x0104, 0x01}, {0x0101, 0x01}, {0x0112, 0x0A}, {0x0113, 0x0A}, {0x0303, 0x08},
                     {0x0340, 0x0B}, {0x0341, 0xE0}, {0x4801, 0x0F}, {0x5001, 0x73}, {0x3831, 0x44}, {0x0202, 0x02},
                     {0x0203, 0x20}, {0x5000, 0x06}, {0x5182, 0x03}, {0x5183, 0x70}, {0x5001, 0x73}, {0x4800, 0x04},
                     {0x4815, 0x40}, {0x0305, 0x02}, {0x0104, 0x00}, {0x0100, 0x01}});

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  // The temporary stream closes the file at the end of the statement, so a command can read it
  // right away.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Holds the module, the simulated array below it and the folders and clock they run with. The
// members depend on their order: what a callback reads is declared before the object that keeps
// the callback.
class ArrayDebugModuleUsbArray : public ::testing::Test {
 protected:
  // May be called again within a test, as the loop over the API versions does. The controller, the
  // array and the only connection are replaced, while `ramImage` keeps what it has received.
  void Make(uint8_t apiMinor) {
    controller = sim::MakeController(apiMinor);
    controller->statusReply[8] = 4;  // ready, not streaming
    // The status and the load handlers are in place before the array is made on the controller.
    ServeFpgaRamLoad(*controller, ramImage);
    // Shared, because both the connection and the test hold the array; the package test later
    // reads the data map through this pointer.
    array = std::shared_ptr<ZqUsbMicrophoneArrayGen1>(sim::MakeArray(controller));
    discovery->connections = {std::make_shared<ArrayConnection>(array)};
    identifier = array->GetArrayIdentifier();
  }
  ZqKeyValueList List() { return module.HandleCommand("DebugArrayListCommands", {{"arrayIdentifier", identifier}}); }
  ZqKeyValueList Execute(const std::string& command, const ZqKeyValueList& parameters) {
    // Passes `parameters` even when it is empty, so these tests do not cover a request that leaves
    // the key out.
    return module.HandleCommand("DebugArrayExecuteCommand",
                                {{"arrayIdentifier", identifier}, {"command", command}, {"parameters", parameters}});
  }
  // Builds the list anew at each call from all writes since `Make`. In the table test the count
  // therefore grows from row to row.
  std::vector<SimulatedArrayTasksState::Write> CameraTasks() const {
    std::vector<SimulatedArrayTasksState::Write> found;
    for (const auto& write : controller->tasks.writes) {
      if (write.operation == 128) found.push_back(write);
    }
    return found;
  }

  // First member, so the replaced user folders are in place before the engine and the module are
  // built and stay until both are gone.
  ZqScopedXdgFolders folders;
  ZqTestTempFolder files;
  // Pauses advance the clock instead of waiting.
  std::atomic<int64_t> now{1};
  // The first callback tells the time, the second adds the length of a pause in nanoseconds. Both
  // use `now`, which is declared before this member and so outlives it; it is atomic so that
  // pauses on other threads can advance it too.
  ZqScopedMonotonicClockOverride clock{[this] { return now.load(); },
                                       [this](std::chrono::nanoseconds pause) { now += pause.count(); }};
  ConnectionTestEngine engine;
  std::shared_ptr<FakeListingDiscovery> discovery = std::make_shared<FakeListingDiscovery>();
  // Reads the member when a command runs, so the connections that `Make` sets later are found.
  ArrayDebugModule module{[this](ZqEngine&) { return discovery; }};
  std::shared_ptr<Bytes> ramImage = std::make_shared<Bytes>();
  std::shared_ptr<ZqSimulatedArrayController> controller;
  std::shared_ptr<ZqUsbMicrophoneArrayGen1> array;
  std::string identifier;

  // Installed here and not in a constructor, and removed in `TearDown` while the engine and the
  // discovery still exist.
  void SetUp() override { module.OnModuleInstall(engine.Engine()); }
  void TearDown() override { module.OnModuleRemove(); }
};

TEST_F(ArrayDebugModuleUsbArray, ListsTheCommandsOfTheArraysGeneration) {
  // API 1.0 has 27 commands and API 1.4 has 28; the one more is `writeFPGAImageToRAM`.
  for (const auto& [apiMinor, count] : {std::pair<uint8_t, std::size_t>{0, 27}, {4, 28}}) {
    SCOPED_TRACE(static_cast<int>(apiMinor));
    Make(apiMinor);
    const ZqKeyValueList commands = List();
    EXPECT_EQ(commands.Size(), count);
    EXPECT_EQ(commands.HasKey("writeFPGAImageToRAM"), apiMinor >= 4);
    // Clients show these texts as the only help on a command's parameters, so two of them are
    // compared word for word.
    EXPECT_EQ(commands.Get("setUsbSpeed").GetString(),
              "Set usb speed to either 'high' (2.0) or 'super' (3.0). Parameter 'speed' is required. A rediscovery "
              "of the array is required after this api");
    EXPECT_EQ(commands.Get("writeStaticConfiguration").GetString(),
              "write static configuration, applying only the bits necessary to the USB controller. Parameters: "
              "'staticConfigurationPath' to the static configuration file, 'articleIdentifier' and 'bomIdentifier' "
              "matching the static configuration to be applied, keepHostContext, anonymousHardware if vendorId "
              "should be brellix or anonymous, serialNumber device serial number as string, articleNumber, "
              "revisionNumber");
  }
}

// One row per command (and per failure worth telling): its parameters, what the simulated
// controller saw and the reply.
TEST_F(ArrayDebugModuleUsbArray, RunsEveryCommandAgainstTheSimulatedArray) {
  // API 1.14. The rows below share this one array, and the state they leave behind carries over to
  // the next row.
  Make(14);
  // A programmed array's firmware map, which the image writers update; an extended status that
  // reports neither section.
  const auto dynamicMap = ZqMorvaneDataMaps::EncodeDynamicDataMap(ZqMorvaneDataMaps::DefaultDynamicDataMap(),
                                                                  ZqMorvaneDataMaps::DynamicLayout::V1_1);
  const auto* mapBytes = static_cast<const uint8_t*>(dynamicMap->Data());
  controller->production.SetFlash(ZqMorvaneDataMaps::kDynamicMapFlashAddress,
                                  Bytes(mapBytes, mapBytes + dynamicMap->Size()));
  // Two raw log bytes, which the boot log row expects as two entries with the values 6 and 81, in
  // this order.
  controller->requests.bootLog = {6, 81};
  // Two debug log entries (index, flags, file, line, value): a warning, and information with
  // the internal-error flag.
  controller->requests.recentDebugLog = {1, 0, 0, 0, 0x04, 1, 7, 0, 5, 0, 0, 0, 2, 0, 0, 0, 0x82, 1, 8, 0, 6, 0, 0, 0};
  controller->gen1_2To1_5.SetExtendedStatus(Bytes(MvExtendedDeviceStatusDecoder::kRecordSizeV2, 0));
  const std::string fpgaBin = (files.Path() / "top.bin").string();
  const std::string fpgaText = (files.Path() / "top.txt").string();
  // The sync word AA 99 55 66 starts at byte 16, so 16 padding bytes lead. The RAM row compares
  // all 300 bytes, which means that the padding has to be sent as well.
  Bytes fpgaImage(300, 0xFF);  // padding, then the sync word
  fpgaImage[16] = 0xAA;
  fpgaImage[17] = 0x99;
  fpgaImage[18] = 0x55;
  fpgaImage[19] = 0x66;
  WriteFile(fpgaBin, fpgaImage);
  // Used twice: as an FPGA image with the wrong extension, and as a firmware package that is no
  // zip archive.
  WriteFile(fpgaText, Bytes(4, 1));
  // Not created anywhere, so each row that uses it has to fail. In the static configuration row
  // the missing `revisionNumber` is reported rather than this path.
  const std::string missing = (files.Path() / "missing.img").string();
  const std::string controllerImage = (files.Path() / "mv-fx3.img").string();
  ZQ_REQUIRE_PROVIDED(ZqControllerImageResource::WritePlainImage(controllerImage),
                      ZqControllerImageResource::kNotWritten);
  // Taken from `ZqValue` itself, so the rows demand the conversion's own error without fixing its
  // wording.
  const std::string notText = ZqErrorText([] { ZqValue(5).GetString(); });
  const std::string notBoolean = ZqErrorText([] { ZqValue("yes").GetBoolean(); });
  const std::string notBooleanFromNumber = ZqErrorText([] { ZqValue(1).GetBoolean(); });

  // `check` runs only when the outcome matches `error`, so it may rely on the reply of a command
  // that was meant to succeed.
  struct Row {
    std::string what;
    std::string command;
    ZqKeyValueList parameters;
    std::string error;  // empty: the command succeeds
    std::function<void(const ZqKeyValueList& reply)> check;
  };
  const ZqKeyValueList success{{"success", true}};
  auto isSuccess = [&](const ZqKeyValueList& reply) { EXPECT_EQ(reply, success); };
  // `at` throws for an address that is not there, so a wrong address fails the test instead of
  // reading stray memory.
  auto eepromByte = [&](uint16_t at) { return controller->requests.eeprom.at(at); };
  // Counts since `Make` and not since the row began. A count of 1 therefore also says that no
  // earlier row sent this request.
  auto sent = [&](uint8_t request) { return controller->Requests(request).size(); };

  // The order of the rows is part of the test. Each flag is set before it is read back, and the
  // camera rows expect 1, 2, 3, 3 and 4 task writes in turn, so moving, adding or removing such a
  // row changes the numbers of the later ones.
  const std::vector<Row> rows = {
      {"unknown speed", "setUsbSpeed", {{"speed", "High"}}, "Unknown speed: 'High'", {}},
      {"no speed", "setUsbSpeed", {}, "ZqKeyValueList::Get() Invalid key: speed", {}},
      {"high speed",
       "setUsbSpeed",
       {{"speed", "high"}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         // Also shows that the two failing rows before it, with the unknown and the missing speed,
         // did not send the request.
         EXPECT_EQ(sent(0xE2), 1u);
       }},
      {"super speed",
       "setUsbSpeed",
       {{"speed", "super"}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         EXPECT_EQ(sent(0xE3), 1u);
       }},
      {"speed",
       "getUsbSpeed",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         EXPECT_EQ(reply, (ZqKeyValueList{{"speed", "super"}}));
       }},
      {"FPGA booting off",
       "setFPGABootingEnabled",
       {{"enabled", false}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         // The byte holds the opposite of the flag: booting switched off is stored as 1.
         EXPECT_EQ(eepromByte(21), 1);
       }},
      {"FPGA booting read",
       "getFPGABootingEnabled",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         // Reads back what the row before it stored.
         EXPECT_EQ(reply, (ZqKeyValueList{{"enabled", false}}));
       }},
      {"task config on",
       "setTaskConfigEnabled",
       {{"enabled", true}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         // Stored inverted like the booting flag, so "enabled" is 0 here. The next two flags are
         // stored directly, with 1 for "enabled".
         EXPECT_EQ(eepromByte(22), 0);
       }},
      {"task config read",
       "getTaskConfigEnabled",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         EXPECT_EQ(reply, (ZqKeyValueList{{"enabled", true}}));
       }},
      {"debug logging on",
       "setDebugLoggingEnabled",
       {{"enabled", true}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         EXPECT_EQ(eepromByte(23), 1);
       }},
      {"debug logging read",
       "getDebugLoggingEnabled",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         EXPECT_EQ(reply, (ZqKeyValueList{{"enabled", true}}));
       }},
      {"anonymous id on",
       "setAnonymousUSBVendorIdEnabled",
       {{"enabled", true}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         EXPECT_EQ(eepromByte(24), 1);
       }},
      {"anonymous id read",
       "getAnonymousUSBVendorIdEnabled",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         EXPECT_EQ(reply, (ZqKeyValueList{{"enabled", true}}));
       }},
      {"flag of the wrong type", "setDebugLoggingEnabled", {{"enabled", "yes"}}, notBoolean, {}},
      {"controller image that is no file",
       "writeUsbControllerImageToFlash",
       {{"usbControllerImagePath", missing}},
       "'usbControllerImagePath' is not a readable file: " + missing,
       {}},
      {"controller image to flash",
       "writeUsbControllerImageToFlash",
       {{"usbControllerImagePath", controllerImage}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         const auto size = std::filesystem::file_size(controllerImage);
         // The image goes to the start of the flash, so as many bytes as the file has are read
         // back from address 0.
         const Bytes written = controller->production.Flash(0, size);
         std::ifstream file(controllerImage, std::ios::binary);
         // The extra parentheses around the first iterator make this a variable; without them the
         // line would declare a function.
         const Bytes expected((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
         // The first four bytes are left out on both sides, so a difference there does not fail
         // the row.
         EXPECT_EQ(Bytes(written.begin() + 4, written.end()), Bytes(expected.begin() + 4, expected.end()))
             << "the image after its boot header";
       }},
      {"FPGA image of another extension",
       "writeFPGAImageToFlash",
       {{"fpgaImagePath", fpgaText}},
       "Invalid FPGA image extension.",
       {}},
      {"FPGA image folder",
       "writeFPGAImageToFlash",
       {{"fpgaImagePath", files.Path().string()}},
       "'fpgaImagePath' is not a readable file: " + files.Path().string(),
       {}},
      {"FPGA image to flash",
       "writeFPGAImageToFlash",
       {{"fpgaImagePath", fpgaBin}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         EXPECT_FALSE(controller->production.Events(Production::Kind::FlashWrite).empty());
       }},
      {"FPGA image to RAM",
       "writeFPGAImageToRAM",
       {{"fpgaImagePath", fpgaBin}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         // The buffer collects every load, so the comparison holds because this is the only row
         // that loads the RAM.
         EXPECT_EQ(*ramImage, fpgaImage);
       }},
      {"debug status",
       "getDebugStatus",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         EXPECT_EQ(reply.Size(), 22u);
         EXPECT_EQ(reply.Get("dmaBuffers").GetValueList().Size(), 4u);
       }},
      {"USB boot log",
       "getCypressUsbLog",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         const ZqValueList log = reply.Get("log").GetValueList();
         // An assertion and not an expectation, because the entries are indexed right after it.
         ASSERT_EQ(log.Size(), 2u);
         EXPECT_EQ(log[0].GetKeyValueList().Get("value").GetInt(), 6);
         EXPECT_EQ(log[1].GetKeyValueList().Get("value").GetInt(), 81);
         EXPECT_FALSE(log[1].GetKeyValueList().Get("description").GetString().empty());
       }},
      {"debug log",
       "getDebugLog",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         const ZqValueList log = reply.Get("log").GetValueList();
         ASSERT_EQ(log.Size(), 2u);
         const ZqKeyValueList warning = log[0].GetKeyValueList();
         const ZqKeyValueList info = log[1].GetKeyValueList();
         std::vector<std::string> keys;
         for (const auto& [key, value] : warning) keys.push_back(key);
         // Compares the keys with their order, so a renamed, added or moved field fails here.
         EXPECT_EQ(keys, (std::vector<std::string>{"type", "description", "value", "internalError", "cascadeError",
                                                   "errorData", "filename", "line"}));
         EXPECT_EQ(warning.Get("type").GetString(), "warning");
         EXPECT_EQ(warning.Get("line").GetInt(), 7);
         EXPECT_EQ(warning.Get("internalError").GetInt(), 0);
         EXPECT_EQ(info.Get("type").GetString(), "info");
         // The flags 0x82 of the second entry give the type "info" and set this field to 1, while
         // the 0x04 of the first left it at 0.
         EXPECT_EQ(info.Get("internalError").GetInt(), 1);
       }},
      {"full debug log",
       "getDebugLog",
       {{"full", true}},
       "",
       [&](const ZqKeyValueList& reply) { EXPECT_TRUE(reply.HasKey("log")); }},
      {"extended status without sections",
       "getExtendedDeviceStatus",
       {},
       "",
       [&](const ZqKeyValueList& reply) { EXPECT_EQ(reply, ZqKeyValueList()); }},
      {"streaming set-up of the wrong type", "prepareFullStreaming", {{"setupFPGA", 1}}, notBooleanFromNumber, {}},
      {"streaming set-up", "prepareFullStreaming", {{"setupFPGA", false}}, "", isSuccess},
      {"package that is no file",
       "writeFirmwareConfiguration",
       {{"firmwarePackagePath", missing}},
       "'firmwarePackagePath' is not a readable file: " + missing,
       {}},
      {"package that is no zip archive",
       "mockWriteFirmwareConfiguration",
       {{"firmwarePackagePath", fpgaText}},
       "No zip archive",
       {}},
      {"static configuration without revision",
       "writeStaticConfiguration",
       {{"staticConfigurationPath", missing},
        {"articleIdentifier", "A"},
        {"bomIdentifier", "B"},
        {"keepHostContext", false},
        {"anonymousHardware", false},
        {"serialNumber", "1"},
        {"articleNumber", "2"}},
       "ZqKeyValueList::Get() Invalid key: revisionNumber",
       {}},
      {"boot retry",
       "triggerControllerBootSequenceRetry",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         // The request has a single sender in this table, so exactly one is expected.
         EXPECT_EQ(sent(0xE5), 1u);
       }},
      {"endpoint statistics",
       "getEndpointStatistics",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         const ZqValueList records = reply.Get("endpointStatistics").GetValueList();
         ASSERT_GT(records.Size(), 0u);
         const ZqKeyValueList first = records[0].GetKeyValueList();
         // Bit 0x80 of a USB endpoint address gives the direction: 0x81 is an IN endpoint, 0x06 an
         // OUT endpoint. The reply's own flag must agree with it.
         EXPECT_EQ(first.Get("endpointDirectionIn").GetBoolean(), (first.Get("endpointAddress").GetInt() & 0x80) != 0);
         EXPECT_GT(first.Get("transferCount").GetInt(), 0);
         EXPECT_EQ(first.Get("errorCount").GetInt(), 0);
       }},
      {"camera in RAW10",
       "SetCameraInRAW10",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         // The first command of the table that writes to the camera.
         ASSERT_EQ(CameraTasks().size(), 1u);
         EXPECT_EQ(CameraTasks()[0].part, parts::kOv5640);
         EXPECT_EQ(CameraTasks()[0].instance, 0);
         EXPECT_EQ(CameraTasks()[0].payload, kOv9724Raw10Block);
       }},
      {"test image of an unknown size",
       "setCameraTestImage",
       {{"imageSize", "Small"}},
       "Unknown value Small",
       [&](const ZqKeyValueList&) {}},
      {"small test image",
       "setCameraTestImage",
       {{"imageSize", "small"}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         // One more than after the RAW10 row, so the unknown size "Small" in between wrote
         // nothing.
         ASSERT_EQ(CameraTasks().size(), 2u);
         const Bytes block = CameraTasks()[1].payload;
         // 256 rows of 5 bytes after the 4-byte header: 4 + 1280 = 1284.
         ASSERT_EQ(block.size(), 1284u);
         // The header and two rows, 4 + 2 * 5 = 14 bytes. The count 0x00, 0x01 is 256, and the
         // rows set register 0x3103 to 0x11 and register 0x3008 to 0x82.
         EXPECT_EQ(Bytes(block.begin(), block.begin() + 14),
                   (Bytes{1, 1, 0x00, 0x01, 0x03, 0x31, 0, 0, 0x11, 0x08, 0x30, 0, 0, 0x82}))
             << "256 rows, from the first start-up rows";
         // The last two rows set 0x3008 to 0x02 and then 0x503D to 0x80. The test pattern has to
         // come last, after the sensor is powered on.
         EXPECT_EQ(Bytes(block.end() - 10, block.end()), (Bytes{0x08, 0x30, 0, 0, 0x02, 0x3D, 0x50, 0, 0, 0x80}))
             << "power on, then the test pattern";
       }},
      {"large test image",
       "setCameraTestImage",
       {{"imageSize", "large"}},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         ASSERT_EQ(CameraTasks().size(), 3u);
         // The last value of the block is what tells the large test image from the small one here:
         // 0x82 instead of 0x80.
         EXPECT_EQ(CameraTasks()[2].payload.back(), 0x82);
       }},
      {"default camera mode",
       "setCameraTestImage",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         // Without `imageSize` the command still succeeds, and the count stays at the 3 of the row
         // before.
         EXPECT_EQ(CameraTasks().size(), 3u) << "no table written";
       }},
      {"camera off",
       "turnOffCamera",
       {},
       "",
       [&](const ZqKeyValueList& reply) {
         isSuccess(reply);
         ASSERT_EQ(CameraTasks().size(), 4u);
         // A block of two rows that both write register 0x3008, first 0x82 and then 0x42.
         EXPECT_EQ(CameraTasks()[3].payload,
                   (Bytes{0x01, 0x01, 0x02, 0x00, 0x08, 0x30, 0x00, 0x00, 0x82, 0x08, 0x30, 0x00, 0x00, 0x42}));
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZqKeyValueList reply;
    const std::string error = ZqErrorText([&] { reply = Execute(row.command, row.parameters); });
    // An empty `error` in the row stands for success, which `ZqErrorText` reports as
    // `kZqNoException`; the two are matched up here and in the next line.
    EXPECT_EQ(error, row.error.empty() ? kZqNoException : row.error);
    if (row.check && error == (row.error.empty() ? kZqNoException : row.error)) row.check(reply);
  }
}

Bytes EntryBytes(const std::string& archive, const std::string& entry) {
  // Copies the bytes, so they stay valid after the archive and the block are released.
  const auto block = ZqIoUtils::OpenZipArchive(archive)->ExtractFile(entry);
  const auto* data = static_cast<const uint8_t*>(block->Data());
  return Bytes(data, data + block->Size());
}

// The static configuration and the firmware package reach the simulated array's flash and
// identification page; the mock forms write only their part.
TEST_F(ArrayDebugModuleUsbArray, WritesStaticConfigurationAndFirmwarePackages) {
  // The script writes the configuration archives into the test's folder. Its exit code is asserted
  // because everything below reads one of them.
  ASSERT_EQ(zqtest::Run(std::string("/usr/bin/python3 ") + ZQ_SOURCE_DIR +
                        "/scripts/make-usb-static-configs.py --plain " + zqtest::Quoted(files.Path().string()))
                .exitCode,
            0);
  Make(4);
  const std::string configuration = (files.Path() / "XA-64-R_BOM3.2.zip").string();
  const ZqKeyValueList success{{"success", true}};
  // Reads the flash at the moment of the call, so the same address can be compared before and
  // after a command.
  auto flash = [&](uint32_t address, std::size_t size) { return controller->production.Flash(address, size); };

  // These three values are enough for the mock write. The real write also needs the five identity
  // values added below, because it writes the identification page.
  const ZqKeyValueList selection{
      {"staticConfigurationPath", configuration}, {"articleIdentifier", "XA-64"}, {"bomIdentifier", "BOM3.2"}};
  EXPECT_EQ(Execute("mockWriteStaticConfiguration", selection), success);
  const Bytes fpgaConfig = EntryBytes(configuration, "fpga-config.dat");
  const Bytes nodeMap = EntryBytes(configuration, "usb-controller-config.dat");
  // The FPGA configuration lies at 0x701000 and the USB controller's node map at 0x702000. Both
  // are compared with the entries of the archive and not with constants, so a changed
  // configuration needs no change here.
  EXPECT_EQ(flash(0x701000, fpgaConfig.size()), fpgaConfig);
  EXPECT_EQ(flash(0x702000, nodeMap.size()), nodeMap);

  ZqKeyValueList identity = selection;
  identity.Add({"keepHostContext", false});
  identity.Add({"anonymousHardware", false});
  identity.Add({"serialNumber", "XA-64-00032"});
  identity.Add({"articleNumber", "XA-64-R"});
  identity.Add({"revisionNumber", "Y16-BOM3.2"});
  EXPECT_EQ(Execute("writeStaticConfiguration", identity), success);
  const Bytes hostConfig = EntryBytes(configuration, "host-config.zip");
  // The host configuration is checked only after the real write, as it is not among the parts
  // expected from the mock.
  EXPECT_EQ(flash(0x70A000, hostConfig.size()), hostConfig);
  const Bytes idPage = controller->production.IdPage();
  // The serial number starts at byte 2 of the page and is read up to its terminating zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&idPage[2])), "XA-64-00032");
  // The real write also locks the page after filling it.
  EXPECT_TRUE(controller->production.IdPageLocked());

  // A package built from the release files of our package fixture.
  const std::string package = (files.Path() / "fw.zip").string();
  // The version given here reappears twice below: in the name of the entry "mv-fx3-15.5.977.img"
  // and as the build number 977 in the data map.
  const auto built = ZqMorvaneProductionDevice::GenerateFirmwareZipPackage(
      std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/data/usb/firmware-release", ZqVersion(15, 5, 977, ""));
  std::ofstream(package, std::ios::binary).write(static_cast<const char*>(built->Data()), built->Size());
  const Bytes controllerImage = EntryBytes(package, "mv-fx3-15.5.977.img");
  const Bytes taskConfig = EntryBytes(package, "task_config.dat");
  // Taken before the mock write, so that the comparison after it can show that the start of the
  // flash did not change.
  const Bytes bootArea = flash(0, controllerImage.size());
  EXPECT_EQ(Execute("mockWriteFirmwareConfiguration", {{"firmwarePackagePath", package}}), success);
  const Bytes registerMapBlob = EntryBytes(package, "fpga_gen1/register_map.dat");
  // The mock write covers the task configuration at 0x600000 and the register map at 0x580000, but
  // not the controller image at 0.
  EXPECT_EQ(flash(0x600000, taskConfig.size()), taskConfig);
  EXPECT_EQ(flash(0x580000, registerMapBlob.size()), registerMapBlob);
  EXPECT_EQ(flash(0, controllerImage.size()), bootArea) << "the mock write leaves the images";

  EXPECT_EQ(Execute("writeFirmwareConfiguration", {{"firmwarePackagePath", package}}), success);
  // The whole image is compared this time, including its first four bytes, since it comes from a
  // complete firmware package.
  EXPECT_EQ(flash(0, controllerImage.size()), controllerImage);
  // The build number is read through the array's own device object, so the device has to know the
  // new data map without being opened again.
  EXPECT_EQ(array->GetMorvaneDevice()->_GetDynamicDataMap()->firmwareBuild, 977);
  // Runs after the writes because the register map it decodes comes from the package.
  const ZqKeyValueList registerMap = Execute("getRegisterMap", {});
  EXPECT_TRUE(registerMap.HasKey("header"));
  EXPECT_TRUE(registerMap.HasKey("registers"));
}

}  // namespace array_debug_module_usb_array_test
