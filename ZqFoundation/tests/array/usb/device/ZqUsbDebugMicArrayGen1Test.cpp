#include <zqf/array/usb/device/ZqUsbDebugMicArrayGen1.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "array/usb/device/ZqSimulatedUsbArrayDescription.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "support/ZqErrorText.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace zq_usb_debug_mic_array_gen1_test {

namespace {

namespace sim = ZqSimulatedUsbArray;
using Memory = ZqDebugMicrophoneArray::Memory;
using Kind = ZqDebugMicrophoneArray::MemoryKind;
using Bytes = std::vector<uint8_t>;
using Production = SimulatedArrayProductionState;

std::shared_ptr<const ZqDataBlock> BlockOf(const Bytes& bytes) {
  return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
}

Bytes BytesOf(const ZqDataBlock& block) {
  const auto* data = static_cast<const uint8_t*>(block.Data());
  return Bytes(data, data + block.Size());
}

Memory Named(const std::string& name) { return Memory{name, Kind::Flash, 0, 0}; }

class UsbDebugView : public testing::Test {
 protected:
  void Make(uint8_t apiMinor) {
    controller = sim::MakeController(apiMinor);
    array = sim::MakeArray(controller);
    view = std::make_shared<ZqUsbDebugMicArrayGen1>(array.get());
  }

  ZqScopedXdgFolders folders;
  std::shared_ptr<ZqSimulatedArrayController> controller;
  std::unique_ptr<ZqUsbMicrophoneArrayGen1> array;
  std::shared_ptr<ZqUsbDebugMicArrayGen1> view;
};

TEST_F(UsbDebugView, ListsTheCommandsOfItsGenerationByName) {
  struct Case {
    uint8_t apiMinor;
    std::size_t count;
    bool ramWrite;
  };
  for (const Case& c : {Case{0, 27, false}, Case{4, 28, true}, Case{14, 28, true}}) {
    SCOPED_TRACE(static_cast<int>(c.apiMinor));
    Make(c.apiMinor);
    const std::map<std::string, std::string> commands = view->ListCommands();
    EXPECT_EQ(commands.size(), c.count);
    EXPECT_EQ(commands.count("writeFPGAImageToRAM"), c.ramWrite ? 1u : 0u);
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands.begin()->first, "SetCameraInRAW10") << "upper case sorts first";
    EXPECT_EQ(std::next(commands.begin())->first, "getAnonymousUSBVendorIdEnabled");
    EXPECT_EQ(commands.at("getDebugLog"), "Get debug log. Parameter 'full' to true if you want the full log.");
    EXPECT_EQ(commands.at("setCameraTestImage"),
              "Set the camera in image test mode, parameter \"imageSize\" with values 'small' or 'large'. If "
              "imageSize key is not present, a normal camera mode is set");
    if (!c.ramWrite) {
      EXPECT_EQ(ZqErrorText([&] { view->ExecuteCommand("writeFPGAImageToRAM", {}); }),
                "Unsupported command: 'writeFPGAImageToRAM', please use ListCommands to see the valid commands.");
    }
  }
  EXPECT_EQ(ZqErrorText([&] {
              view->ExecuteCommand("setusbspeed", {{"speed", "high"}});
            }),
            "Unsupported command: 'setusbspeed', please use ListCommands to see the valid commands.")
      << "names are case-sensitive";
}

TEST_F(UsbDebugView, ListsItsFiveMemories) {
  Make(0);
  const std::vector<Memory> expected = {{"FlashMain", Kind::Flash, 0, 0x800000},
                                        {"FlashSerial", Kind::Flash, 0, 2048},
                                        {"EepromMain", Kind::Eeprom, 0, 0x10000},
                                        {"EepromSerial", Kind::Eeprom, 0, 128},
                                        {"RegisterMain", Kind::Registers, 1, 1024}};
  EXPECT_EQ(view->ListAvailableMemories(), expected);
  EXPECT_EQ(ZqErrorText([&] { view->ReadMemory(Named("flashmain"), 0, 1); }), "Unsupported read access");
  EXPECT_EQ(ZqErrorText([&] { view->WriteMemory(Named("Flash"), 0, BlockOf({1})); }), "Unsupported write access");
}

