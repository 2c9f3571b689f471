#include <zqf/array/usb/driver/ZqMorvaneDeviceGen1_1_0.h>

#include <zqf/array/usb/protocol/ZqMorvaneDataMaps.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/driver/ZqSimulatedArray.h"
#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqBlockBytes.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zq_morvane_device_gen1_1_0_stored_data_test {

// The stored-data operations of generation 1.1.0 against a simulated controller's flash and
// EEPROM, through the vendor requests.

namespace {

using namespace ZqMorvaneDataMaps;

constexpr uint32_t kDeviceConfigSector = 0x10;
constexpr uint32_t kRegisterMapSector = 0x300;
constexpr uint16_t kHostContextOffset = 128;

class Gen110StoredData : public testing::Test {
 public:
  void PutFlash(uint32_t address, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), array->requests.flash.begin() + address);
  }
  void PutEeprom(uint32_t offset, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), array->requests.eeprom.begin() + offset);
  }
  void PutStaticMap(uint16_t version, uint32_t size) {
    PutFlash(kStaticMapFlashAddress,
             ZqLittleEndianBytes(44).U16(0, 44).U16(2, version).U32(20, kDeviceConfigSector).U32(24, size));
  }
  void PutDynamicMap(uint16_t version, uint32_t size) {
    PutFlash(kDynamicMapFlashAddress,
             ZqLittleEndianBytes(64).U16(0, 64).U16(2, version).U32(20, kRegisterMapSector).U32(24, size));
  }
  void PutEepromMap(uint16_t version, uint32_t offset, uint32_t size) {
    PutEeprom(0, ZqLittleEndianBytes(98).U16(0, 98).U16(2, version).U32(4, offset).U32(8, size));
  }
  uint32_t StoredHostContextSize() const {
    const auto& e = array->requests.eeprom;
    return e[8] | (e[9] << 8) | (e[10] << 16) | (static_cast<uint32_t>(e[11]) << 24);
  }
  std::vector<uint16_t> Lengths(uint8_t code) const {
    std::vector<uint16_t> lengths;
    for (const auto& recorded : array->Requests(code)) lengths.push_back(recorded.request.length);
    return lengths;
  }

  std::shared_ptr<ZqSimulatedArrayController> array = MakeSimulatedArray();
  ZqMorvaneDeviceGen1_1_0 device{array};
};

TEST_F(Gen110StoredData, ErasedMemoriesHoldNoStoredItem) {
  EXPECT_FALSE(device.HasDeviceConfig());
  EXPECT_FALSE(device.HasRegisterMap());
  EXPECT_FALSE(device.HasHostContext());
  EXPECT_EQ(MvErrorOf([&] { device.GetDeviceConfig(); }), "-2 Stored static data map version is new and unknown.");
  EXPECT_EQ(MvErrorOf([&] { device.GetHostContext(); }), "-2 Stored EEPROM data map version is new and unknown.");
  // The raw reads take the erased bytes as they are.
  EXPECT_EQ(device._GetRawStaticDataMap()->headerVersion, 0xFFFF);
}

