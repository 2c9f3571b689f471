#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDeviceGen1_1_0.h>
#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>

#include <gtest/gtest.h>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/production/ZqMemoryFlashProductionDevice.h"
#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq_morvane_production_data_maps_test {

// Writing and verifying the data maps of generation 1.0, over a flash in memory and the EEPROM
// of a simulated array.

namespace {

using Strings = std::vector<std::string>;

class ProductionDataMaps : public testing::Test, public ZqMemoryFlashRig {
 public:
  uint32_t EepromU32(uint32_t at) const {
    const auto& e = array->requests.eeprom;
    return e[at] | (e[at + 1] << 8) | (e[at + 2] << 16) | (static_cast<uint32_t>(e[at + 3]) << 24);
  }

  static std::shared_ptr<StaticDataMap> SomeStaticMap() {
    auto map = std::make_shared<StaticDataMap>(ZqMorvaneDataMaps::DefaultStaticDataMap());
    map->fpgaConfigSize = 100;
    map->nodeMapSize = 2000;
    map->deviceConfigSize = 30000;
    map->staticConfigVersion = 0x0203;
    map->fpgaConfigChecksum = 0x11111111;
    map->nodeMapChecksum = 0x22222222;
    map->deviceConfigChecksum = 0x33333333;
    return map;
  }
};

TEST_F(ProductionDataMaps, CreatesTheMapsOfANewArray) {
  const auto staticMap = device.CreateDefaultStaticDataMap();
  EXPECT_EQ(staticMap->headerSize, 44);
  EXPECT_EQ(staticMap->deviceConfigSector, 0x70Au);
  EXPECT_EQ(staticMap->minimumFirmwareVersion, 0x0100);
  const auto dynamicMap = device.CreateDefaultDynamicDataMap();
  EXPECT_EQ(dynamicMap->headerVersion, 0x0101);
  EXPECT_EQ(dynamicMap->fpgaImageSector, 0x080u);
  EXPECT_TRUE(dynamicMap->hasPartConfig);
  const auto eepromMap = device.CreateDefaultEepromDataMap();
  EXPECT_EQ(eepromMap->hostContextDataAddress, 0x8000u);
  EXPECT_EQ(eepromMap->productionLogDataAddress, 0x1000u);
  EXPECT_EQ(eepromMap->productionLogEntrySize, 256);
  EXPECT_EQ(eepromMap->productId, 1);
  // Each call makes a map of its own.
  EXPECT_NE(device.CreateDefaultStaticDataMap(), staticMap);
}

TEST_F(ProductionDataMaps, WritesTheStaticMapAndItsChecksum) {
  auto map = SomeStaticMap();
  // The stored header is always 44 / 1.0.
  map->headerSize = 7;
  map->headerVersion = 0x0105;
  for (bool skipErase : {false, true}) {
    SCOPED_TRACE(skipErase);
    device.ClearEvents();
    std::fill_n(array->requests.flash.begin() + 0x700000, 4096, 0xFF);
    device.SetStaticDataMap(map, skipErase);
    Strings expected{"check static", "erase 0x700", "write 0x700000+44", "checksum 0x700000+44", "eeprom 34+4"};
    if (skipErase) expected.erase(expected.begin() + 1);
    EXPECT_EQ(device.Calls(), expected);

    auto stored = *map;
    stored.headerSize = 44;
    stored.headerVersion = 0x0100;
    EXPECT_EQ(Flash(0x700000, 44), zqtest::ByteVectorOf(*ZqMorvaneDataMaps::EncodeStaticDataMap(stored)));
    EXPECT_EQ(EepromU32(34), FlashCrc(0x700000, 44));
    EXPECT_EQ(*device.GetStaticDataMap(), stored);
  }
}

TEST_F(ProductionDataMaps, WritesTheDynamicMapInTheLayoutItsFirmwareReads) {
  struct Case {
    uint16_t firmwareVersion;
    uint32_t storedBytes;
    uint16_t storedVersion;
  } cases[] = {{0x0000, 52, 0x0100}, {0x02FF, 52, 0x0100}, {0x0300, 64, 0x0101}, {0x0A01, 64, 0x0101}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.firmwareVersion);
    auto map = device.CreateDefaultDynamicDataMap();
    map->firmwareVersion = c.firmwareVersion;
    map->firmwareBuild = 0x4242;
    map->registerMapSize = 1234;
    map->registerMapChecksum = 0xABCDEF01;
    map->partConfigSize = 77;
    map->partConfigChecksum = 0x12345678;
    std::fill_n(array->requests.flash.begin() + 0x6FF000, 4096, 0xFF);
    device.ClearEvents();
    device.SetDynamicDataMap(map, false);
    const std::string size = std::to_string(c.storedBytes);
    EXPECT_EQ(device.Calls(), (Strings{"check dynamic", "erase 0x6FF", "write 0x6FF000+" + size,
                                       "checksum 0x6FF000+" + size, "eeprom 38+4"}));
    EXPECT_EQ(EepromU32(38), FlashCrc(0x6FF000, c.storedBytes));
    // Bytes after the map stay erased.
    EXPECT_EQ(Flash(0x6FF000 + c.storedBytes, 4), std::vector<uint8_t>(4, 0xFF));

    const auto read = device.GetDynamicDataMap();
    EXPECT_EQ(read->headerSize, c.storedBytes);
    EXPECT_EQ(read->headerVersion, c.storedVersion);
    EXPECT_EQ(read->registerMapChecksum, 0xABCDEF01u);
    const bool longForm = c.storedBytes == 64;
    EXPECT_EQ(read->hasPartConfig, longForm);
    EXPECT_EQ(read->firmwareBuild, longForm ? 0x4242 : 0);
    EXPECT_EQ(read->partConfigChecksum, longForm ? 0x12345678u : 0u);
  }
}