// Every memory keeps what is written through the view at its first and last byte; one byte
// beyond is refused before the array is asked and the memory stays as it was.
TEST_F(UsbDebugView, ReadsBackEveryMemoryAtItsEdgesAndRefusesAccessBeyondIt) {
  Make(4);
  for (const Memory& memory : view->ListAvailableMemories()) {
    SCOPED_TRACE(memory.name);
    const Memory asked{memory.name, Kind::Registers, 7, 1};  // only the name counts
    const uint64_t last = memory.sizeBytes - 1;
    view->WriteMemory(asked, 0, BlockOf({0x12}));
    view->WriteMemory(asked, last, BlockOf({0x34}));
    EXPECT_EQ(BytesOf(*view->ReadMemory(asked, 0, 1)), Bytes{0x12});
    EXPECT_EQ(BytesOf(*view->ReadMemory(asked, last, 1)), Bytes{0x34});

    controller->ClearRequests();
    const std::string beyond = ZqErrorText([&] { view->WriteMemory(asked, last, BlockOf({0x56, 0x78})); });
    EXPECT_NE(beyond.find("outside memory '" + memory.name + "'"), std::string::npos) << beyond;
    EXPECT_NE(ZqErrorText([&] { view->ReadMemory(asked, memory.sizeBytes, 1); }).find(memory.name), std::string::npos);
    EXPECT_NE(ZqErrorText([&] { view->ReadMemory(asked, 0, memory.sizeBytes + 1); }).find(memory.name),
              std::string::npos);
    EXPECT_TRUE(controller->Requests().empty()) << "refused before any request";
    EXPECT_EQ(BytesOf(*view->ReadMemory(asked, last, 1)), Bytes{0x34});
  }
}

TEST_F(UsbDebugView, RefusesAddressesThatTheDeviceWidthWouldWrap) {
  Make(4);
  controller->production.SetIdPageLocked(true);
  const Bytes idPage = controller->production.IdPage();
  const Bytes bootImage = controller->production.Flash(0, 16);
  controller->ClearRequests();
  EXPECT_NE(ZqErrorText([&] { view->WriteMemory(Named("EepromSerial"), 0x10005, BlockOf({1})); }).find("EepromSerial"),
            std::string::npos);
  EXPECT_NE(ZqErrorText([&] { view->WriteMemory(Named("FlashMain"), 0x100000000ull, BlockOf({0})); }).find("FlashMain"),
            std::string::npos);
  EXPECT_NE(ZqErrorText([&] { view->ReadMemory(Named("FlashMain"), UINT64_MAX, 2); }).find("FlashMain"),
            std::string::npos)
      << "no overflow in the range check";
  EXPECT_TRUE(controller->Requests().empty());
  EXPECT_EQ(controller->production.IdPage(), idPage);
  EXPECT_EQ(controller->production.Flash(0, 16), bootImage);
}

