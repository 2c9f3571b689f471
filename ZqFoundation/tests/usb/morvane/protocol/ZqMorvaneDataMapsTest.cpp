/*
 * Feeds built byte blocks to the parsers of the static, dynamic and EEPROM data maps and compares
 * what they read. Most blocks hold counting bytes, and U16At and U32At work out from an offset
 * alone what a little-endian field there must contain, so the expected values do not depend on the
 * parsers. Further tests cover the EEPROM flags, the accepted major versions and the errors for
 * blocks that are too short.
 */
#include <zqf/usb/morvane/protocol/ZqMorvaneDataMaps.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqBlockBytes.h"
#include "usb/morvane/protocol/ZqFakeMorvaneStorage.h"

namespace {

using namespace ZqMorvaneDataMaps;

// Every byte distinct, so that a field read from the wrong offset or width shows.
std::vector<uint8_t> CountingBytes(std::size_t size) {
  // Offset i holds i + 1, so offset 0 holds 1; the cast wraps, and bytes repeat in blocks of more
  // than 256 bytes.
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  return bytes;
}

// The little-endian value that CountingBytes leaves at an offset: at 4 the bytes are 5 and 6,
// which gives 0x0605.
uint16_t U16At(std::size_t at) {
  return static_cast<uint16_t>((at + 1) | ((at + 2) << 8));
}
// The low half comes first: at 4 this joins 0x0605 and 0x0807 to 0x08070605.
uint32_t U32At(std::size_t at) {
  return static_cast<uint32_t>(U16At(at) | (U16At(at + 2) << 16));
}

TEST(ZqMorvaneDataMaps, ReadsEveryStaticMapFieldFromItsOffset) {
  const auto map = ParseStaticDataMap(*zqtest::BlockOf(CountingBytes(kStaticMapBytes)));
  EXPECT_EQ(map->mapSize, U16At(0));
  EXPECT_EQ(map->mapVersion, U16At(2));
  EXPECT_EQ(map->fpgaConfigSector, U32At(4));
  EXPECT_EQ(map->fpgaConfigSize, U32At(8));
  EXPECT_EQ(map->nodeMapSector, U32At(12));
  EXPECT_EQ(map->nodeMapSize, U32At(16));
  EXPECT_EQ(map->deviceConfigSector, U32At(20));
  EXPECT_EQ(map->deviceConfigSize, U32At(24));
  EXPECT_EQ(map->opaque28, U16At(28));
  EXPECT_EQ(map->opaque30, U16At(30));
  EXPECT_EQ(map->opaque32, U32At(32));
  EXPECT_EQ(map->opaque36, U32At(36));
  EXPECT_EQ(map->opaque40, U32At(40));
}

TEST(ZqMorvaneDataMaps, ReadsTheDynamicMapInTheFormItsVersionNames) {
  // Only 0x0100 selects the short form of 52 bytes; the other versions listed, even the lower
  // 0x0000 and 0x0001, get the long form of 64.
  struct Case {
    uint16_t version;
    uint32_t expectedBytes;
  } cases[] = {{0x0100, 52}, {0x0101, 64}, {0x0000, 64}, {0x01FF, 64}, {0x0001, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << std::hex << c.version);
    auto bytes = CountingBytes(kDynamicMapBytes);
    // The version replaces the counting bytes at offsets 2 and 3, low byte first: 0x01FF is stored
    // as FF 01.
    bytes[2] = static_cast<uint8_t>(c.version);
    bytes[3] = static_cast<uint8_t>(c.version >> 8);
    EXPECT_EQ(DynamicMapBytes(*zqtest::BlockOf(bytes)), c.expectedBytes);
    // Cut to exactly the length of its form, so the parser has to manage without a spare byte.
    bytes.resize(c.expectedBytes);
    const auto map = ParseDynamicDataMap(*zqtest::BlockOf(bytes));
    const bool longForm = c.expectedBytes == 64;
    EXPECT_EQ(map->mapSize, U16At(0));
    EXPECT_EQ(map->mapVersion, c.version);
    EXPECT_EQ(map->firmwareVersion, U16At(4));
    // In the short form the bytes at offset 6 are still 7 and 8, so the expected 0 shows that they
    // are ignored, not that they were zero.
    EXPECT_EQ(map->firmwareBuild, longForm ? U16At(6) : 0);
    EXPECT_EQ(map->controllerImageSize, U32At(8));
    EXPECT_EQ(map->fpgaImageSector, U32At(12));
    EXPECT_EQ(map->fpgaImageSize, U32At(16));
    EXPECT_EQ(map->registerMapSector, U32At(20));
    EXPECT_EQ(map->registerMapSize, U32At(24));
    EXPECT_EQ(map->taskConfigSector, U32At(28));
    EXPECT_EQ(map->taskConfigSize, U32At(32));
    EXPECT_EQ(map->opaque36, U32At(36));
    EXPECT_EQ(map->opaque40, U32At(40));
    EXPECT_EQ(map->opaque44, U32At(44));
    EXPECT_EQ(map->opaque48, U32At(48));
    EXPECT_EQ(map->hasPartConfig, longForm);
    EXPECT_EQ(map->partConfigSector, longForm ? U32At(52) : 0u);
    EXPECT_EQ(map->partConfigSize, longForm ? U32At(56) : 0u);
    EXPECT_EQ(map->opaque60, longForm ? U32At(60) : 0u);
  }
}

TEST(ZqMorvaneDataMaps, ReadsTheFirst44BytesOfTheEepromMap) {
  const auto map = ParseEepromDataMap(*zqtest::BlockOf(CountingBytes(kEepromMapBytes)));
  EXPECT_EQ(map->mapSize, U16At(0));
  EXPECT_EQ(map->mapVersion, U16At(2));
  EXPECT_EQ(map->hostContextOffset, U32At(4));
  EXPECT_EQ(map->hostContextSize, U32At(8));
  EXPECT_EQ(map->opaque12, U32At(12));
  // Offsets 20 to 25 and 28 hold flags, which counting bytes would test poorly; the next test
  // covers them.
  EXPECT_EQ(map->opaque16, U16At(16));
  EXPECT_EQ(map->opaque18, U16At(18));
  EXPECT_EQ(map->opaque26, U16At(26));
  EXPECT_EQ(map->opaque34, U32At(34));
  EXPECT_EQ(map->opaque38, U32At(38));
  EXPECT_EQ(map->opaque42, U16At(42));
}

TEST(ZqMorvaneDataMaps, ReadsTheEepromFlagsFromTheirBytesAndBits) {
  // A whole-byte flag is set by a nonzero value, while offset 25 is split into bits: 4 sets the
  // six byte flags but neither bit 0 nor bit 1.
  struct Case {
    uint8_t value;
    bool flag;
    bool bit0;
    bool bit1;
  } cases[] = {{0, false, false, false}, {1, true, true, false}, {2, true, false, true},
               {3, true, true, true},    {4, true, false, false}, {0x80, true, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.value));
    std::vector<uint8_t> bytes(kEepromMapParsedBytes, 0);
    for (int at : {20, 21, 22, 23, 24, 25, 28}) bytes[at] = c.value;
    const auto map = ParseEepromDataMap(*zqtest::BlockOf(bytes));
    for (bool flag : {map->opaqueFlag20, map->opaqueFlag21, map->opaqueFlag22, map->opaqueFlag23,
                      map->opaqueFlag24, map->opaqueFlag28}) {
      EXPECT_EQ(flag, c.flag);
    }
    EXPECT_EQ(map->opaqueFlag25Bit0, c.bit0);
    EXPECT_EQ(map->opaqueFlag25Bit1, c.bit1);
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
    // The major version is the fourth byte, the high half of the little-endian version. The minor
    // is 0xFF throughout, so a check that looked at it would show.
    const auto head = zqtest::BlockOf({0x2C, 0x00, 0xFF, c.major});
    EXPECT_EQ(MvErrorOf([&] { CheckVersion(c.kind, *head); }), c.expected);
  }
}