TEST_F(Gen110StoredData, ReadsEachMapWithTheLengthsOfItsForm) {
  PutStaticMap(0x0100, 0);
  PutEepromMap(0x0100, kHostContextOffset, 0);
  struct Case {
    const char* name;
    uint16_t dynamicVersion;
    std::function<void(ZqMorvaneDeviceGen1_1_0&)> read;
    std::vector<uint16_t> flashChunks;
    std::vector<uint16_t> eepromChunks;
  } cases[] = {
      // Flash reads come in lines of 16 bytes: 44 bytes are 32 and 12, 52 bytes 48 and 4.
      {"static", 0x0100, [](auto& d) { d._GetStaticDataMap(); }, {4, 32, 12}, {}},
      {"dynamic, short form",
       0x0100,
       [](auto& d) { EXPECT_FALSE(d._GetDynamicDataMap()->hasPartConfig); },
       {4, 4, 48, 4},
       {}},
      {"dynamic, long form",
       0x0101,
       [](auto& d) { EXPECT_TRUE(d._GetDynamicDataMap()->hasPartConfig); },
       {4, 4, 64},
       {}},
      {"dynamic, version 0",
       0x0000,
       [](auto& d) { EXPECT_TRUE(d._GetRawDynamicDataMap()->hasPartConfig); },
       {4, 64},
       {}},
      {"EEPROM", 0x0100, [](auto& d) { d._GetEepromDataMap(); }, {}, {4, 98}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutDynamicMap(c.dynamicVersion, 0);
    array->ClearRequests();
    c.read(device);
    EXPECT_EQ(Lengths(0xC2), c.flashChunks);
    EXPECT_EQ(Lengths(0xD1), c.eepromChunks);
  }
}

TEST_F(Gen110StoredData, ReadsTheStoredItemsTheMapsName) {
  const auto config = zqtest::PatternBytes(5000, 1);
  PutStaticMap(0x0100, static_cast<uint32_t>(config.size()));
  PutFlash(kDeviceConfigSector * kSectorBytes, config);

  // Ids 1 and 3 are named by the register-name table, 60000 by none.
  const std::vector<uint8_t> registerMap = ZqLittleEndianBytes(14 + 3 * 8)
                                               .U16(0, 14)
                                               .U16(2, 1)
                                               .U16(4, 2)
                                               .U16(6, 3)
                                               .U16(8, 3)
                                               .U32(10, 14)
                                               .U16(14, 1)
                                               .U32(16, 0x40000010)
                                               .U16(20, 4)
                                               .U16(22, 60000)
                                               .U32(24, 0x40000020)
                                               .U16(28, 2)
                                               .U16(30, 3)
                                               .U32(32, 0x40000030)
                                               .U16(36, 1);
  PutDynamicMap(0x0101, static_cast<uint32_t>(registerMap.size()));
  PutFlash(kRegisterMapSector * kSectorBytes, registerMap);

  const auto hostContext = zqtest::PatternBytes(300, 7);
  PutEepromMap(0x0100, kHostContextOffset, static_cast<uint32_t>(hostContext.size()));
  PutEeprom(kHostContextOffset, hostContext);

  EXPECT_TRUE(device.HasDeviceConfig());
  EXPECT_TRUE(device.HasRegisterMap());
  EXPECT_TRUE(device.HasHostContext());
  EXPECT_EQ(zqtest::ByteVectorOf(device.GetDeviceConfig()), config);
  EXPECT_EQ(zqtest::ByteVectorOf(device.GetRegisterMap()), registerMap);
  EXPECT_EQ(zqtest::ByteVectorOf(device.GetHostContext()), hostContext);

  const ZqKeyValueList expected{
      {"header", ZqKeyValueList{{"header_size", 14},
                                {"reg_map_version_version", 1},
                                {"reg_map_version_major", 2},
                                {"reg_map_version_minor", 3},
                                {"address_table_entry_count", 3},
                                {"address_table_offset", 14}}},
      {"registers",
       ZqKeyValueList{
           {"morvane_firmwareVersion_major", ZqKeyValueList{{"id", 1}, {"address", 0x40000010}, {"size", 4}}},
           {"morvane_firmwareVersion_build", ZqKeyValueList{{"id", 3}, {"address", 0x40000030}, {"size", 1}}}}},
  };
  EXPECT_EQ(device.GetRegisterMapAsKeyValueList(), expected);
}

TEST_F(Gen110StoredData, QueriesAnswerFalseWhenTheDeviceRefusesButPassUsbFailures) {
  PutStaticMap(0x0100, 100);
  PutDynamicMap(0x0101, 100);
  PutEepromMap(0x0100, kHostContextOffset, 100);
  using Fault = ZqSimulatedUsbDevice::Fault;
  using FaultKind = ZqSimulatedUsbDevice::FaultKind;
  struct Query {
    const char* name;
    std::function<bool(ZqMorvaneDeviceGen1_1_0&)> has;
  } queries[] = {
      {"HasDeviceConfig", [](auto& d) { return d.HasDeviceConfig(); }},
      {"HasRegisterMap", [](auto& d) { return d.HasRegisterMap(); }},
      {"HasHostContext", [](auto& d) { return d.HasHostContext(); }},
  };
  struct Case {
    const char* name;
    std::optional<Fault> fault;  // hits the first map read
    std::string expected;        // the answer, or the exception that passed
  } cases[] = {
      {"no fault", std::nullopt, "true"},
      {"short reply, an MvException", Fault{FaultKind::ShortTransfer, 0x80, 2}, "false"},
      {"stalled request", Fault{FaultKind::Stall, 0x80}, "UsbException -9"},
      {"device removed", Fault{FaultKind::Removed, 0x80}, "UsbException -4"},
  };
  for (const auto& q : queries) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << q.name << ", " << c.name);
      auto faulty = MakeSimulatedArray();
      faulty->requests.flash = array->requests.flash;
      faulty->requests.eeprom = array->requests.eeprom;
      if (c.fault) faulty->InjectFault(*c.fault);
      ZqMorvaneDeviceGen1_1_0 driver(faulty);
      std::string answer;
      const ZqMorvaneThrown thrown = ZqMorvaneThrownBy([&] { answer = q.has(driver) ? "true" : "false"; });
      EXPECT_EQ(thrown.kind == "nothing" ? answer : thrown.kind + " " + std::to_string(thrown.code), c.expected);
    }
  }
}

