#include "support/ZqBlockBytes.h"
#include "support/ZqErrorText.h"
#include "support/ZqRandomValueTree.h"

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/io/ZqFixedSizeBufferOutputStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/serialization/ZqBinaryParser.h>
#include <zqf/serialization/ZqBinaryWriter.h>
#include <zqf/serialization/ZqVariLengthUint.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::string Hex(const std::string& bytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

std::string Bytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 3)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string Written(const ZqKeyValueList& list) { return zqtest::BytesOf(ZqBinaryWriter::WriteKeyValueList(list)); }

std::string Fixed64(uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

ZqValue Parsed(const std::string& bytes) { return ZqBinaryParser::ParseAsZqValue(bytes.data(), bytes.size()); }

const std::string kRawId =
    "virtual std::string ZqBinaryParser::ParseAsZqValue(const void *, size_t)::ZqRawInputStream::GetId() const";

TEST(ZqVariLengthUintTest, WorkedExamples) {
  struct Case {
    long long value;
    std::string hex;
  };
  const std::vector<Case> cases = {{0, "80"},
                                   {1, "81"},
                                   {127, "FF"},
                                   {128, "40 80"},
                                   {300, "41 2C"},
                                   {16383, "7F FF"},
                                   {16384, "20 40 00"},
                                   {2097152, "10 20 00 00"},
                                   {268435456, "08 10 00 00 00"},
                                   {34359738367, "0F FF FF FF FF"},
                                   {34359738368, "04 08 00 00 00 00"},
                                   {562949953421312, "01 02 00 00 00 00 00 00"},
                                   {72057594037927680, "01 FF FF FF FF FF FF 00"}};
  for (const Case& c : cases) {
    auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
    ZqVariLengthUint::Write(c.value, stream);
    EXPECT_EQ(Hex(stream->GetContentsAsString()), c.hex) << c.value;
    EXPECT_EQ(ZqVariLengthUint::Read(ZqBufferIoStream::Open(Bytes(c.hex))), c.value) << c.hex;
  }
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqVariLengthUint::Write(72057594037927681, stream); }),
            "ZqVariLengthUint::Write Too large number");
  EXPECT_THROW(ZqVariLengthUint::Write(-1, stream), std::runtime_error);
  // No marker at all: 0, one byte consumed.
  auto zero = ZqBufferIoStream::Open(Bytes("00 81"));
  EXPECT_EQ(ZqVariLengthUint::Read(zero), 0);
  EXPECT_EQ(zero->GetReadPosition(), 1);
}

TEST(ZqBinaryFormatTest, WorkedExamples) {
  ZqKeyValueList a;
  a.Add(ZqKeyValuePair("a", ZqValue(true)));
  EXPECT_EQ(Hex(Written(a)), "03 00 00 00 00 00 00 00 81 61 01");

  ZqKeyValueList ns;
  ns.Add(ZqKeyValuePair("n", ZqValue(1.5)));
  ns.Add(ZqKeyValuePair("s", ZqValue("hi")));
  EXPECT_EQ(Hex(Written(ns)), "11 00 00 00 00 00 00 00 81 6E 03 00 00 00 00 00 00 F8 3F 81 73 05 82 68 69");

  ZqKeyValueList l;
  l.Add(ZqKeyValuePair("l", ZqValue(ZqValueList{ZqValue(), ZqValue(false)})));
  EXPECT_EQ(Hex(Written(l)), "0D 00 00 00 00 00 00 00 81 6C 08 02 00 00 00 00 00 00 00 09 02");

  for (const ZqKeyValueList* list : {&a, &ns, &l}) {
    EXPECT_EQ(zqtest::Difference(ZqValue(*list), Parsed(Written(*list))), "");
  }
  EXPECT_EQ(Hex(Written(ZqKeyValueList())), "00 00 00 00 00 00 00 00");
  EXPECT_TRUE(Parsed(Written(ZqKeyValueList())).GetKeyValueList().IsEmpty());
}

TEST(ZqBinaryFormatTest, EmptyKeysStringsAndBlocks) {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("", ZqValue("")));
  list.Add(ZqKeyValuePair("d", ZqValue(ZqHeapDataBlock::Create(0))));
  list.Add(ZqKeyValuePair("t", ZqValue(ZqTimestamp(-1LL))));
  EXPECT_EQ(Hex(Written(list)), "12 00 00 00 00 00 00 00 80 05 80 81 64 06 80 81 74 04 FF FF FF FF FF FF FF FF");
  const ZqValue back = Parsed(Written(list));
  EXPECT_EQ(zqtest::Difference(ZqValue(list), back), "");
  EXPECT_EQ(back.GetKeyValueList().Get("d").GetData()->Size(), 0u);
}

