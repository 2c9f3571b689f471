#include <zqf/array/usb/protocol/ZqMorvaneStoredData.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqBlockBytes.h"

namespace zq_morvane_stored_data_test {

namespace {

using namespace ZqMorvaneDataMaps;

constexpr uint32_t kDeviceConfigSector = 0x10;
constexpr uint32_t kRegisterMapSector = 0x300;
constexpr uint32_t kHostContextOffset = 128;

class ZqMorvaneStoredDataTest : public testing::Test {
 public:
  void SetUp() override {
    PutStaticMap(0x0100, kDeviceConfigSector, 0);
    PutDynamicMap(0x0101, kRegisterMapSector, 0);
    PutEepromMap(0x0100, kHostContextOffset, 0);
  }
  void PutStaticMap(uint16_t version, uint32_t sector, uint32_t size) {
    storage.PutFlash(kStaticMapFlashAddress,
                     ZqLittleEndianBytes(44).U16(0, 44).U16(2, version).U32(20, sector).U32(24, size));
  }
  void PutDynamicMap(uint16_t version, uint32_t sector, uint32_t size) {
    storage.PutFlash(
        kDynamicMapFlashAddress,
        ZqLittleEndianBytes(64).U16(0, 64).U16(2, version).U16(6, 77).U32(20, sector).U32(24, size).U32(56, 9));
  }
  void PutEepromMap(uint16_t version, uint32_t offset, uint32_t size) {
    storage.PutEeprom(0, ZqLittleEndianBytes(44).U16(0, 98).U16(2, version).U32(4, offset).U32(8, size));
  }
  uint32_t StoredHostContextSize() const {
    const auto& e = storage.eeprom;
    return e[8] | (e[9] << 8) | (e[10] << 16) | (static_cast<uint32_t>(e[11]) << 24);
  }