TEST_F(Gen110StoredData, RefusesARegisterMapWhoseTableLiesOutsideItsBlock) {
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;
    std::string expected;
  } cases[] = {
      {"three entries stated, two stored",
       ZqLittleEndianBytes(14 + 2 * 8).U16(0, 14).U16(8, 3).U32(10, 14).U16(14, 1).U16(22, 3),
       "-38 Stored register map address table lies outside the register map."},
      {"table offset past the block", ZqLittleEndianBytes(30).U16(0, 14).U16(8, 1).U32(10, 30),
       "-38 Stored register map address table lies outside the register map."},
      {"shorter than its header", ZqLittleEndianBytes(13).U16(0, 14),
       "-38 Stored register map is shorter than its header."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PutDynamicMap(0x0101, static_cast<uint32_t>(c.stored.size()));
    PutFlash(kRegisterMapSector * kSectorBytes, c.stored);
    EXPECT_EQ(MvErrorOf([&] { device.GetRegisterMapAsKeyValueList(); }), c.expected);
  }
}

TEST_F(Gen110StoredData, RefusesStoredSizesBeyondTheirLimits) {
  struct Case {
    const char* name;
    std::function<void(Gen110StoredData&)> store;
    std::function<void(ZqMorvaneDeviceGen1_1_0&)> read;
    std::string expected;
  } cases[] = {
      {"device config of 0xEE001 bytes", [](auto& t) { t.PutStaticMap(0x0100, 0xEE001); },
       [](auto& d) { d.GetDeviceConfig(); }, "-3 Stored device config size is too large."},
      {"register map of 0x80001 bytes", [](auto& t) { t.PutDynamicMap(0x0101, 0x80001); },
       [](auto& d) { d.GetRegisterMap(); }, "-3 Stored register map size is too large."},
      {"host context to the end of the EEPROM", [](auto& t) { t.PutEepromMap(0x0100, 128, 65408); },
       [](auto& d) { d.GetHostContext(); }, "<no exception>"},
      {"host context one byte further", [](auto& t) { t.PutEepromMap(0x0100, 128, 65409); },
       [](auto& d) { d.GetHostContext(); }, "-3 Stored host context size is too large."},
      {"no host context", [](auto& t) { t.PutEepromMap(0x0100, 128, 0); }, [](auto& d) { d.GetHostContext(); },
       "-43 Reading zero bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.store(*this);
    EXPECT_EQ(MvErrorOf([&] { c.read(device); }), c.expected);
  }
}

TEST_F(Gen110StoredData, StoresTheHostContextAndThenItsSize) {
  PutEepromMap(0x0100, kHostContextOffset, 77);
  // The controller is busy for the first two writes, which the driver tries again.
  array->requests.busyEepromWrites = 2;
  const auto data = zqtest::PatternBytes(5000, 3);
  device.SetHostContext(zqtest::BlockOf(data));

  EXPECT_EQ(StoredHostContextSize(), data.size());
  EXPECT_EQ(zqtest::ByteVectorOf(device.GetHostContext()), data);
  std::vector<uint16_t> offsets;
  for (const auto& recorded : array->Requests(0xD0)) offsets.push_back(recorded.request.value);
  EXPECT_EQ(offsets, (std::vector<uint16_t>{8, 8, 8, 128, 128 + 4096, 8}));
}

TEST_F(Gen110StoredData, RefusesOrUndoesAHostContextThatCannotBeStored) {
  struct Case {
    const char* name;
    uint16_t offset;
    std::size_t size;
    std::size_t writeProtectedFrom;
    std::string expected;
    bool writesSent;
    uint32_t storedSize;
  } cases[] = {
      {"32 KiB", 128, 0x8000, 0x10000, "<no exception>", true, 0x8000},
      {"one byte more than 32 KiB", 128, 0x8001, 0x10000, "-43 Too much host context data.", false, 77},
      {"beyond the EEPROM", 0xF000, 0x1001, 0x10000, "-43 Too much host context data.", false, 77},
      {"empty", 128, 0, 0x10000, "-43 Reading zero bytes.", true, 0},
      {"lost in a write-protected area", 128, 1000, 1000, "-38 Host context data mismatch.", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::fill(array->requests.eeprom.begin(), array->requests.eeprom.end(), 0xFF);
    PutEepromMap(0x0100, c.offset, 77);
    array->requests.eepromWriteProtectedFrom = c.writeProtectedFrom;
    array->ClearRequests();
    EXPECT_EQ(MvErrorOf([&] { device.SetHostContext(zqtest::BlockOf(zqtest::PatternBytes(c.size, 5))); }), c.expected);
    EXPECT_EQ(!array->Requests(0xD0).empty(), c.writesSent);
    EXPECT_EQ(StoredHostContextSize(), c.storedSize);
  }
}

TEST_F(Gen110StoredData, KeepsTheStoredSizeWhenTheEepromRefusesToClearIt) {
  PutEepromMap(0x0100, kHostContextOffset, 77);
  array->requests.busyEepromWrites = 3;
  EXPECT_EQ(MvErrorOf([&] { device.SetHostContext(zqtest::BlockOf(zqtest::PatternBytes(10, 1))); }),
            "0 EEPROM write control request returned an unexpected number of bytes.");
  EXPECT_EQ(array->Requests(0xD0).size(), 3u);
  EXPECT_EQ(StoredHostContextSize(), 77u);
}

}  // namespace

}  // namespace zq_morvane_device_gen1_1_0_stored_data_test