TEST(ZqMorvaneDataMaps, RefusesBlocksShorterThanTheirFormWithoutReadingPast) {
  // Version 0x0101 asks for the long form, so 63 bytes are one too few, although they would be
  // enough for the short form.
  auto shortDynamic = CountingBytes(63);
  shortDynamic[2] = 0x01;
  shortDynamic[3] = 0x01;
  // The lengths sit right at the limits: 43 of 44 bytes fails and 44 passes, and 3 bytes end
  // before the dynamic map's version is complete.
  struct Case {
    const char* name;
    std::function<void()> parse;
    std::string expected;
  } cases[] = {
      {"static 43", [] { ParseStaticDataMap(*zqtest::BlockOf(CountingBytes(43))); }, "-38 Stored static data map is too short."},
      {"dynamic 3", [] { ParseDynamicDataMap(*zqtest::BlockOf(CountingBytes(3))); }, "-38 Stored dynamic data map is too short."},
      {"dynamic long 63", [&] { ParseDynamicDataMap(*zqtest::BlockOf(shortDynamic)); },
       "-38 Stored dynamic data map is too short."},
      {"eeprom 43", [] { ParseEepromDataMap(*zqtest::BlockOf(CountingBytes(43))); }, "-38 Stored EEPROM data map is too short."},
      {"version 0", [] { CheckVersion(MapKind::Static, ZqHeapDataBlock()); }, "-38 Stored static data map is too short."},
      {"eeprom 44", [] { ParseEepromDataMap(*zqtest::BlockOf(CountingBytes(44))); }, "<no exception>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MvErrorOf(c.parse), c.expected);
  }
}

}  // namespace
