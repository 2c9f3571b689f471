/*
 * Writes data maps, configuration sections and images through the production device and then reads
 * the simulated flash and EEPROM directly to see what arrived. A section or image is stored first,
 * then its size or checksum is recorded in a flash map, and the EEPROM holds checksums of the two
 * maps. The tests follow that chain with an independent CRC-32. The simulator's event log shows
 * which endpoint was used and in what order sectors were erased, so tests clear it after the
 * initial programming.
 */
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_4.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/production/ZqMemoryFlashProductionDevice.h"
#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTools.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zq_morvane_production_flash_areas_test {

// Data maps, configuration sections and images written through the real flash requests of the
// simulated array: over endpoint 0 by generation 1.0, over the data endpoint by generation 1.4
// while interface 0 is claimed.

namespace {

using Kind = SimulatedArrayProductionState::Kind;
using Road = SimulatedArrayProductionState::Road;

// A simulated array of the given API version 1.minor with its driver and production device
// from their factories.
struct Array {
  // The version must be set before the factories run, since the kind of production device depends
  // on it: minor 4 gives a ZqMorvaneProductionDeviceGen1_1_4.
  explicit Array(uint8_t apiMinor) {
    controller->version.apiMinor = apiMinor;
    driver = ZqMorvaneTestFactory{}.Create(controller);
    device = ZqMorvaneProductionDevice::CreateMorvaneProductionDevice(driver);
  }

  std::shared_ptr<ZqSimulatedArrayController> controller = MakeSimulatedArray();
  std::shared_ptr<ZqMorvaneDevice> driver;
  std::shared_ptr<ZqMorvaneProductionDevice> device;

  // A new array: empty maps, no section.
  void Program() {
    device->SetEepromDataMap(device->CreateDefaultEepromDataMap());
    auto dynamicMap = device->CreateDefaultDynamicDataMap();
    dynamicMap->firmwareVersion = 0x0301;
    device->SetDynamicDataMap(dynamicMap, false);
    device->SetStaticDataMap(device->CreateDefaultStaticDataMap(), false);
  }
  // Takes the bytes from the simulator, not through the device, so a recorded checksum is compared
  // with what is really stored.
  uint32_t FlashCrc(uint32_t at, uint32_t size) const {
    const auto bytes = controller->production.Flash(at, size);
    return ZqTestCrc32(bytes.data(), bytes.size());
  }
  // Little-endian: 26 39 F4 CB gives 0xCBF43926. The top byte is widened first because a value of
  // 0x80 or more shifted by 24 does not fit a signed int.
  uint32_t EepromU32(uint16_t at) const {
    const auto bytes = controller->production.Eeprom(at, 4);
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  }
};

TEST(ProductionFlashAreas, ChecksumsAreZlibsCrc32) {
  Array array(0);
  // The check value of the CRC-32 of zlib and PNG.
  EXPECT_EQ(array.device->ChecksumDataBlock(ZqHeapDataBlock::CreateFromString("123456789"), 0), 0xCBF43926u);
  // Ties the test helper to the device's own checksum, so the tests below can rely on the helper
  // for expected values.
  const auto bytes = zqtest::PatternBytes(5000, 1);
  EXPECT_EQ(ZqTestCrc32(bytes.data(), bytes.size()), array.device->ChecksumDataBlock(zqtest::BlockOf(bytes), 0));
}

TEST(ProductionFlashAreas, RecordsTheChecksumPythonsZlibGivesForTheFlashBytes) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  Array array(0);
  array.Program();
  array.device->SetDeviceConfig(zqtest::BlockOf(zqtest::PatternBytes(6000, 7)), false);
  std::string hex;
  // Two hex digits and the terminating null that snprintf writes.
  char digits[3];
  for (uint8_t byte : array.controller->production.Flash(0x70A000, 6000)) {
    std::snprintf(digits, sizeof(digits), "%02x", byte);
    hex += digits;
  }
  const auto output = ZqRunReferenceTool(
      "/usr/bin/python3 -c 'import sys, zlib; print(zlib.crc32(bytes.fromhex(sys.stdin.read())))'", hex);
  ASSERT_TRUE(output);
  // Python's print ends its output with a newline, so one is added here.
  EXPECT_EQ(std::to_string(array.device->GetStaticDataMap()->deviceConfigChecksum) + "\n", *output);
}

