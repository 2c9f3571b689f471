#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqBlockBytes.h"

namespace zq_morvane_data_maps_test {

namespace {

using namespace ZqMorvaneDataMaps;

// Every byte distinct, so that a field read from the wrong offset or width shows.
std::vector<uint8_t> CountingBytes(std::size_t size) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

uint16_t U16At(std::size_t at) { return static_cast<uint16_t>((at + 1) | ((at + 2) << 8)); }
uint32_t U32At(std::size_t at) { return static_cast<uint32_t>(U16At(at) | (U16At(at + 2) << 16)); }

TEST(ZqMorvaneDataMaps, ReadsEveryStaticMapFieldFromItsOffset) {
  const auto map = ParseStaticDataMap(*zqtest::BlockOf(CountingBytes(kStaticMapBytes)));
  EXPECT_EQ(map->headerSize, U16At(0));
  EXPECT_EQ(map->headerVersion, U16At(2));
  EXPECT_EQ(map->fpgaConfigSector, U32At(4));
  EXPECT_EQ(map->fpgaConfigSize, U32At(8));
  EXPECT_EQ(map->nodeMapSector, U32At(12));
  EXPECT_EQ(map->nodeMapSize, U32At(16));
  EXPECT_EQ(map->deviceConfigSector, U32At(20));
  EXPECT_EQ(map->deviceConfigSize, U32At(24));
  EXPECT_EQ(map->minimumFirmwareVersion, U16At(28));
  EXPECT_EQ(map->staticConfigVersion, U16At(30));
  EXPECT_EQ(map->fpgaConfigChecksum, U32At(32));
  EXPECT_EQ(map->nodeMapChecksum, U32At(36));
  EXPECT_EQ(map->deviceConfigChecksum, U32At(40));
}

TEST(ZqMorvaneDataMaps, ReadsTheDynamicMapInTheFormItsVersionNames) {
  struct Case {
    uint16_t version;
    uint32_t expectedBytes;
  } cases[] = {{0x0100, 52}, {0x0101, 64}, {0x0000, 64}, {0x01FF, 64}, {0x0001, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << std::hex << c.version);
    auto bytes = CountingBytes(kDynamicMapBytes);
    bytes[2] = static_cast<uint8_t>(c.version);
    bytes[3] = static_cast<uint8_t>(c.version >> 8);
    EXPECT_EQ(DynamicMapBytes(*zqtest::BlockOf(bytes)), c.expectedBytes);
    bytes.resize(c.expectedBytes);
    const auto map = ParseDynamicDataMap(*zqtest::BlockOf(bytes));
    const bool longForm = c.expectedBytes == 64;
    EXPECT_EQ(map->headerSize, U16At(0));
    EXPECT_EQ(map->headerVersion, c.version);
    EXPECT_EQ(map->firmwareVersion, U16At(4));
    EXPECT_EQ(map->firmwareBuild, longForm ? U16At(6) : 0);
    EXPECT_EQ(map->controllerImageSize, U32At(8));
    EXPECT_EQ(map->fpgaImageSector, U32At(12));
    EXPECT_EQ(map->fpgaImageSize, U32At(16));
    EXPECT_EQ(map->registerMapSector, U32At(20));
    EXPECT_EQ(map->registerMapSize, U32At(24));
    EXPECT_EQ(map->taskConfigSector, U32At(28));
    EXPECT_EQ(map->taskConfigSize, U32At(32));
    EXPECT_EQ(map->controllerImageChecksum, U32At(36));
    EXPECT_EQ(map->fpgaImageChecksum, U32At(40));
    EXPECT_EQ(map->registerMapChecksum, U32At(44));
    EXPECT_EQ(map->taskConfigChecksum, U32At(48));
    EXPECT_EQ(map->hasPartConfig, longForm);
    EXPECT_EQ(map->partConfigSector, longForm ? U32At(52) : 0u);
    EXPECT_EQ(map->partConfigSize, longForm ? U32At(56) : 0u);
    EXPECT_EQ(map->partConfigChecksum, longForm ? U32At(60) : 0u);
  }
}

TEST(ZqMorvaneDataMaps, ReadsTheFirst44BytesOfTheEepromMap) {
  const auto map = ParseEepromDataMap(*zqtest::BlockOf(CountingBytes(kEepromMapBytes)));
  EXPECT_EQ(map->headerSize, U16At(0));
  EXPECT_EQ(map->headerVersion, U16At(2));
  EXPECT_EQ(map->hostContextDataAddress, U32At(4));
  EXPECT_EQ(map->hostContextDataSize, U32At(8));
  EXPECT_EQ(map->productionLogDataAddress, U32At(12));
  EXPECT_EQ(map->productionLogEntrySize, U16At(16));
  EXPECT_EQ(map->productionLogEntryCount, U16At(18));
  EXPECT_EQ(map->idleTimeout, U16At(26));
  EXPECT_EQ(map->staticDataMapChecksum, U32At(34));
  EXPECT_EQ(map->dynamicDataMapChecksum, U32At(38));
  EXPECT_EQ(map->productId, U16At(42));
}

TEST(ZqMorvaneDataMaps, ReadsTheEepromFlagsFromTheirBytesAndBits) {
  struct Case {
    uint8_t value;
    bool flag;
    bool bit0;
    bool bit1;
  } cases[] = {{0, false, false, false}, {1, true, true, false},  {2, true, false, true},
               {3, true, true, true},    {4, true, false, false}, {0x80, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.value));
    std::vector<uint8_t> bytes(kEepromMapParsedBytes, 0);
    for (int at : {20, 21, 22, 23, 24, 25, 28}) bytes[at] = c.value;
    const auto map = ParseEepromDataMap(*zqtest::BlockOf(bytes));
    for (bool flag : {map->upgradeInProgress, map->fpgaBootDisabled, map->taskConfigBootDisabled, map->debugLogging,
                      map->anonymousHardware, map->preventIdleLed}) {
      EXPECT_EQ(flag, c.flag);
    }
    EXPECT_EQ(map->eepromLogging, c.bit0);
    EXPECT_EQ(map->secondOptionFlag, c.bit1);
  }
}

TEST(ZqMorvaneDataMaps, AcceptsMajorVersionsZeroAndOneOnly) {
  struct Case {
    MapKind kind;
    uint8_t major;
    std::string expected;
  } cases[] = {
      {MapKind::Static, 0, "<no exception>"},
      {MapKind::Static, 1, "<no exception>"},
      {MapKind::Static, 2, "-2 Stored static data map version is new and unknown."},
      {MapKind::Static, 0xFF, "-2 Stored static data map version is new and unknown."},
      {MapKind::Dynamic, 1, "<no exception>"},
      {MapKind::Dynamic, 2, "-2 Stored dynamic data map version is new and unknown."},
      {MapKind::Eeprom, 1, "<no exception>"},
      {MapKind::Eeprom, 0x10, "-2 Stored EEPROM data map version is new and unknown."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected + " major " + std::to_string(c.major));
    const auto head = zqtest::BlockOf({0x2C, 0x00, 0xFF, c.major});
    EXPECT_EQ(MvErrorOf([&] { CheckVersion(c.kind, *head); }), c.expected);
  }
}

TEST(ZqMorvaneDataMaps, RefusesBlocksShorterThanTheirFormWithoutReadingPast) {
  auto shortDynamic = CountingBytes(63);
  shortDynamic[2] = 0x01;
  shortDynamic[3] = 0x01;
  struct Case {
    const char* name;
    std::function<void()> parse;
    std::string expected;
  } cases[] = {
      {"static 43", [] { ParseStaticDataMap(*zqtest::BlockOf(CountingBytes(43))); },
       "-38 Stored static data map is too short."},
      {"dynamic 3", [] { ParseDynamicDataMap(*zqtest::BlockOf(CountingBytes(3))); },
       "-38 Stored dynamic data map is too short."},
      {"dynamic long 63", [&] { ParseDynamicDataMap(*zqtest::BlockOf(shortDynamic)); },
       "-38 Stored dynamic data map is too short."},
      {"eeprom 43", [] { ParseEepromDataMap(*zqtest::BlockOf(CountingBytes(43))); },
       "-38 Stored EEPROM data map is too short."},
      {"version 0", [] { CheckVersion(MapKind::Static, ZqHeapDataBlock()); },
       "-38 Stored static data map is too short."},
      {"eeprom 44", [] { ParseEepromDataMap(*zqtest::BlockOf(CountingBytes(44))); }, "<no exception>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MvErrorOf(c.parse), c.expected);
  }
}

// Little-endian bytes of the stored forms, written out field by field.
void Put(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

TEST(ZqMorvaneDataMaps, WritesTheDefaultMapsInTheirStoredForms) {
  std::vector<uint8_t> staticForm(44, 0);
  Put(staticForm, 0, 44, 2);
  Put(staticForm, 2, 0x0100, 2);
  Put(staticForm, 4, 0x701, 4);
  Put(staticForm, 12, 0x702, 4);
  Put(staticForm, 20, 0x70A, 4);
  Put(staticForm, 28, 0x0100, 2);
  EXPECT_EQ(zqtest::ByteVectorOf(*EncodeStaticDataMap(DefaultStaticDataMap())), staticForm);

  std::vector<uint8_t> dynamicForm(64, 0);
  Put(dynamicForm, 0, 64, 2);
  Put(dynamicForm, 2, 0x0101, 2);
  Put(dynamicForm, 12, 0x080, 4);
  Put(dynamicForm, 20, 0x580, 4);
  Put(dynamicForm, 28, 0x600, 4);
  Put(dynamicForm, 52, 0x680, 4);
  EXPECT_EQ(zqtest::ByteVectorOf(*EncodeDynamicDataMap(DefaultDynamicDataMap(), DynamicLayout::V1_1)), dynamicForm);
  // The 1.0 layout is the first 52 bytes; its header words are the map's.
  dynamicForm.resize(52);
  EXPECT_EQ(zqtest::ByteVectorOf(*EncodeDynamicDataMap(DefaultDynamicDataMap(), DynamicLayout::V1_0)), dynamicForm);

  std::vector<uint8_t> eepromForm(98, 0);
  Put(eepromForm, 0, 98, 2);
  Put(eepromForm, 2, 0x0100, 2);
  Put(eepromForm, 4, 0x8000, 4);
  Put(eepromForm, 12, 0x1000, 4);
  Put(eepromForm, 16, 256, 2);
  Put(eepromForm, 26, 100, 2);
  Put(eepromForm, 42, 1, 2);
  EXPECT_EQ(zqtest::ByteVectorOf(*EncodeEepromDataMap(DefaultEepromDataMap())), eepromForm);

  EXPECT_TRUE(DefaultDynamicDataMap().hasPartConfig);
}

TEST(ZqMorvaneDataMaps, WritesEveryFieldAtTheOffsetItIsReadFrom) {
  // Parse counting bytes, write the map again: the same bytes, except what the form drops.
  const auto staticBytes = CountingBytes(kStaticMapBytes);
  EXPECT_EQ(zqtest::ByteVectorOf(*EncodeStaticDataMap(*ParseStaticDataMap(*zqtest::BlockOf(staticBytes)))),
            staticBytes);

  auto longBytes = CountingBytes(kDynamicMapBytes);
  Put(longBytes, 2, 0x0101, 2);
  const auto longMap = ParseDynamicDataMap(*zqtest::BlockOf(longBytes));
  EXPECT_EQ(zqtest::ByteVectorOf(*EncodeDynamicDataMap(*longMap, DynamicLayout::V1_1)), longBytes);
  // The 1.0 layout of the same map drops the build at offset 6 and everything from 52 on.
  auto shortBytes = longBytes;
  shortBytes.resize(52);
  Put(shortBytes, 6, 0, 2);
  EXPECT_EQ(zqtest::ByteVectorOf(*EncodeDynamicDataMap(*longMap, DynamicLayout::V1_0)), shortBytes);

  // The EEPROM form keeps only the fields: flags as 0 or 1, the reserved bytes zero.
  std::vector<uint8_t> eepromBytes(kEepromMapBytes, 0);
  const auto fields = CountingBytes(20);
  std::copy(fields.begin(), fields.end(), eepromBytes.begin());
  for (int at : {20, 22, 24, 28}) eepromBytes[at] = 1;
  eepromBytes[25] = 2;
  Put(eepromBytes, 26, 0xBEEF, 2);
  Put(eepromBytes, 34, 0x11223344, 4);
  Put(eepromBytes, 38, 0x55667788, 4);
  Put(eepromBytes, 42, 0x99AA, 2);
  const auto eepromMap = ParseEepromDataMap(*zqtest::BlockOf(eepromBytes));
  EXPECT_FALSE(eepromMap->eepromLogging);
  EXPECT_TRUE(eepromMap->secondOptionFlag);
  EXPECT_EQ(zqtest::ByteVectorOf(*EncodeEepromDataMap(*eepromMap)), eepromBytes);
}

TEST(ZqMorvaneDataMaps, ReadsBackWhatItWrites) {
  DynamicDataMap dynamicMap;
  dynamicMap.headerSize = 64;
  dynamicMap.headerVersion = 0x0101;
  dynamicMap.firmwareVersion = 0x0302;
  dynamicMap.firmwareBuild = 77;
  dynamicMap.controllerImageSize = 0x1234;
  dynamicMap.controllerImageChecksum = 0xDEADBEEF;
  dynamicMap.hasPartConfig = true;
  dynamicMap.partConfigSector = 0x680;
  dynamicMap.partConfigSize = 9;
  dynamicMap.partConfigChecksum = 0xCAFEF00D;
  EXPECT_EQ(*ParseDynamicDataMap(*EncodeDynamicDataMap(dynamicMap, DynamicLayout::V1_1)), dynamicMap);

  EepromDataMap eepromMap = DefaultEepromDataMap();
  eepromMap.eepromLogging = true;
  eepromMap.secondOptionFlag = true;
  eepromMap.debugLogging = true;
  eepromMap.staticDataMapChecksum = 0x01020304;
  EXPECT_EQ(*ParseEepromDataMap(*EncodeEepromDataMap(eepromMap)), eepromMap);
  EXPECT_EQ(static_cast<const uint8_t*>(EncodeEepromDataMap(eepromMap)->Data())[25], 3);
}

TEST(ZqMorvaneDataMaps, ChoosesTheDynamicLayoutByFirmwareOrStoredVersion) {
  EXPECT_EQ(DynamicLayoutForFirmware(0), DynamicLayout::V1_0);
  EXPECT_EQ(DynamicLayoutForFirmware(0x02FF), DynamicLayout::V1_0);
  EXPECT_EQ(DynamicLayoutForFirmware(0x0300), DynamicLayout::V1_1);
  EXPECT_EQ(DynamicLayoutForVersion(0x0100), DynamicLayout::V1_0);
  EXPECT_EQ(DynamicLayoutForVersion(0x0101), DynamicLayout::V1_1);
  EXPECT_EQ(DynamicLayoutForVersion(0x0000), DynamicLayout::V1_1);
}

}  // namespace

}  // namespace zq_morvane_data_maps_test
