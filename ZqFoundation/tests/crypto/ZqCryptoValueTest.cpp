#include "support/ZqErrorText.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueBuffer.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>

namespace {

std::shared_ptr<ZqCryptoValueHeapBuffer> Bytes(std::initializer_list<uint8_t> bytes) {
  auto value = std::make_shared<ZqCryptoValueHeapBuffer>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), value->Value());
  return value;
}

TEST(ZqCryptoValueTest, HexadecimalForms) {
  EXPECT_EQ(Bytes({0x0A, 0x1F, 0x00, 0xFF})->HexValue(), "0a1f00ff");
  EXPECT_EQ(Bytes({})->HexValue(), "");
  struct Case {
    std::string text;
    std::string hex;
  };
  for (const Case& c : {Case{"0A1f", "0a1f"}, Case{"abc", "ab"}, Case{"", ""}, Case{"zz12", "0012"}, Case{"1g", "01"},
                        Case{"-1", "00"}}) {
    EXPECT_EQ(ZqCryptoValueHeapBuffer::FromHex(c.text)->HexValue(), c.hex) << c.text;
  }
}

TEST(ZqCryptoValueTest, OrderAndEquality) {
  EXPECT_TRUE(Bytes({0x01, 0xFF})->IsLessThan(Bytes({0x02, 0x00})));
  EXPECT_FALSE(Bytes({0x02, 0x00})->IsLessThan(Bytes({0x01, 0xFF})));
  EXPECT_FALSE(Bytes({0x01, 0x02})->IsLessThan(Bytes({0x01, 0x02})));
  EXPECT_TRUE(Bytes({0x01, 0x02})->IsEqualTo(Bytes({0x01, 0x02})));
  EXPECT_FALSE(Bytes({0x01, 0x02})->IsEqualTo(Bytes({0x01})));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] {
              std::make_shared<ZqCryptoValueBuffer<16>>()->IsLessThan(std::make_shared<ZqCryptoValueBuffer<20>>());
            }),
            "virtual bool ZqCryptoValue::IsLessThan(std::shared_ptr<const ZqCryptoValue>) const Error: Hash sizes "
            "must be equal.");
}

TEST(ZqCryptoValueTest, BuffersStartAsZeros) {
  ZqCryptoValueBuffer<32> digest;
  EXPECT_EQ(digest.Size(), 32u);
  EXPECT_EQ(digest.HexValue(), std::string(64, '0'));
  ZqCryptoValueHeapBuffer buffer(2);
  buffer.Value()[0] = 7;
  buffer.Resize(4);
  EXPECT_EQ(buffer.HexValue(), "07000000");
  buffer.Resize(1);
  EXPECT_EQ(buffer.HexValue(), "07");
}

TEST(ZqCryptoValueTest, RandomValuesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(ZqCryptoValueHeapBuffer::GenerateRandom(16)->HexValue());
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(ZqCryptoValueHeapBuffer::GenerateRandom(0)->Size(), 0u);
}

TEST(ZqCryptoValueTest, LoadsSmallFilesOnly) {
  ZqTestTempFolder folder;
  const std::string tooLarge =
      "Trying to load crypto value larger that 10MB. This is most likely not intended, and maybe a bug or DoS "
      "attack.";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqCryptoValueHeapBuffer::LoadFromFile(folder / "missing"); }),
            tooLarge);
  ZqTestTempFolder::WriteFile(folder / "empty", "");
  EXPECT_EQ(ZqCryptoValueHeapBuffer::LoadFromFile(folder / "empty")->Size(), 0u);
  ZqTestTempFolder::WriteFile(folder / "key", std::string("\x01\x02\x03", 3));
  EXPECT_EQ(ZqCryptoValueHeapBuffer::LoadFromFile(folder / "key")->HexValue(), "010203");
  std::filesystem::resize_file(folder / "key", 10000001);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqCryptoValueHeapBuffer::LoadFromFile(folder / "key"); }), tooLarge);
  std::filesystem::resize_file(folder / "key", 10000000);
  EXPECT_EQ(ZqCryptoValueHeapBuffer::LoadFromFile(folder / "key")->Size(), 10000000u);
}

TEST(ZqCryptoValueTest, Base64OfValues) {
  EXPECT_EQ(Bytes({'a', 'b', 'c', 'd'})->Base64Value(), "YWJjZA==");
  EXPECT_EQ(ZqCryptoValueHeapBuffer::FromBase64("YWJjZA==")->HexValue(), "61626364");
}

}  // namespace
