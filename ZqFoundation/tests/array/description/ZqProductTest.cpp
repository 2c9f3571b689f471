#include <zqf/array/description/ZqArrayAssemblyInfo.h>
#include <zqf/array/description/ZqProduct.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace zq_product_test {

namespace {

using zqtest::BytesOf;

// The encoding written out by hand, independently of the binary writer.
std::string Le64(uint64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  return bytes;
}
std::string VarLen(std::size_t value) {
  if (value <= 0x7F) return std::string(1, static_cast<char>(0x80 | value));
  return {static_cast<char>(0x40 | (value >> 8)), static_cast<char>(value & 0xFF)};
}
std::string TextPair(const std::string& key, const std::string& text) {
  return VarLen(key.size()) + key + "\x05" + VarLen(text.size()) + text;
}
std::string PartBytes(const ZqProductComponent& part) {
  const std::string pairs = TextPair("identifier", part.identifier) + TextPair("type", part.type) +
                            TextPair("article", part.article) + TextPair("serial", part.serial) +
                            TextPair("revision", part.revision);
  return "\x07" + Le64(pairs.size()) + pairs;
}
std::string InfoBytes(const std::vector<ZqProductComponent>& parts) {
  std::string items;
  for (const auto& part : parts) items += PartBytes(part);
  const std::string body = std::string("\x85parts\x08", 7) + Le64(items.size()) + items;
  return Le64(body.size()) + body;
}

ZqArrayAssemblyInfo InfoOf(const std::vector<ZqProductComponent>& parts) {
  ZqArrayAssemblyInfo info;
  for (const auto& part : parts) info.AddPart(part);
  return info;
}

ZqHeapDataBlock BlockOf(const std::string& bytes) {
  ZqHeapDataBlock block(bytes.size(), std::nullopt);
  if (!bytes.empty()) std::memcpy(block.Data(), bytes.data(), bytes.size());
  return block;
}

ZqKeyValueList PartList(const ZqProductComponent& part) {
  return ZqKeyValueList{{"identifier", part.identifier},
                        {"type", part.type},
                        {"article", part.article},
                        {"serial", part.serial},
                        {"revision", part.revision}};
}

TEST(ZqProductTest, SerialisesToTheDocumentedBytes) {
  struct Case {
    const char* what;
    std::vector<ZqProductComponent> parts;
    std::size_t size;
  };
  const std::vector<Case> cases = {
      {"no part", {}, 23},
      {"one part of empty texts", {ZqProductComponent{}}, 82},
      {"one part", {{"main", "board", "A-100", "S-1", "R2"}}, 82 + 4 + 5 + 5 + 3 + 2},
      {"two parts", {{"a", "b", "c", "d", "e"}, {"", "", "", "", "z"}}, 23 + 2 * 59 + 5 + 1},
      {"a text of 127 bytes keeps a one-byte length", {{std::string(127, 'x'), "", "", "", ""}}, 82 + 127},
      {"a text of 128 bytes takes a two-byte length", {{"", "", "", std::string(128, 's'), ""}}, 82 + 128 + 1},
      {"a text of 0x3FFF bytes", {{"", "", "", "", std::string(0x3FFF, 'r')}}, 82 + 0x3FFF + 1},
  };
  for (const Case& c : cases) {
    const auto block = ZqProduct::SerializeArrayAssemblyInfo(InfoOf(c.parts));
    ASSERT_NE(block, nullptr) << c.what;
    EXPECT_EQ(block->Size(), c.size) << c.what;
    EXPECT_EQ(BytesOf(*block), InfoBytes(c.parts)) << c.what;
  }
}

TEST(ZqProductTest, EmptyInfoIsTwentyThreeBytes) {
  const auto block = ZqProduct::SerializeArrayAssemblyInfo(ZqArrayAssemblyInfo());
  const std::string expected = std::string("\x0F\0\0\0\0\0\0\0", 8) +
                               "\x85"
                               "parts"
                               "\x08" +
                               std::string(8, '\0');
  EXPECT_EQ(BytesOf(*block), expected);
  EXPECT_TRUE(ZqProduct::DeserializeArrayAssemblyInfo(*block).IsEmpty());
}

TEST(ZqProductTest, OnePartOfEmptyTextsCountsSeventyFourBytesAfterTheLength) {
  const auto block = ZqProduct::SerializeArrayAssemblyInfo(InfoOf({ZqProductComponent{}}));
  ASSERT_EQ(block->Size(), 82u);
  EXPECT_EQ(BytesOf(*block).substr(0, 8), Le64(74));
  const std::string bytes = BytesOf(*block);
  EXPECT_EQ(bytes.substr(23, 9), "\x07" + Le64(50));
  EXPECT_EQ(bytes.substr(32, 11), "\x8Aidentifier");
}

TEST(ZqProductTest, TextOf128BytesTakesATwoByteLength) {
  const auto block = ZqProduct::SerializeArrayAssemblyInfo(InfoOf({{std::string(128, 'i'), "", "", "", ""}}));
  const std::string bytes = BytesOf(*block);
  // After the 8-byte list length, "parts" pair head (7), item count (8), item head (9), key (11)
  // and the text tag (1): the length 128 as 0x40 0x80.
  EXPECT_EQ(bytes.substr(8 + 7 + 8 + 9 + 11, 3), std::string("\x05\x40\x80", 3));
}

TEST(ZqProductTest, RoundTripsKeepingPartsAndTheirOrder) {
  std::mt19937 random(20240611);
  auto text = [&random] {
    std::string out(random() % 300, '\0');
    for (char& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
  };
  std::vector<ZqArrayAssemblyInfo> infos = {
      ZqArrayAssemblyInfo(),
      InfoOf({ZqProductComponent{}}),
      InfoOf({{"main", "board", "A-100", "S-1", "R2"}, {"main", "board", "A-100", "S-1", "R2"}}),
      InfoOf({{"Mikrofonträger", "Platine", "Ä-1", "Nr. 7", "Rev. ß"}}),
  };
  for (int i = 0; i < 20; ++i) {
    ZqArrayAssemblyInfo info;
    for (int part = random() % 12; part > 0; --part) info.AddPart({text(), text(), text(), text(), text()});
    infos.push_back(info);
  }
  for (std::size_t i = 0; i < infos.size(); ++i) {
    const auto block = ZqProduct::SerializeArrayAssemblyInfo(infos[i]);
    EXPECT_EQ(ZqProduct::DeserializeArrayAssemblyInfo(*block), infos[i]) << "info " << i;
  }
}

TEST(ZqProductTest, ReadsTheBinaryWritersFormAndIgnoresBytesAfterIt) {
  const ZqProductComponent part{"id", "type", "article", "serial", "revision"};
  const ZqKeyValueList list{{"parts", ZqValueList{ZqValue(PartList(part))}}, {"extra", "ignored"}};
  const ZqHeapDataBlock written = ZqBinaryWriter::WriteKeyValueList(list);
  EXPECT_EQ(ZqProduct::DeserializeArrayAssemblyInfo(written), InfoOf({part}));
  const ZqHeapDataBlock trailing = BlockOf(BytesOf(written) + "garbage after the list");
  EXPECT_EQ(ZqProduct::DeserializeArrayAssemblyInfo(trailing), InfoOf({part}));
}

TEST(ZqProductTest, RefusesBlocksThatHoldNoAssemblyInfo) {
  ZqKeyValueList noSerial = PartList(ZqProductComponent{});
  noSerial.Remove("serial");
  ZqKeyValueList numericRevision = PartList(ZqProductComponent{});
  numericRevision.AddOrOverwrite({"revision", 3});
  struct Case {
    const char* what;
    ZqKeyValueList list;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an empty list", ZqKeyValueList(), "runtime_error: Missing expected key 'parts'"},
      {"other keys only", ZqKeyValueList{{"Parts", ZqValueList()}}, "runtime_error: Missing expected key 'parts'"},
      {"parts is a text", ZqKeyValueList{{"parts", "main"}},
       "runtime_error: ZqValue trying to get String as ValueList"},
      {"an item is a text", ZqKeyValueList{{"parts", ZqValueList{ZqValue("main")}}},
       "runtime_error: ZqValue trying to get String as KeyValueList"},
      {"a part without serial", ZqKeyValueList{{"parts", ZqValueList{ZqValue(noSerial)}}},
       "invalid_argument: ZqKeyValueList::Get() Invalid key: serial"},
      {"a numeric revision", ZqKeyValueList{{"parts", ZqValueList{ZqValue(numericRevision)}}},
       "runtime_error: ZqValue trying to get Number as String"},
  };
  for (const Case& c : cases) {
    const ZqHeapDataBlock block = ZqBinaryWriter::WriteKeyValueList(c.list);
    EXPECT_EQ(ZqThrownText([&] { ZqProduct::DeserializeArrayAssemblyInfo(block); }), c.error) << c.what;
  }
}

TEST(ZqProductTest, RefusesEveryCutOfAValidBlockWithoutReadingPastIt) {
  const auto whole = ZqProduct::SerializeArrayAssemblyInfo(
      InfoOf({{"main", "board", "A-100", "S-1", "R2"}, {"mic", "module", "A-200", "S-2", "R1"}}));
  const std::string bytes = BytesOf(*whole);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    // A block of exactly the cut size, so that a read past its end is seen by the sanitizers.
    const ZqHeapDataBlock cut = BlockOf(bytes.substr(0, size));
    EXPECT_ANY_THROW(ZqProduct::DeserializeArrayAssemblyInfo(cut)) << "cut at " << size;
  }
}

}  // namespace

}  // namespace zq_product_test