TEST_F(ProductionDataMaps, WritesTheEepromMapWithTheChecksumsItHolds) {
  device.SetStaticDataMap(SomeStaticMap(), false);
  ASSERT_NE(EepromU32(34), 0u);
  auto map = device.CreateDefaultEepromDataMap();
  map->headerVersion = 0x0107;  // stored as 1.0
  map->fpgaBootDisabled = true;
  map->eepromLogging = true;
  map->secondOptionFlag = true;
  map->productId = 0x0203;
  device.ClearEvents();
  device.SetEepromDataMap(map);
  EXPECT_EQ(device.Calls(), Strings{"eeprom 0+98"});
  const std::vector<uint8_t> expected = ZqLittleEndianBytes(98)
                                            .U16(0, 98)
                                            .U16(2, 0x0100)
                                            .U32(4, 0x8000)
                                            .U32(12, 0x1000)
                                            .U16(16, 256)
                                            .U8(21, 1)
                                            .U8(25, 3)
                                            .U16(26, 100)
                                            .U16(42, 0x0203);
  EXPECT_EQ(std::vector<uint8_t>(array->requests.eeprom.begin(), array->requests.eeprom.begin() + 98), expected);
  // The flash maps no longer verify until they are written again.
  EXPECT_EQ(MvErrorOf([&] { device.VerifyStaticDataMapOnDevice(SomeStaticMap()); }),
            "-51 Static data map checksum mismatch.");
}

TEST_F(ProductionDataMaps, VerifiesTheFlashMapsByTheirChecksumInTheEeprom) {
  device.SetStaticDataMap(SomeStaticMap(), false);
  auto dynamicMap = device.CreateDefaultDynamicDataMap();
  dynamicMap->firmwareVersion = 0x0200;  // stored in the 1.0 layout
  dynamicMap->taskConfigSize = 99;
  device.SetDynamicDataMap(dynamicMap, false);

  // What the readers return verifies.
  device.VerifyStaticDataMapOnDevice(device.GetStaticDataMap());
  device.VerifyDynamicDataMapOnDevice(device.GetDynamicDataMap());

  struct Case {
    const char* name;
    std::function<void()> verify;
    std::string expected;
  } cases[] = {
      // The map object's own header takes part: the written one is always 44 / 1.0.
      {"static, header of the object", [&] { device.VerifyStaticDataMapOnDevice(SomeStaticMap()); }, "<no exception>"},
      {"static, other header",
       [&] {
         auto map = SomeStaticMap();
         map->headerVersion = 0x0101;
         device.VerifyStaticDataMapOnDevice(map);
       },
       "-51 Static data map checksum mismatch."},
      {"static, other field",
       [&] {
         auto map = SomeStaticMap();
         map->nodeMapChecksum ^= 1;
         device.VerifyStaticDataMapOnDevice(map);
       },
       "-51 Static data map checksum mismatch."},
      // The stored header chooses the layout, so the build and part config do not count.
      {"dynamic, dropped fields",
       [&] {
         auto map = std::make_shared<DynamicDataMap>(*device.GetDynamicDataMap());
         map->firmwareBuild = 5;
         map->partConfigSize = 5;
         device.VerifyDynamicDataMapOnDevice(map);
       },
       "<no exception>"},
      {"dynamic, other field",
       [&] {
         auto map = std::make_shared<DynamicDataMap>(*device.GetDynamicDataMap());
         map->taskConfigSize = 98;
         device.VerifyDynamicDataMapOnDevice(map);
       },
       "-51 Dynamic data map checksum mismatch."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MvErrorOf(c.verify), c.expected);
  }
}