TEST(ProductionFlashAreas, WritesSectionsAndMapsOverTheControlEndpoint) {
  Array array(0);
  array.Program();
  // The sector after the device config's two keeps what it holds.
  const auto after = zqtest::PatternBytes(16, 9);
  // The config starts at 0x70A000 and its 5000 bytes reach into a second 4096-byte sector, which
  // ends just below this address.
  array.controller->production.SetFlash(0x70C000, after);
  const auto config = zqtest::PatternBytes(5000, 1);
  const auto nodes = zqtest::PatternBytes(700, 2);
  const auto registers = zqtest::PatternBytes(3000, 3);
  array.controller->production.ClearEvents();
  array.device->SetDeviceConfig(zqtest::BlockOf(config), false);
  array.device->SetNodeMap(zqtest::BlockOf(nodes), false);
  array.device->SetRegisterMap(zqtest::BlockOf(registers), false);

  const auto& production = array.controller->production;
  EXPECT_EQ(production.Flash(0x70A000, 5000), config);
  EXPECT_EQ(production.Flash(0x70C000, 16), after);
  EXPECT_EQ(zqtest::ByteVectorOf(*array.device->GetNodeMap()), nodes);
  EXPECT_EQ(zqtest::ByteVectorOf(*array.driver->GetDeviceConfig()), config);
  EXPECT_EQ(zqtest::ByteVectorOf(*array.driver->GetRegisterMap()), registers);
  for (const auto& event : production.Events()) {
    EXPECT_EQ(event.road, Road::Control);
    EXPECT_FALSE(event.refused);
  }
  // Each section's own sectors, then its map's once it is recorded.
  std::vector<uint32_t> erased;
  for (const auto& event : production.Events(Kind::SectorErase)) erased.push_back(event.address);
  // Sector numbers are addresses divided by 4096. The config erases 0x70A and 0x70B, then the
  // static map at 0x700; the node map follows with 0x702 and 0x700 again. The register map at
  // 0x580 is recorded in the dynamic map at 0x6FF.
  EXPECT_EQ(erased, (std::vector<uint32_t>{0x70A, 0x70B, 0x700, 0x702, 0x700, 0x580, 0x6FF}));

  // The maps the EEPROM checksums stand for verify, and they are those of the flash bytes.
  const auto staticMap = array.device->GetStaticDataMap();
  EXPECT_EQ(staticMap->deviceConfigChecksum, ZqTestCrc32(config.data(), config.size()));
  // EEPROM offset 34 holds the checksum of the 44-byte static map, offset 38 that of the 64-byte
  // dynamic map.
  EXPECT_EQ(array.EepromU32(34), array.FlashCrc(0x700000, 44));
  EXPECT_EQ(array.EepromU32(38), array.FlashCrc(0x6FF000, 64));
  array.device->VerifyStaticDataMapOnDevice(staticMap);
  array.device->VerifyDynamicDataMapOnDevice(array.device->GetDynamicDataMap());
}

TEST(ProductionFlashAreas, WritesImagesOverTheDataEndpointWhileItIsClaimed) {
  Array array(4);
  ASSERT_TRUE(std::dynamic_pointer_cast<ZqMorvaneProductionDeviceGen1_1_4>(array.device));
  array.Program();
  array.controller->ClaimInterface(array.controller->GetInterface(0));
  array.controller->production.ClearEvents();

  const auto controllerImage = zqtest::PatternBytes(9000, 4);
  const auto fpgaImage = zqtest::PatternBytes(20000, 5);
  array.device->WriteControllerImageToFlash(zqtest::BlockOf(controllerImage), false);
  array.device->WriteFpgaImageToFlash({zqtest::BlockOf(fpgaImage)}, false);

  auto expected = controllerImage;
  // The first four bytes of the image are replaced by this fixed header on writing; the rest is
  // stored as given.
  expected[0] = 0x43;
  expected[1] = 0x59;
  expected[2] = 0x00;
  expected[3] = 0xB0;
  const auto& production = array.controller->production;
  EXPECT_EQ(production.Flash(0, 9000), expected);
  EXPECT_EQ(production.Flash(0x80000, 20000), fpgaImage);
  const auto writes = production.Events(Kind::FlashWrite);
  // Without a recorded write the loop below would pass without checking anything.
  ASSERT_FALSE(writes.empty());
  for (const auto& write : writes) EXPECT_EQ(write.road, Road::Data);

  const auto map = array.device->GetDynamicDataMap();
  EXPECT_EQ(map->controllerImageSize, 9000u);
  // The controller checksum skips the four header bytes and covers 9000 - 4 = 8996. The FPGA
  // checksum covers its whole image.
  EXPECT_EQ(map->controllerImageChecksum, array.FlashCrc(4, 8996));
  EXPECT_EQ(map->fpgaImageSize, 20000u);
  EXPECT_EQ(map->fpgaImageChecksum, ZqTestCrc32(fpgaImage.data(), fpgaImage.size()));
  EXPECT_EQ(zqtest::ByteVectorOf(*array.device->GetFpgaImage()), fpgaImage);

  array.device->InvalidateCurrentControllerBootImage();
  // Invalidating clears only the four header bytes and leaves the image behind them untouched.
  EXPECT_EQ(production.Flash(0, 8),
            (std::vector<uint8_t>{0, 0, 0, 0, expected[4], expected[5], expected[6], expected[7]}));
}

TEST(ProductionFlashAreas, AProtectedBlockRefusesTheSectionBeforeTheMapChanges) {
  Array array(0);
  array.Program();
  array.device->SetNodeMap(zqtest::BlockOf({1, 2, 3}), false);
  // The node map itself lies in sector 0x702, so the refusal shows that protection is checked for
  // a wider region than the sectors to be written.
  array.controller->production.ProtectBlockAt(0x7F0000);
  array.controller->production.ClearEvents();
  EXPECT_EQ(ZqMorvaneThrownBy([&] {
              array.device->SetNodeMap(zqtest::BlockOf({4, 5}), false);
            }),
            (ZqMorvaneThrown{"other", "Flash region is at least partially write-locked", 0}));
  // The refusal comes before any erase or write, so the old section and its map entry still fit
  // together.
  EXPECT_TRUE(array.controller->production.Events().empty());
  EXPECT_EQ(zqtest::ByteVectorOf(*array.device->GetNodeMap()), (std::vector<uint8_t>{1, 2, 3}));
  // The dynamic region is still writable.
  array.device->SetTaskConfig(zqtest::BlockOf({6}), false);
  EXPECT_TRUE(array.device->HasTaskConfig());
}

}  // namespace

}  // namespace zq_morvane_production_flash_areas_test
