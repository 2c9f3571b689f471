/*
 * Compares the Base64, checksum, random string and password helpers of ZqCryptoUtils with known
 * values, with their own inverse and with outside tools. Base64 is checked for round trips, for
 * its two kinds of refusal and against the base64 program, and Adler-32 against python3's zlib.
 * The tests share only the two error texts at the top and can run in any order.
 */
#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

namespace {

// Decoding fails in two ways: a length that is no multiple of four gives this text, and a right
// length with bad content gives the next one.
const std::string kBadLength =
    "static std::unique_ptr<ZqDataBlock> ZqCryptoUtils::Base64DecodeToDataBlock(const std::string &) Invalid Base64 "
    "encoded string";
const std::string kUndecodable = "Could not decode base64 encoded string";

TEST(ZqCryptoEncodingTest, Base64RoundTripsEveryLength) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    const std::string text = ZqCryptoUtils::Base64Encode(bytes);
    // Each started group of 3 bytes becomes 4 characters: 0 bytes give 0, 1 gives 4 and 4 give 8.
    EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(ZqCryptoUtils::Base64DecodeToString(text), bytes);
    // Appended after the checks, so the lengths run from 0 to 299. The factor 37 is odd, so all
    // 256 byte values occur.
    bytes.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(ZqCryptoUtils::Base64Encode(std::string("foobar")), "Zm9vYmFy");
  EXPECT_EQ(ZqCryptoUtils::Base64Encode(std::string("fooba")), "Zm9vYmE=");
  EXPECT_EQ(ZqCryptoUtils::Base64Encode(std::string("foob")), "Zm9vYg==");
  // Bytes above 0x7F must not be taken as negative numbers. The slashes also show that the
  // standard alphabet is used, not the one for URLs.
  std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateFromString("\xff\xfe");
  EXPECT_EQ(ZqCryptoUtils::Base64Encode(block), "//4=");
}

TEST(ZqCryptoEncodingTest, LongBase64HasNoLineBreaks) {
  const std::string text = ZqCryptoUtils::Base64Encode(std::string(100, '\0'));
  // (100 + 2) / 3 * 4 = 136, which is beyond the 64 or 76 characters where many encoders break the
  // line.
  EXPECT_EQ(text.size(), 136u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

TEST(ZqCryptoEncodingTest, Base64DecodingRefusesMalformedText) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The first two have 3 and 5 characters. The others have a valid length but a foreign character,
  // misplaced padding or too little data. "YQ==YQ==" fails although each half alone decodes to
  // "a", because padding may only stand at the very end.
  for (const Case& c : {Case{"abc", kBadLength}, Case{"abcde", kBadLength}, Case{"ab$d", kUndecodable},
                        Case{"ab=d", kUndecodable}, Case{"a===", kUndecodable}, Case{"====", kUndecodable},
                        Case{"ab c", kUndecodable}, Case{"YQ==YQ==", kUndecodable}}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ZqCryptoUtils::Base64DecodeToDataBlock(c.text); }), c.error)
        << c.text;
  }
  // Empty text is valid for the decoder, while IsBase64Encoded says false to it.
  EXPECT_EQ(ZqCryptoUtils::Base64DecodeToDataBlock("")->Size(), 0u);
  EXPECT_EQ(ZqCryptoUtils::Base64DecodeToString("YQ=="), "a");
  EXPECT_EQ(ZqCryptoUtils::Base64DecodeToString("YWI="), "ab");
}

TEST(ZqCryptoEncodingTest, Base64ShapeTest) {
  EXPECT_TRUE(ZqCryptoUtils::IsBase64Encoded("YWJj"));
  // Only the shape is tested: not empty, a multiple of four long and no white space. The alphabet
  // is not checked, so true does not promise that decoding succeeds.
  EXPECT_TRUE(ZqCryptoUtils::IsBase64Encoded("$$$$"));
  EXPECT_FALSE(ZqCryptoUtils::IsBase64Encoded(""));
  EXPECT_FALSE(ZqCryptoUtils::IsBase64Encoded("YWJ"));
  EXPECT_FALSE(ZqCryptoUtils::IsBase64Encoded("YW c"));
  EXPECT_FALSE(ZqCryptoUtils::IsBase64Encoded("YW\nc"));
}