TEST_F(ProductionDataMaps, VerifiesTheEepromMapFieldByField) {
  // Every field distinct from its neighbours, so that a field compared at another place shows.
  auto stored = device.CreateDefaultEepromDataMap();
  stored->hostContextDataSize = 0x123;
  stored->productionLogEntryCount = 7;
  stored->upgradeInProgress = true;
  stored->taskConfigBootDisabled = true;
  stored->debugLogging = true;
  stored->secondOptionFlag = true;
  stored->preventIdleLed = true;
  stored->staticDataMapChecksum = 0x01020304;
  stored->dynamicDataMapChecksum = 0x05060708;
  device.SetEepromDataMap(stored);
  device.VerifyEepromDataMapOnDevice(stored);

  struct Case {
    const char* name;
    std::function<void(EepromDataMap&)> change;
    std::string expected;
  } cases[] = {
      {"header size", [](auto& m) { m.headerSize = 97; }, "header size mismatch."},
      {"header version", [](auto& m) { m.headerVersion = 0x0101; }, "header version mismatch."},
      {"host context address", [](auto& m) { m.hostContextDataAddress = 1; }, "host context data address mismatch."},
      {"host context size", [](auto& m) { m.hostContextDataSize = 1; }, "host context data size mismatch."},
      {"log address", [](auto& m) { m.productionLogDataAddress = 1; }, "production log data address mismatch."},
      {"log entry size", [](auto& m) { m.productionLogEntrySize = 1; }, "production log entry size mismatch."},
      {"log entry count", [](auto& m) { m.productionLogEntryCount = 8; }, "production log entry count mismatch."},
      {"upgrade flag", [](auto& m) { m.upgradeInProgress = false; }, "upgrade in progress flag mismatch."},
      {"FPGA boot", [](auto& m) { m.fpgaBootDisabled = true; }, "FPGA boot flag mismatch."},
      {"task config boot", [](auto& m) { m.taskConfigBootDisabled = false; }, "task config boot flag mismatch."},
      {"anonymous", [](auto& m) { m.anonymousHardware = true; }, "anonymous hardware flag mismatch."},
      {"EEPROM logging", [](auto& m) { m.eepromLogging = true; }, "enable EEPROM logging flag mismatch."},
      {"idle timeout", [](auto& m) { m.idleTimeout = 99; }, "idle timeout mismatch."},
      {"idle LED", [](auto& m) { m.preventIdleLed = false; }, "prevent idle LED flag mismatch."},
      {"static checksum", [](auto& m) { m.staticDataMapChecksum = 0; }, "static data map checksum mismatch."},
      {"dynamic checksum", [](auto& m) { m.dynamicDataMapChecksum = 0; }, "dynamic data map checksum mismatch."},
      {"product ID", [](auto& m) { m.productId = 2; }, "product ID mismatch."},
      // Neither is compared.
      {"debug logging", [](auto& m) { m.debugLogging = false; }, ""},
      {"second option", [](auto& m) { m.secondOptionFlag = false; }, ""},
      // The first difference is reported.
      {"two fields",
       [](auto& m) {
         m.productId = 2;
         m.idleTimeout = 5;
       },
       "idle timeout mismatch."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = std::make_shared<EepromDataMap>(*stored);
    c.change(*map);
    EXPECT_EQ(MvErrorOf([&] { device.VerifyEepromDataMapOnDevice(map); }),
              c.expected.empty() ? "<no exception>" : "-51 EEPROM data map " + c.expected);
  }

  // A flag byte compares as stored: 2 is not the 1 of true.
  array->requests.eeprom[20] = 2;
  EXPECT_EQ(MvErrorOf([&] { device.VerifyEepromDataMapOnDevice(stored); }),
            "-51 EEPROM data map upgrade in progress flag mismatch.");
}

TEST_F(ProductionDataMaps, RefusesToWriteAMapIntoAProtectedRegion) {
  struct Case {
    const char* name;
    std::size_t byte;
    uint8_t bit;
    bool staticLocked;
    bool dynamicLocked;
  } cases[] = {
      {"static only", 2, 0x80, true, false},
      {"dynamic only", 10, 0x01, false, true},
      {"outside both masks", 0, 0x02, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    device.protection = {};
    device.protection[c.byte] = c.bit;
    const auto staticBefore = Flash(0x700000, 44);
    const std::string thrown = ZqErrorText<ZqMorvaneProductionDevice::MvFlashWriteLockedException>(
        [&] { device.SetStaticDataMap(SomeStaticMap(), false); }, "");
    EXPECT_EQ(thrown, c.staticLocked ? "Flash region is at least partially write-locked" : "");
    if (c.staticLocked) {
      EXPECT_EQ(Flash(0x700000, 44), staticBefore);
    }
    device.ClearEvents();
    EXPECT_EQ(ZqMorvaneThrownBy([&] { device.SetDynamicDataMap(device.CreateDefaultDynamicDataMap(), false); }).kind,
              c.dynamicLocked ? "other" : "nothing");
    if (c.dynamicLocked) {
      EXPECT_EQ(device.Calls(), Strings{"check dynamic"});
    }
  }
}

TEST_F(ProductionDataMaps, VerifyingRefusesWhileAFirmwareUpgradeRuns) {
  driver->_SetUpgradeInProgress(true);
  array->ClearRequests();
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.VerifyDynamicDataMapOnDevice(std::make_shared<DynamicDataMap>()); }),
            kZqMorvaneUpgradeRefusal);
  EXPECT_EQ(ZqMorvaneThrownBy([&] { device.VerifyEepromDataMapOnDevice(std::make_shared<EepromDataMap>()); }),
            kZqMorvaneUpgradeRefusal);
  EXPECT_TRUE(array->Requests().empty());
}

}  // namespace

}  // namespace zq_morvane_production_data_maps_test