TEST(ZqBinaryFormatTest, WritesAtTheStreamsPositionAndIgnoresTrailingBytes) {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("a", ZqValue(true)));
  auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
  stream->Write("xy", 2);
  ZqBinaryWriter::WriteValue(ZqValue(list), stream);
  stream->Write("tail", 4);
  stream->SetReadPosition(2);
  EXPECT_EQ(zqtest::Difference(ZqValue(list), *ZqBinaryParser::ParseAsZqValue(stream, nullptr, 0, 1)), "");
  EXPECT_EQ(stream->GetReadPosition(), 13);
  EXPECT_EQ(zqtest::Difference(ZqValue(list), Parsed(Written(list) + "garbage")), "");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqBinaryWriter::WriteValue(ZqValue(1), stream); }),
            "It is required to have a top level KeyValueList object to write into the stream. Please enclose the "
            "value in a ZqKeyValueList to store it");
}

TEST(ZqBinaryFormatTest, RefusesMalformedInput) {
  struct Case {
    std::string hex;
    std::string message;
  };
  const std::vector<Case> cases = {
      // An interrupted write: the length placeholder is still -1.
      {"FF FF FF FF FF FF FF FF 81 61 01",
       "ZqKeyValueBinaryStore::ParseKeyValueList body length assertion failed, section start position: 8"},
      {"03 00 00 00 00 00 00 00 81 61 00", "ZqKeyValueBinaryStore::ParseValue Invalid type: '0'"},
      {"03 00 00 00 00 00 00 00 81 61 0A", "ZqKeyValueBinaryStore::ParseValue Invalid type: '10'"},
      {"02 00 00 00 00 00 00 00 81 61 01",
       "ZqKeyValueBinaryStore::ParseKeyValueList body length assertion failed, section start position: 8"},
      {"14 00 00 00 00 00 00 00 81 6C 08 02 00 00 00 00 00 00 00 03 00 00 00 00 00 00 F0 3F",
       "ZqKeyValueBinaryStore::ParseValueList body length assertion failed, section start position: 19"},
      {"06 00 00 00 00 00 00 00 81 61 01 81 61 01", "ZqKeyValueList::Add() Key already occupied: a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqErrorText<std::exception>([&] { Parsed(Bytes(c.hex)); }), c.message) << c.hex;
  }
  EXPECT_EQ(ZqErrorKindText([&] { Parsed(Bytes(cases[1].hex)); }), "InvalidInput");
  EXPECT_EQ(ZqErrorKindText([&] { Parsed(Bytes(cases[0].hex)); }), "InvalidInput");
  // The same key in two different lists is fine.
  EXPECT_NO_THROW(
      Parsed(Bytes("1C 00 00 00 00 00 00 00 81 61 07 03 00 00 00 00 00 00 00 81 61 01 81 62 07 03 00 00 "
                   "00 00 00 00 00 81 61 01")));
}

TEST(ZqBinaryFormatTest, LengthsBeyondTheInputAreRefusedBeforeAllocating) {
  const std::vector<std::string> cases = {
      "FF FF FF FF FF FF FF 7F",                                   // body of 2^63 - 1 bytes
      "20 00 00 00 00 00 00 00 81 61 01",                          // body longer than the input
      "10 00 00 00 00 00 00 00 81 73 05 01 FF FF FF FF FF FF 00",  // string of 2^56 - 256 bytes
      "10 00 00 00 00 00 00 00 81 64 06 08 10 00 00 00",           // data object of 256 MiB
      "10 00 00 00 00 00 00 00 01 FF FF FF FF FF FF 00",           // key of 2^56 - 256 bytes
      "03 00 00 00 00 00 00",                                      // cut inside the length
  };
  for (const std::string& hex : cases) {
    EXPECT_EQ(ZqErrorText<ZqEndOfStreamException>([&] { Parsed(Bytes(hex)); }), kRawId + ": End of stream reached")
        << hex;
  }
}

TEST(ZqBinaryFormatTest, NestingIsLimited) {
  auto nested = [](int depth) {
    ZqValue value = ZqValue(ZqKeyValueList());
    for (int i = 1; i < depth; ++i) value = ZqValue(ZqKeyValueList("k", std::move(value)));
    return value.GetKeyValueList();
  };
  EXPECT_NO_THROW(Parsed(Written(nested(ZqBinaryParser::kMaxNestingDepth))));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { Parsed(Written(nested(ZqBinaryParser::kMaxNestingDepth + 1))); }),
            "ZqKeyValueBinaryStore::ParseValue lists nest deeper than 512 levels at position 5640");
  // A hostile chain of a million value lists, each holding the next.
  constexpr uint64_t kDepth = 1000000;
  std::string chain = Fixed64(2 + 9 * kDepth);
  chain.append(
      "\x81"
      "a");
  for (uint64_t i = 0; i < kDepth; ++i) {
    chain.push_back('\x08');
    chain.append(Fixed64(9 * (kDepth - 1 - i)));
  }
  EXPECT_THROW(Parsed(chain), std::runtime_error);
}