TEST(ZqCryptoEncodingTest, Base64MatchesTheBase64Tool) {
  ZQ_REQUIRE_TOOL("base64");
  ZqTestTempFolder folder;
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>((i * 7919) >> 3));
  ZqTestTempFolder::WriteFile(folder / "bytes", bytes);
  // With -w 0 the tool neither wraps its output nor ends it with a newline, so the two texts can
  // be compared directly.
  const auto result = zqtest::Run("base64 -w 0 " + zqtest::Quoted((folder / "bytes").string()));
  ASSERT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(result.output, ZqCryptoUtils::Base64Encode(bytes));
}

TEST(ZqCryptoEncodingTest, RandomStringsUseThePrintableAlphabet) {
  EXPECT_EQ(ZqCryptoUtils::GetRandom(0), "");
  EXPECT_EQ(ZqCryptoUtils::GetRandom(-3), "");
  const std::string text = ZqCryptoUtils::GetRandom(4000);
  ASSERT_EQ(text.size(), 4000u);
  // The range runs from space to tilde, 95 characters. The code is printed as a number because a
  // character outside it may not be visible.
  for (char c : text) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << int(c);
  EXPECT_NE(ZqCryptoUtils::GetRandom(16), ZqCryptoUtils::GetRandom(16));
}

TEST(ZqCryptoEncodingTest, Checksums) {
  const std::string text = "123456789";
  // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
  EXPECT_EQ(ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(text.data(), text.size(), 0), 0xCBF43926u);
  // A checksum can be continued: the result for the first 4 bytes is the starting value for the
  // other 5.
  const uint32_t first = ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(text.data(), 4, 0);
  EXPECT_EQ(ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(text.data() + 4, 5, first), 0xCBF43926u);
  EXPECT_EQ(ZqCryptoUtils::CalculateCRC32_1ByteAtOnce(nullptr, 0, 0), 0u);
  std::string wikipedia = "Wikipedia";
  EXPECT_EQ(ZqCryptoUtils::CalculateAdler32(reinterpret_cast<unsigned char*>(wikipedia.data()), wikipedia.size()),
            0x11E60398u);
  // The low sum of Adler-32 starts at 1, so no data gives 1 and not 0.
  EXPECT_EQ(ZqCryptoUtils::CalculateAdler32(nullptr, 0), 1u);
  // Long enough for both sums to wrap around their modulus.
  std::string ones(100000, '\xff');
  // The low half can be checked by hand: 1 + 100000 * 255 = 25500001, and modulo 65521 that leaves
  // 12332, or 0x302C.
  EXPECT_EQ(ZqCryptoUtils::CalculateAdler32(reinterpret_cast<unsigned char*>(ones.data()), ones.size()), 0x149A302Cu);
}

// Lengths around the 5552 bytes after which the sums must be reduced, against python3's zlib.
TEST(ZqCryptoEncodingTest, Adler32AgreesWithPythonZlib) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (const size_t length : {size_t{1}, size_t{5551}, size_t{5552}, size_t{5553}, size_t{65536}, size_t{250001}}) {
    std::string bytes(length, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    const auto python = ZqRunReferenceTool(
        "/usr/bin/python3 -c 'import sys, zlib; print(zlib.adler32(sys.stdin.buffer.read()))'", bytes);
    // Has to be an ASSERT, because the result is dereferenced below.
    ASSERT_TRUE(python) << "python3 could not sum " << length << " bytes";
    EXPECT_EQ(ZqCryptoUtils::CalculateAdler32(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()),
              std::stoul(*python))
        << length << " bytes";
  }
}

TEST(ZqCryptoEncodingTest, PasswordRule) {
  EXPECT_EQ(ZqCryptoUtils::GetPasswordRegexForEncryption(), "^[^'\"]{8,64}$");
  struct Case {
    std::string password;
    bool refused;
  };
  // Both length limits are tested from either side, 8 and 64 against 7 and 65. The passwords with
  // a quote have 8 characters, so only the quote can be the reason for refusal. Spaces are
  // allowed.
  for (const Case& c : {Case{"abcdefgh", false}, Case{std::string(64, 'x'), false}, Case{"abcdefg", true},
                        Case{std::string(65, 'x'), true}, Case{"abcd'fgh", true}, Case{"abcd\"fgh", true},
                        Case{"pass word 1", false}}) {
    // The result is true when the password is refused, not when it is valid.
    EXPECT_EQ(ZqCryptoUtils::ValidatePasswordForEncryption(c.password), c.refused) << c.password;
  }
}

}  // namespace