TEST_F(UsbDebugView, ErasesTheSectorsAFlashWriteTouchesAndProtectsTheFlashAgain) {
  struct Case {
    uint64_t address;
    Bytes bytes;
    std::vector<uint32_t> sectors;
  };
  Make(4);
  const Production::Protection protectedChip = {0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  for (const Case& c :
       {Case{0x1FFF, {1, 2}, {1, 2}}, Case{4096, {}, {}}, Case{4097, {}, {1}}, Case{0x7FFFFF, {9}, {0x7FF}}}) {
    SCOPED_TRACE(c.address);
    controller->production.ClearEvents();
    view->WriteMemory(Named("FlashMain"), c.address, BlockOf(c.bytes));
    std::vector<uint32_t> erased;
    for (const auto& event : controller->production.Events(Production::Kind::SectorErase))
      erased.push_back(event.address);
    EXPECT_EQ(erased, c.sectors);
    EXPECT_EQ(controller->production.GetProtection(), protectedChip);
    EXPECT_EQ(controller->production.Flash(static_cast<uint32_t>(c.address), c.bytes.size()), c.bytes);
  }
}

// A write that fails between clearing and setting the flash protection, or between unlocking
// and locking the identification page, leaves them set again and reports the write's failure.
TEST_F(UsbDebugView, RestoresTheProtectionWhenAWriteFails) {
  Make(4);
  const Production::Protection protectedChip = {0x55, 0x55, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  controller->production.SetProtection(protectedChip);
  // The array claims its data interface: the write goes over the bulk endpoint, which stalls.
  controller->InjectFault({ZqSimulatedUsbDevice::FaultKind::Stall, 0x05});
  const std::string flashFailure = ZqErrorText([&] {
    view->WriteMemory(Named("FlashMain"), 0x2000, BlockOf({1, 2, 3, 4}));
  });
  EXPECT_NE(flashFailure, kZqNoException);
  EXPECT_EQ(controller->production.GetProtection(), protectedChip) << flashFailure;
  EXPECT_EQ(controller->production.Events(Production::Kind::ProtectionAdd).size(), 1u);
  EXPECT_NE(controller->production.Flash(0x2000, 4), (Bytes{1, 2, 3, 4}));

  controller->production.SetIdPageLocked(true);
  controller->production.ForceResult(Production::kIdPageWriteRequest, LIBUSB_ERROR_PIPE);
  const std::string pageFailure = ZqErrorText([&] { view->WriteMemory(Named("EepromSerial"), 5, BlockOf({7})); });
  controller->production.ForceResult(Production::kIdPageWriteRequest, 0, 0);
  EXPECT_NE(pageFailure, kZqNoException);
  EXPECT_TRUE(controller->production.IdPageLocked()) << pageFailure;
  EXPECT_NE(controller->production.IdPage()[5], 7);
}

// The host's device configuration package built from the simulated array's node map and
// geometry and a graphics folder: one entry, read back by the binary parser, and an array that
// carries it describes the same microphones.
TEST(UsbHostDeviceConfiguration, PackagesNodeMapPicturesAndGeometryThatTheArrayReadsBack) {
  ZQ_REQUIRE_TOOL("unzip");
  namespace fs = std::filesystem;
  ZqScopedXdgFolders folders;
  ZqTestTempFolder temp;
  const fs::path gfx = temp.Path() / "gfx";
  fs::create_directories(gfx / "icon");
  fs::create_directories(gfx / "front");
  const Bytes png = {0x89, 'P', 'N', 'G', 0, 1};
  std::ofstream(gfx / "icon" / "a.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
  std::ofstream(gfx / "icon" / "b.svg") << "<svg/>";
  std::ofstream(gfx / "icon" / "readme.txt") << "text";
  std::ofstream(gfx / "icon" / "ICON.PNG") << "upper-case ending";
  std::ofstream(gfx / "icon" / ".DS_Store") << "hidden";
  std::ofstream(gfx / "front" / "f.png") << "front";
  std::ofstream(gfx / "loose.txt") << "no group";

  const ZqKeyValueList fixture =
      ZqBinaryParser::ParseAsZqValue(
          ZqIoUtils::OpenZipArchive(ZqSimulatedUsbArrayDescription().Block())->ExtractFile("data"))
          .GetKeyValueList();
  const auto package = ZqMorvaneProductionDevice::GenerateDeviceConfigZipForHost(
      fixture.Get("node_map").GetKeyValueList(), fixture.Get("arrayGeometry").GetKeyValueList(), gfx.string());

  const auto archive = ZqIoUtils::OpenZipArchive(package);
  EXPECT_EQ(archive->GetFileNames(), std::vector<std::string>{"data"});
  const fs::path file = temp.Path() / "config.zip";
  std::ofstream(file, std::ios::binary).write(static_cast<const char*>(package->Data()), package->Size());
  const auto listed = zqtest::Run("unzip -l " + zqtest::Quoted(file.string()));
  EXPECT_EQ(listed.exitCode, 0);
  EXPECT_NE(listed.output.find(" data\n"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("1 file"), std::string::npos) << listed.output;
  const ZqKeyValueList stored = ZqBinaryParser::ParseAsZqValue(archive->ExtractFile("data")).GetKeyValueList();
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"node_map", "gfx", "arrayGeometry"}));
  EXPECT_EQ(stored.Get("node_map"), fixture.Get("node_map"));
  EXPECT_EQ(stored.Get("arrayGeometry"), fixture.Get("arrayGeometry"));
  const ZqKeyValueList groups = stored.Get("gfx").GetKeyValueList();
  EXPECT_EQ(groups.Size(), 2u) << "a loose file is no group";
  std::map<std::string, int> kinds;
  for (const ZqValue& element : groups.Get("icon").GetValueList()) {
    const ZqKeyValueList picture = element.GetKeyValueList();
    const std::string kind = picture.HasKey("type") ? picture.Get("type").GetString() : "none";
    ++kinds[kind];
    if (kind == "png") {
      EXPECT_EQ(BytesOf(*picture.Get("data").GetData()), png);
    }
    if (kind == "svg") {
      EXPECT_EQ(picture.Get("data").GetString(), "<svg/>");
    }
  }
  EXPECT_EQ(kinds, (std::map<std::string, int>{{"none", 2}, {"png", 1}, {"svg", 1}}));

  auto controller = sim::MakeController(4);
  sim::PutDeviceConfig(*controller, *package);
  const auto array = sim::MakeArray(controller);
  EXPECT_EQ(array->GetArrayDescription().GetComponents(ArrayDescription::Component::Microphone).size(), 4u);
}

}  // namespace

}  // namespace zq_usb_debug_mic_array_gen1_test