TEST(ZqBinaryFormatTest, RandomTreesSurviveBitForBit) {
  for (uint32_t seed = 1; seed <= 500; ++seed) {
    zqtest::RandomValueTree tree(seed, {});
    const ZqKeyValueList list = tree.List(5);
    const std::string bytes = Written(list);
    ASSERT_EQ(zqtest::Difference(ZqValue(list), Parsed(bytes)), "") << "seed " << seed;
    auto stream = ZqBufferIoStream::Open(ZqStream::Mode::ReadWrite);
    ZqBinaryWriter::WriteKeyValueList(list, stream);
    ASSERT_EQ(stream->GetContentsAsString(), bytes) << "seed " << seed;
    stream->SetReadPosition(0);
    ASSERT_EQ(zqtest::Difference(ZqValue(list), *ZqBinaryParser::ParseAsZqValue(stream, nullptr, 0, 1)), "");
  }
}

TEST(ZqBinaryFormatTest, CorruptedInputNeverCrashes) {
  std::mt19937 random(7);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    zqtest::RandomValueTree tree(seed, {});
    std::string bytes = Written(tree.List(4));
    for (int flips = 0; flips < 3; ++flips) {
      bytes[random() % bytes.size()] = static_cast<char>(random());
    }
    bytes.resize(random() % (bytes.size() + 1));
    try {
      Parsed(bytes);
    } catch (const std::exception&) {
      // Refused cleanly.
    }
  }
}

TEST(ZqBinaryFormatTest, DataObjectsOfSharedBlocksAreWindows) {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("big", ZqValue(ZqHeapDataBlock::CreateFromString(std::string(100000, 'b')))));
  list.Add(ZqKeyValuePair("empty", ZqValue(ZqHeapDataBlock::Create(0))));
  const std::string bytes = Written(list);
  std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateFromString(bytes);
  const auto* begin = static_cast<const char*>(block->Data());
  const ZqValue fromBlock = ZqBinaryParser::ParseAsZqValue(block);
  const auto big = fromBlock.GetKeyValueList().Get("big").GetData();
  EXPECT_GE(static_cast<const char*>(big->Data()), begin);
  EXPECT_LT(static_cast<const char*>(big->Data()), begin + bytes.size());
  EXPECT_EQ(zqtest::Difference(ZqValue(list), fromBlock), "");
  const auto fromStream = ZqBinaryParser::ParseAsZqValue(ZqBufferIoStream::Open(block), nullptr, 0, 1);
  EXPECT_GE(static_cast<const char*>(fromStream->GetKeyValueList().Get("big").GetData()->Data()), begin);
  // The caller's own bytes are not kept.
  const ZqValue fromBytes = Parsed(bytes);
  const auto copy = fromBytes.GetKeyValueList().Get("big").GetData();
  EXPECT_TRUE(static_cast<const char*>(copy->Data()) < bytes.data() ||
              static_cast<const char*>(copy->Data()) >= bytes.data() + bytes.size());
}

TEST(ZqBinaryFormatTest, StreamsThatCannotTellTheirLengthAreReadInPieces) {
  // Length() answers -1, as a deciphering stream does.
  class UnmeasuredStream : public ZqBufferIoStream {
   public:
    explicit UnmeasuredStream(const std::string& bytes)
        : ZqBufferIoStream(ZqHeapDataBlock::CreateFromString(bytes), ZqStream::Mode::ReadWrite) {}
    int64_t Length() const override { return -1; }
  };
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("s", ZqValue(std::string(3 << 20, 's'))));
  list.Add(ZqKeyValuePair("d", ZqValue(ZqHeapDataBlock::CreateFromString(std::string(3 << 20, 'd')))));
  const std::string bytes = Written(list);
  EXPECT_EQ(zqtest::Difference(ZqValue(list), *ZqBinaryParser::ParseAsZqValue(std::make_shared<UnmeasuredStream>(bytes),
                                                                              nullptr, 0, 1)),
            "");
  // A claim of 2^56 bytes ends when the input does, having held at most what arrived.
  EXPECT_THROW(ZqBinaryParser::ParseAsZqValue(
                   std::make_shared<UnmeasuredStream>(Bytes("10 00 00 00 00 00 00 00 81 73 05 01 FF FF FF FF FF FF 00 "
                                                            "61 62")),
                   nullptr, 0, 1),
               ZqEndOfStreamException);
}

TEST(ZqBinaryFormatTest, ReportsProgressOnceForAQuickParse) {
  zqtest::RandomValueTree tree(3, {});
  const std::string bytes = Written(tree.NonEmptyList(3));
  std::vector<double> reports;
  ZqBinaryParser::ParseAsZqValue(
      ZqBufferIoStream::Open(bytes), [&](double value) { reports.push_back(value); }, 0, 1);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_GT(reports[0], 0.0);
  EXPECT_LT(reports[0], 1.0);
}

TEST(ZqBinaryFormatTest, WriterFailuresPassThrough) {
  ZqKeyValueList list;
  list.Add(ZqKeyValuePair("a", ZqValue(std::string(100, 'a'))));
  ZqHeapDataBlock block(20, std::nullopt);
  ZqFixedSizeBufferOutputStream stream(block);
  EXPECT_THROW(ZqBinaryWriter::WriteKeyValueList(list, &stream), ZqIoException);
}

}  // namespace