  ZqFakeMorvaneStorage storage;
  ZqMorvaneStoredData stored{storage};
};

TEST_F(ZqMorvaneStoredDataTest, AnErasedOrNewerMapIsUnknownAndNamesNoItem) {
  struct Case {
    const char* name;
    std::function<void(ZqMorvaneStoredDataTest&)> store;
    std::function<bool(ZqMorvaneStoredData&)> has;
    std::string expected;
  } cases[] = {
      {"erased static", [](auto& t) { std::fill_n(t.storage.flash.begin() + kStaticMapFlashAddress, 44, 0xFF); },
       [](auto& s) { return s.HasDeviceConfig(); }, "-2 Stored static data map version is new and unknown."},
      {"static 2.0", [](auto& t) { t.PutStaticMap(0x0200, 1, 100); }, [](auto& s) { return s.HasDeviceConfig(); },
       "-2 Stored static data map version is new and unknown."},
      {"erased dynamic", [](auto& t) { std::fill_n(t.storage.flash.begin() + kDynamicMapFlashAddress, 64, 0xFF); },
       [](auto& s) { return s.HasRegisterMap(); }, "-2 Stored dynamic data map version is new and unknown."},
      {"erased EEPROM", [](auto& t) { std::fill_n(t.storage.eeprom.begin(), 98, 0xFF); },
       [](auto& s) { return s.HasHostContext(); }, "-2 Stored EEPROM data map version is new and unknown."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.store(*this);
    EXPECT_FALSE(c.has(stored));
    EXPECT_EQ(MvErrorOf([&] {
                stored.GetStaticDataMap();
                stored.GetDynamicDataMap();
                stored.GetEepromDataMap();
              }),
              c.expected);
  }
  // The raw reads skip the check.
  EXPECT_EQ(stored.GetRawEepromDataMap()->headerVersion, 0xFFFF);
}

TEST_F(ZqMorvaneStoredDataTest, AnItemIsStoredUnlessItsSizeIsZeroOrAllOnes) {
  struct Case {
    uint32_t size;
    bool stored;
  } cases[] = {{0, false}, {0xFFFFFFFF, false}, {1, true}, {100, true}, {0xFFFFFFFE, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    PutStaticMap(0x0100, 1, c.size);
    PutDynamicMap(0x0101, 1, c.size);
    PutEepromMap(0x0100, kHostContextOffset, c.size);
    EXPECT_EQ(stored.HasDeviceConfig(), c.stored);
    EXPECT_EQ(stored.HasRegisterMap(), c.stored);
    EXPECT_EQ(stored.HasHostContext(), c.stored);
  }
}

TEST_F(ZqMorvaneStoredDataTest, ReadsTheDynamicMapInTwoSteps) {
  struct Case {
    uint16_t version;
    uint32_t length;
    bool hasPartConfig;
  } cases[] = {{0x0100, 52, false}, {0x0101, 64, true}, {0x0000, 64, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    PutDynamicMap(c.version, 1, 1);
    storage.flashReads.clear();
    const auto map = stored.GetRawDynamicDataMap();
    const std::vector<std::pair<uint32_t, uint32_t>> reads{{kDynamicMapFlashAddress, 4},
                                                           {kDynamicMapFlashAddress, c.length}};
    EXPECT_EQ(storage.flashReads, reads);
    EXPECT_EQ(map->hasPartConfig, c.hasPartConfig);
    EXPECT_EQ(map->firmwareBuild, c.hasPartConfig ? 77 : 0);
    EXPECT_EQ(map->partConfigSize, c.hasPartConfig ? 9u : 0u);
  }
}

TEST_F(ZqMorvaneStoredDataTest, ReadsStoredRegionsUpToTheirSizeLimits) {
  struct Case {
    const char* name;
    bool deviceConfig;
    uint32_t sector;
    uint32_t size;
    std::string expected;
  } cases[] = {
      {"device config 0xEE000", true, kDeviceConfigSector, 0xEE000, "<no exception>"},
      {"device config 0xEE001", true, kDeviceConfigSector, 0xEE001, "-3 Stored device config size is too large."},
      {"register map 0x80000", false, kRegisterMapSector, 0x80000, "<no exception>"},
      {"register map 0x80001", false, kRegisterMapSector, 0x80001, "-3 Stored register map size is too large."},
      {"sector past 32 bits", true, 0x100000, 16, "-43 Flash read out of bounds."},
      {"sector far past 32 bits", false, 0xFFFFFFFF, 16, "-43 Flash read out of bounds."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto content = zqtest::PatternBytes(c.size, 3);
    if (static_cast<uint64_t>(c.sector) * 4096 + c.size <= storage.flash.size())
      storage.PutFlash(c.sector * 4096, content);
    if (c.deviceConfig)
      PutStaticMap(0x0100, c.sector, c.size);
    else
      PutDynamicMap(0x0101, c.sector, c.size);
    storage.flashReads.clear();
    std::shared_ptr<ZqDataBlock> read;
    EXPECT_EQ(MvErrorOf([&] { read = c.deviceConfig ? stored.GetDeviceConfig() : stored.GetRegisterMap(); }),
              c.expected);
    if (read) {
      EXPECT_EQ(zqtest::ByteVectorOf(read), content);
    } else {
      // Nothing was read from a wrapped address.
      EXPECT_NE(storage.flashReads.back().second, c.size);
    }
  }
}

TEST_F(ZqMorvaneStoredDataTest, GivesTheStoredRegisterMapAsAKeyValueList) {
  const auto registerMap = ZqLittleEndianBytes(30)
                               .U16(0, 14)
                               .U16(2, 1)
                               .U16(4, 1)
                               .U16(6, 0)
                               .U16(8, 2)
                               .U32(10, 14)
                               .U16(14, 12)
                               .U32(16, 0x1000)
                               .U16(20, 4)
                               .U16(22, 66)
                               .U32(24, 0x2000)
                               .U16(28, 2);
  storage.PutFlash(kRegisterMapSector * 4096, registerMap);
  PutDynamicMap(0x0101, kRegisterMapSector, 30);
  const auto list = stored.GetRegisterMapAsKeyValueList();
  const ZqKeyValueList registers{
      {"morvane_camera_state", ZqKeyValueList{{"id", 12}, {"address", 0x1000}, {"size", 4}}},
      {"morvane_exposure_camera1_mean", ZqKeyValueList{{"id", 66}, {"address", 0x2000}, {"size", 2}}}};
  EXPECT_EQ(list.Get("registers"), ZqValue(registers));
  EXPECT_EQ(list.Get("header").GetKeyValueList().Get("address_table_entry_count").GetInt(), 2);
}

TEST_F(ZqMorvaneStoredDataTest, ReadsAHostContextThatEndsInsideTheEeprom) {
  struct Case {
    uint32_t offset;
    uint32_t size;
    std::string expected;
  } cases[] = {
      {128, 65408, "<no exception>"},
      {128, 65409, "-3 Stored host context size is too large."},
      {0xFFFF, 1, "<no exception>"},
      {128, 0xFFFFFFFF, "-3 Stored host context size is too large."},
      // An offset past the EEPROM must not wrap the bound or the 16-bit offset.
      {0x10080, 16, "-3 Stored host context size is too large."},
      {0xFFFFFFF0, 0x20, "-3 Stored host context size is too large."},
      {128, 0, "-43 Reading zero bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " + " << c.size);
    const auto content =
        zqtest::PatternBytes(std::min<uint64_t>(c.size, 0x10000 - std::min<uint32_t>(c.offset, 0x10000)), 9);
    storage.PutEeprom(std::min<uint32_t>(c.offset, 0x10000), content);
    PutEepromMap(0x0100, c.offset, c.size);
    std::shared_ptr<ZqDataBlock> read;
    EXPECT_EQ(MvErrorOf([&] { read = stored.GetHostContext(); }), c.expected);
    if (read) {
      EXPECT_EQ(zqtest::ByteVectorOf(read), content);
    }
  }
}

TEST_F(ZqMorvaneStoredDataTest, WritesTheHostContextBetweenClearingAndSettingItsSize) {
  PutEepromMap(0x0100, kHostContextOffset, 10);
  const auto data = zqtest::PatternBytes(0x8000, 5);
  stored.SetHostContext(zqtest::BlockOf(data));
  ASSERT_EQ(storage.eepromWrites.size(), 3u);
  EXPECT_EQ(storage.eepromWrites[0].offset, 8);
  EXPECT_EQ(storage.eepromWrites[0].bytes, std::vector<uint8_t>(4, 0));
  EXPECT_EQ(storage.eepromWrites[1].offset, kHostContextOffset);
  EXPECT_EQ(storage.eepromWrites[2].offset, 8);
  EXPECT_EQ(storage.eepromWrites[2].bytes, (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x00}));
  EXPECT_EQ(zqtest::ByteVectorOf(stored.GetHostContext()), data);
}

TEST_F(ZqMorvaneStoredDataTest, RefusesHostContextsThatDoNotFitBeforeWriting) {
  struct Case {
    const char* name;
    uint16_t version;
    uint32_t offset;
    std::size_t size;
    std::string expected;
  } cases[] = {
      {"0x8001 bytes", 0x0100, kHostContextOffset, 0x8001, "-43 Too much host context data."},
      {"past the EEPROM end", 0x0100, 0x8001, 0x8000, "-43 Too much host context data."},
      {"offset past the EEPROM", 0x0100, 0x10080, 16, "-43 Too much host context data."},
      {"offset that wraps", 0x0100, 0xFFFFFFF0, 0x20, "-43 Too much host context data."},
      {"over the map", 0x0100, 40, 16, "-43 Host context overlaps the EEPROM data map."},
      {"newer map", 0x0200, kHostContextOffset, 16, "-2 Stored EEPROM data map version is new and unknown."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutEepromMap(c.version, c.offset, 10);
    storage.eepromWrites.clear();
    EXPECT_EQ(MvErrorOf([&] { stored.SetHostContext(zqtest::BlockOf(zqtest::PatternBytes(c.size, 1))); }), c.expected);
    EXPECT_TRUE(storage.eepromWrites.empty());
    EXPECT_EQ(StoredHostContextSize(), 10u);
  }
}

TEST_F(ZqMorvaneStoredDataTest, AFailedHostContextWriteLeavesNoStoredSize) {
  struct Case {
    const char* name;
    std::size_t size;
    std::function<void(uint16_t, std::vector<uint8_t>&, int)> corrupt;  // write index
    std::string expected;
    uint32_t storedSize;
    std::size_t readBackShortBy = 0;  // bytes missing from the read-back of the data
  } cases[] = {
      {"empty block", 0, nullptr, "-43 Reading zero bytes.", 0},
      {"clear does not take", 16,
       [](uint16_t, std::vector<uint8_t>& b, int n) {
         if (n == 0) b[0] = 1;
       },
       "-13 Failed to clear the EEPROM host context data size.", 1},
      {"data does not take", 16,
       [](uint16_t, std::vector<uint8_t>& b, int n) {
         if (n == 1) b[15] ^= 0x40;
       },
       "-38 Host context data mismatch.", 0},
      {"size does not take", 16,
       [](uint16_t, std::vector<uint8_t>& b, int n) {
         if (n == 2) b[0] = 15;
       },
       "-13 Failed to update the EEPROM host context data size.", 15},
      {"data write fails", 16,
       [](uint16_t, std::vector<uint8_t>&, int n) {
         if (n == 1) throw ZqMorvaneDeviceException("EEPROM write failed.", -38);
       },
       "-38 EEPROM write failed.", 0},
      {"read-back one byte short", 16, nullptr, "-38 Host context data size mismatch.", 0, 1},
      {"read-back empty", 16, nullptr, "-38 Host context data size mismatch.", 0, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutEepromMap(0x0100, kHostContextOffset, 10);
    storage.eepromWrites.clear();
    storage.beforeWrite = [&](uint16_t offset, std::vector<uint8_t>& bytes) {
      if (c.corrupt) c.corrupt(offset, bytes, static_cast<int>(storage.eepromWrites.size()) - 1);
    };
    storage.beforeEepromReadReturns = [&](uint16_t offset, std::vector<uint8_t>& bytes) {
      if (offset == kHostContextOffset) bytes.resize(bytes.size() - c.readBackShortBy);
    };
    EXPECT_EQ(MvErrorOf([&] { stored.SetHostContext(zqtest::BlockOf(zqtest::PatternBytes(c.size, 2))); }), c.expected);
    EXPECT_EQ(StoredHostContextSize(), c.storedSize);
  }
}

}  // namespace

}  // namespace zq_morvane_stored_data_test
