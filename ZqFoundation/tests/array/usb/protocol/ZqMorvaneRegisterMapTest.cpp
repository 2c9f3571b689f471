#include <zqf/array/usb/protocol/ZqMorvaneRegisterMap.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <optional>

#include "array/usb/protocol/ZqFakeMorvaneStorage.h"
#include "support/ZqErrorText.h"

namespace zq_morvane_register_map_test {

namespace {

struct EntryBytes {
  uint16_t id;
  uint32_t address;
  uint16_t size;
};

// A register map with its table at `tableOffset`, sized to end right after the table unless
// `blockSize` says otherwise, and stating the number of entries unless `count` says otherwise.
std::shared_ptr<ZqDataBlock> RegisterMap(const std::vector<EntryBytes>& entries, uint32_t tableOffset = 14,
                                         std::size_t blockSize = 0, std::optional<uint16_t> count = std::nullopt) {
  const std::size_t needed = tableOffset + 8 * entries.size();
  ZqLittleEndianBytes bytes(blockSize ? blockSize : needed, 0xEE);
  bytes.U16(0, 14).U16(2, 1).U16(4, 2).U16(6, 3);
  bytes.U16(8, count.value_or(static_cast<uint16_t>(entries.size()))).U32(10, tableOffset);
  for (std::size_t i = 0; i < entries.size() && tableOffset + 8 * (i + 1) <= bytes.Bytes().size(); ++i) {
    bytes.U16(tableOffset + 8 * i, entries[i].id)
        .U32(tableOffset + 8 * i + 2, entries[i].address)
        .U16(tableOffset + 8 * i + 6, entries[i].size);
  }
  return ZqHeapDataBlock::CreateByCopyingData(bytes.Bytes().data(), bytes.Bytes().size());
}

const ZqKeyValueList kNames{
    {"morvane_firmwareVersion_major", 1}, {"morvane_camera_state", 12}, {"morvane_registerlock", 58}};

ZqKeyValueList Register(long long id, long long address, long long size) {
  return {{"id", id}, {"address", address}, {"size", size}};
}

TEST(ZqMorvaneRegisterMap, ReadsTheHeaderAndTheTableAtItsOffset) {
  const ZqMorvaneRegisterMap map(*RegisterMap({{12, 0x40001000, 4}, {58, 0xFFFFFFFF, 0xFFFF}}, 20));
  EXPECT_EQ(map.GetHeaderSize(), 14);
  EXPECT_EQ(map.GetFormatVersion(), 1);
  EXPECT_EQ(map.GetMajorVersion(), 2);
  EXPECT_EQ(map.GetMinorVersion(), 3);
  EXPECT_EQ(map.GetAddressTableOffset(), 20u);
  const std::vector<ZqMorvaneRegisterMap::Entry> expected{{12, 0x40001000, 4}, {58, 0xFFFFFFFF, 0xFFFF}};
  EXPECT_EQ(map.GetEntries(), expected);
}

TEST(ZqMorvaneRegisterMap, NamesTheRegistersItsTablesKnowInTableOrder) {
  const ZqMorvaneRegisterMap map(*RegisterMap({{58, 0x100, 2}, {99, 0x200, 4}, {1, 0x300, 8}, {7, 0x400, 1}}));
  const ZqKeyValueList more{{"second_seven", 7}, {"second_one", 1}};
  const ZqKeyValueList expected{{"header", ZqKeyValueList{{"header_size", 14},
                                                          {"reg_map_version_version", 1},
                                                          {"reg_map_version_major", 2},
                                                          {"reg_map_version_minor", 3},
                                                          {"address_table_entry_count", 4},
                                                          {"address_table_offset", 14}}},
                                {"registers", ZqKeyValueList{{"morvane_registerlock", Register(58, 0x100, 2)},
                                                             {"morvane_firmwareVersion_major", Register(1, 0x300, 8)},
                                                             {"second_one", Register(1, 0x300, 8)},
                                                             {"second_seven", Register(7, 0x400, 1)}}}};
  EXPECT_EQ(map.AsKeyValueList(kNames, more), expected);
}

TEST(ZqMorvaneRegisterMap, AnIdListedTwiceFailsAsADuplicateKey) {
  const ZqMorvaneRegisterMap map(*RegisterMap({{12, 0x100, 2}, {12, 0x200, 2}}));
  EXPECT_NE(ZqThrownText([&] { map.AsKeyValueList(kNames, {}); }).find("Key already occupied"), std::string::npos);
}

TEST(ZqMorvaneRegisterMap, RefusesAMapWhoseTableLiesOutsideItsBlock) {
  const std::string outside = "-38 Stored register map address table lies outside the register map.";
  const std::string shortHeader = "-38 Stored register map is shorter than its header.";
  struct Case {
    const char* name;
    std::shared_ptr<ZqDataBlock> block;
    std::string expected;
  } cases[] = {
      {"table ends at the block end", RegisterMap({{1, 2, 3}, {12, 4, 5}}, 14), "<no exception>"},
      {"empty table at the block end", RegisterMap({}, 14), "<no exception>"},
      {"empty table past the block end", RegisterMap({}, 15, 14), outside},
      {"one byte short", RegisterMap({{1, 2, 3}, {12, 4, 5}}, 14, 29), outside},
      {"count beyond the block", RegisterMap({{1, 2, 3}}, 14, 22, 2), outside},
      {"count 0xFFFF", RegisterMap({{1, 2, 3}}, 14, 22, 0xFFFF), outside},
      {"offset beyond the block", RegisterMap({}, 0x1000, 64, 1), outside},
      {"offset that wraps 32 bits", RegisterMap({}, 0xFFFFFFF8u, 64, 1), outside},
      {"offset that wraps with the count", RegisterMap({}, 0xFFFFFFFFu, 64, 0x2000), outside},
      {"header of 13 bytes", ZqHeapDataBlock::Create(13), shortHeader},
      {"nothing", ZqHeapDataBlock::Create(0), shortHeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MvErrorOf([&] { ZqMorvaneRegisterMap map(*c.block); }), c.expected);
  }
}

}  // namespace

}  // namespace zq_morvane_register_map_test
