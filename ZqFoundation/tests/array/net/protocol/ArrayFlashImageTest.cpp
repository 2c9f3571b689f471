#include <zqf/array/net/protocol/ArrayFlashImage.h>
#include <zqf/array/net/protocol/HexLine.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "support/ZqErrorText.h"
#include "support/ZqNetArrayFirmwareResources.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace array_flash_image_test {

namespace {

std::shared_ptr<const ZqDataBlock> Text(const std::string& text) { return ZqHeapDataBlock::CreateFromString(text); }

std::string Hex2(int value) {
  char text[3];
  std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
  return text;
}

// An Intel HEX record with its correct checksum.
std::string IntelRecord(int type, int address, const std::vector<uint8_t>& data) {
  int sum = static_cast<int>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string line = ":" + Hex2(static_cast<int>(data.size())) + Hex2(address >> 8) + Hex2(address) + Hex2(type);
  for (uint8_t byte : data) {
    line += Hex2(byte);
    sum += byte;
  }
  return line + Hex2((256 - sum % 256) % 256) + "\n";
}

std::vector<uint8_t> Counting(int count, int start) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(start + i);
  return bytes;
}

// Data records of 16 bytes from address `start` onward, `count` of them.
std::string DataRecords(int start, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += IntelRecord(0, start + 16 * i, Counting(16, i));
  return text;
}

const std::string kEnd = ":00000001FF\n";

constexpr const char* kNotEnciphered = "scripts/resource_store.py did not encipher the image";

// The file at `plain` enciphered into `stored` as the protected resources are stored (the
// enciphering of scripts/resource_store.py, with the program's resource key); false when the
// script failed.
bool WriteProtected(const std::filesystem::path& plain, const std::filesystem::path& stored) {
  const ZqScopedEnvironment key("ZQ_PROTECTED_RESOURCE_KEY", ZqCryptoUtils::GetCryptoString());
  const std::string script =
      "import os, sys; sys.path.insert(0, sys.argv[1]); from resource_store import resources_module; "
      "key = bytes.fromhex(os.environ['ZQ_PROTECTED_RESOURCE_KEY']); "
      "open(sys.argv[3], 'wb').write(resources_module().encipher(key, open(sys.argv[2], 'rb').read()))";
  return zqtest::RunSetUpCommand("the enciphering of scripts/resource_store.py",
                                 "/usr/bin/python3 -c " + zqtest::Quoted(script) + " " +
                                     zqtest::Quoted(zqtest::ScriptsFolder().string()) + " " +
                                     zqtest::Quoted(plain.string()) + " " + zqtest::Quoted(stored.string()),
                                 stored);
}

}  // namespace

TEST(HexLineTest, DecodesAnIntelHexDataRecord) {
  IntelHexline line;
  line.DecodeLine(":10010000214601360121470136007EFE09D2190140\r\n");
  EXPECT_EQ(line.byteCount, 16);
  EXPECT_EQ(line.dataLength, 16);
  EXPECT_EQ(line.address, 0x0100);
  EXPECT_EQ(line.recordType, 0);
  EXPECT_EQ(line.data[0], 0x21);
  EXPECT_EQ(line.data[15], 0x01);
  EXPECT_EQ(line.checksum, 0x40);
  EXPECT_TRUE(line.HasValidChecksum());

  ArrayFlashImage image(Text(""));
  EXPECT_EQ(image.CheckLine(":10010000214601360121470136007EFE09D2190100"), 0x40);
}

TEST(HexLineTest, DecodesAnSRecordWithSixteenDataBytes) {
  SrecHexline line;
  line.DecodeLine("S1130000285F245F2212226A000424290008237C2A\n");
  EXPECT_EQ(line.recordType, 1);
  EXPECT_EQ(line.byteCount, 0x13);
  EXPECT_EQ(line.dataLength, 16);
  EXPECT_EQ(line.address, 0);
  EXPECT_EQ(line.data[0], 0x28);
  EXPECT_EQ(line.checksum, 0x2A);
  EXPECT_TRUE(line.HasValidChecksum());
}

TEST(HexLineTest, RefusesBadRecords) {
  struct Case {
    const char* name;
    bool srec;
    const char* line;
    const char* error;
  };
  const Case cases[] = {
      {"intel without colon", false, "10010000214601360121470136007EFE09D2190140",
       "IntelHexline::DecodeLine line start code is wrong"},
      {"srec without S", true, ":1301000", "SrecHexline::DecodeLine line start code is wrong"},
      {"srec 24-bit address", true, "S2080000000102030405", "HexLine::Hex2Int to many hex digits"},
      {"srec 32-bit address", true, "S30900000000010203", "HexLine::Hex2Int to many hex digits"},
      {"intel shorter than its count", false, ":10010000214601", "IntelHexline::DecodeLine line is too short"},
      {"intel header cut", false, ":1001", "IntelHexline::DecodeLine line is too short"},
      {"srec shorter than its count", true, "S113000028", "SrecHexline::DecodeLine line is too short"},
      {"srec count below address", true, "S1020000", "SrecHexline::DecodeLine byte count is too small"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<HexLine> line;
    if (c.srec)
      line = std::make_unique<SrecHexline>();
    else
      line = std::make_unique<IntelHexline>();
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { line->DecodeLine(c.line); }), c.error);
  }
}

TEST(HexLineTest, ConvertsHexDigits) {
  EXPECT_EQ(HexLine::Hex2Int("00aF", 0, 3), 0xAF);
  EXPECT_EQ(HexLine::Hex2Int("12", 1, 0), 0);
  EXPECT_EQ(HexLine::Hex2Int("zz", 0, 1), 0);  // other characters count as 0
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { HexLine::Hex2Int("12345", 0, 4); }),
            "HexLine::Hex2Int to many hex digits");
  EXPECT_EQ(ArrayFlashImage::Hex2Int("12345678", 0, 7), 0x12345678);
}

TEST(ArrayFlashImageTest, ExtendedLinearAddressNamesTheSector) {
  ArrayFlashImage image(Text(":0200000400807A\n" + DataRecords(0, 4) + kEnd));
  auto pack = image.GetNextMCSBytes(256);
  EXPECT_EQ(pack->sector, 0x0080);
  EXPECT_EQ(pack->block, 0);
  EXPECT_EQ(pack->size, 64);
  EXPECT_EQ(image.GetNextMCSBytes(256)->size, 0);

  ArrayFlashImage plain(Text(DataRecords(0, 4) + kEnd));
  EXPECT_EQ(plain.GetNextMCSBytes(256)->sector, 0);
}

TEST(ArrayFlashImageTest, SixteenRecordsFillEachPack) {
  ArrayFlashImage image(Text(DataRecords(0, 48) + kEnd));
  for (int i = 0; i < 3; ++i) {
    auto pack = image.GetNextMCSBytes(256);
    EXPECT_EQ(pack->size, 256);
    EXPECT_EQ(pack->block, i);
    EXPECT_EQ(pack->data[16], 16 * i + 1);  // first byte of the pack's second record
  }
  EXPECT_EQ(image.GetNextMCSBytes(256)->size, 0);
  EXPECT_DOUBLE_EQ(image.GetReadProgress(), 1.0);
}

TEST(ArrayFlashImageTest, BlockOfFirstRecordDependsOnTheBuilder) {
  const std::string text = DataRecords(0x01F0, 1) + kEnd;
  ArrayFlashImage shifted(Text(text));
  EXPECT_EQ(shifted.GetNextMCSBytes(256)->block, 1);
  ArrayFlashImage full(Text(text));
  EXPECT_EQ(full.CreateMCSFlashPack(256)->block, 0x01F0);
}

TEST(ArrayFlashImageTest, PackEndsWhereItsDataStopBeingConsecutive) {
  // A gap in the addresses, then an upper address change after data.
  const std::string text = DataRecords(0, 2) + DataRecords(0x200, 1) + ":020000040001F9\n" + DataRecords(0x300, 1) +
                           ":020000040002F8\n" + DataRecords(0, 1) + kEnd;
  ArrayFlashImage image(Text(text));
  struct Expected {
    int size;
    int block;
    int sector;
  };
  const Expected expected[] = {{32, 0, 0}, {16, 2, 0}, {16, 3, 1}, {16, 0, 2}, {0, 0, 2}};
  for (const auto& e : expected) {
    const auto pack = image.GetNextMCSBytes(256);
    EXPECT_EQ(pack->size, e.size);
    EXPECT_EQ(pack->block, e.block);
    EXPECT_EQ(pack->sector, e.sector);
  }
}

TEST(ArrayFlashImageTest, EndRecordFirstEndsTheImage) {
  ArrayFlashImage image(Text(kEnd + DataRecords(0, 1)));
  EXPECT_EQ(image.GetNextMCSBytes(256)->size, 0);
}

TEST(ArrayFlashImageTest, NonPositiveRequestGivesAnEmptyPack) {
  ArrayFlashImage image(Text(DataRecords(0, 1) + kEnd));
  EXPECT_EQ(image.GetNextMCSBytes(0)->size, 0);
  EXPECT_EQ(image.GetNextMCSBytes(256)->size, 16);  // nothing was consumed
}

TEST(ArrayFlashImageTest, LastLineWithoutLineEndIsRead) {
  std::string text = DataRecords(0, 2);
  text.pop_back();
  ArrayFlashImage image(Text(text));
  EXPECT_EQ(image.GetNextMCSBytes(256)->size, 32);
  EXPECT_DOUBLE_EQ(image.GetReadProgress(), 1.0);

  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "plain", text);
  ZQ_REQUIRE_PROVIDED(WriteProtected(folder / "plain", folder / "image.mcs"), kNotEnciphered);
  ArrayFlashImage file((folder / "image.mcs").string(), "image.mcs");
  EXPECT_EQ(file.GetNextMCSBytes(256)->size, 32);
}

TEST(ArrayFlashImageTest, ChecksBuilderAddressOrder) {
  const std::string text = IntelRecord(0, 0x100, Counting(16, 0)) + IntelRecord(0, 0x80, Counting(16, 0)) + kEnd;
  ArrayFlashImage image(Text(text));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { image.CreateMCSFlashPack(256); }),
            "ArrayFlashImage::CreateMCSFlashPack hex line address is not in sequence");
  // The plain builder does not check the order; each run goes into a pack of its own.
  ArrayFlashImage plain(Text(text));
  EXPECT_EQ(plain.GetNextMCSBytes(256)->block, 1);
  EXPECT_EQ(plain.GetNextMCSBytes(256)->block, 0);

  ArrayFlashImage srec(ZqBufferIoStream::Open(std::string("S1130100285F245F2212226A000424290008237C29\n"
                                                          "S1130000285F245F2212226A000424290008237C2A\n")),
                       "image.srec");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { srec.GetNextImageBytes(256); }),
            "ArrayFlashImage::CreateSRECFlashPack hex line address is not in sequence");
}

TEST(ArrayFlashImageTest, RefusesWrongChecksums) {
  ArrayFlashImage image(Text(":10010000214601360121470136007EFE09D2190141\n"));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { image.GetNextMCSBytes(256); }),
            "ArrayFlashImage line checksum is wrong: :10010000214601360121470136007EFE09D2190141");
  ArrayFlashImage srec(ZqBufferIoStream::Open(std::string("S1130000285F245F2212226A000424290008237C2B\n")),
                       "image.srec");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { srec.GetNextImageBytes(256); }),
            "ArrayFlashImage line checksum is wrong: S1130000285F245F2212226A000424290008237C2B");
}

TEST(ArrayFlashImageTest, RefusesALineLongerThanTheBuffer) {
  // 64 data bytes make a line of 139 characters: too long for the flash writer's buffer,
  // fine for the address-checking builder's.
  const std::string text = IntelRecord(0, 0, Counting(64, 0)) + kEnd;
  ArrayFlashImage image(Text(text));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { image.GetNextMCSBytes(256); }),
            "ArrayFlashImage line is longer than the line buffer");
  ArrayFlashImage checked(Text(text));
  EXPECT_EQ(checked.CreateMCSFlashPack(256)->size, 64);
}

TEST(ArrayFlashImageTest, RefusesARecordThatOverflowsThePack) {
  // 15 records of 16 bytes, then one of 32: 272 bytes do not fit.
  std::string text = DataRecords(0, 15) + IntelRecord(0, 240, Counting(32, 0)) + kEnd;
  ArrayFlashImage image(Text(text));
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { image.GetNextMCSBytes(256); }),
            "ArrayFlashImage record does not fit into the flash pack");
  // A request above 256 is held to the pack's size.
  ArrayFlashImage large(Text(DataRecords(0, 32) + kEnd));
  EXPECT_EQ(large.GetNextMCSBytes(1000)->size, 256);
}

TEST(ArrayFlashImageTest, FileNameEndingChoosesTheFormat) {
  ZqTestTempFolder folder;
  ZqTestTempFolder::WriteFile(folder / "plain", kEnd);
  const std::string path = (folder / "a.MCS").string();
  ZQ_REQUIRE_PROVIDED(WriteProtected(folder / "plain", path), kNotEnciphered);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { ArrayFlashImage image(path, "a.MCS"); }),
            "ArrayFlashImage::ArrayFlashImage image file has wrong file format " + path);
  EXPECT_EQ(ArrayFlashImage(path, "a.mcs").GetRecordFormat(), ArrayFlashImage::IntelHex);
  EXPECT_EQ(ArrayFlashImage(path, "a.b.srec").GetRecordFormat(), ArrayFlashImage::Srec);
  EXPECT_THROW(ArrayFlashImage((folder / "missing.mcs").string(), "missing.mcs"), std::exception);
}

// A release file as the array-processing store keeps it: enciphered. Its packs are those of the
// plain image, and the plain file itself does not read as an image file.
TEST(ArrayFlashImageTest, ReadsItsFileThroughTheProtectedResourceCipher) {
  ZQ_REQUIRE_TOOL("srec_cat");
  ZqTestTempFolder folder;
  const std::string release = ZqNetArrayFirmwareResources::ReleasePath("P1", "11.3.0");
  const std::string name = std::filesystem::path(release).filename().string();
  ZQ_REQUIRE_PROVIDED(ZqNetArrayFirmwareResources::WritePlain(folder / "plain"),
                      ZqNetArrayFirmwareResources::kNotWritten);
  const std::filesystem::path plain = folder / "plain" / release;
  ZQ_REQUIRE_PROVIDED(WriteProtected(plain, folder / "stored"), kNotEnciphered);

  ArrayFlashImage expected(Text(ZqTestTempFolder::ReadFile(plain)));
  ArrayFlashImage stored((folder / "stored").string(), name);
  int packs = 0;
  for (;;) {
    const auto want = expected.GetNextMCSBytes(256);
    const auto got = stored.GetNextMCSBytes(256);
    ASSERT_EQ(got->size, want->size) << "pack " << packs;
    ASSERT_EQ(got->sector, want->sector) << "pack " << packs;
    ASSERT_EQ(got->block, want->block) << "pack " << packs;
    ASSERT_EQ(std::memcmp(got->data, want->data, sizeof(got->data)), 0) << "pack " << packs;
    if (want->size == 0) break;
    ++packs;
  }
  // Three runs of 4096, 512 and 300 bytes, in 256-byte blocks.
  EXPECT_EQ(packs, 16 + 2 + 2);
  EXPECT_DOUBLE_EQ(stored.GetReadProgress(), 1.0);

  EXPECT_THROW(
      {
        ArrayFlashImage image(plain.string(), name);
        image.GetNextMCSBytes(256);
      },
      std::exception);
}

TEST(ArrayFlashImageTest, ReadLineReportsTheEnd) {
  ArrayFlashImage image(Text("ab\ncd"));
  char buffer[16];
  EXPECT_TRUE(image.ReadLine(buffer, 1));
  EXPECT_FALSE(image.ReadLine(buffer, 16));
  EXPECT_STREQ(buffer, "ab\n");
  EXPECT_FALSE(image.ReadLine(buffer, 16));
  EXPECT_STREQ(buffer, "cd");
  EXPECT_TRUE(image.ReadLine(buffer, 16));
}

namespace {

struct SrecCatCase {
  const char* name;
  const char* format;  // srec_cat output option
  const char* ending;
  int offset;
  int size;
};

// Random bytes written by srec_cat as an image at `offset`.
std::vector<uint8_t> MakeImage(const ZqTestTempFolder& folder, const SrecCatCase& c, std::string& imagePath) {
  std::mt19937 random(static_cast<unsigned>(c.size + c.offset));
  std::vector<uint8_t> bytes(static_cast<size_t>(c.size));
  for (auto& byte : bytes) byte = static_cast<uint8_t>(random());
  ZqTestTempFolder::WriteFile(folder / "image.bin", std::string(bytes.begin(), bytes.end()));
  imagePath = (folder / (std::string("image") + c.ending)).string();
  const auto result = zqtest::Run("srec_cat " + zqtest::Quoted((folder / "image.bin").string()) + " -binary -offset " +
                                  std::to_string(c.offset) + " -o " + zqtest::Quoted(imagePath) + " " + c.format +
                                  " -output_block_size 16");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  return bytes;
}

}  // namespace

TEST(ArrayFlashImageTest, ReadsImagesWrittenBySrecCat) {
  ZQ_REQUIRE_TOOL("srec_cat");
  const SrecCatCase cases[] = {
      {"intel hex", "-intel", ".mcs", 0, 5000},
      {"intel hex across 64 KiB", "-intel", ".mcs", 0x1FF00, 1024},
      {"s-record", "-motorola -address-length=2", ".srec", 0, 3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZqTestTempFolder folder;
    std::string path;
    const auto expected = MakeImage(folder, c, path);
    const bool srec = std::string(c.ending) == ".srec";
    // Image files are read as the protected resources are stored.
    const std::string plain = path;
    path = (folder / "stored").string();
    ZQ_REQUIRE_PROVIDED(WriteProtected(plain, path), kNotEnciphered);

    // The flash writer's packs, placed at sector and block.
    if (!srec) {
      ArrayFlashImage image(path, std::string("image") + c.ending);
      std::vector<uint8_t> read;
      uint32_t next = static_cast<uint32_t>(c.offset);
      for (auto pack = image.GetNextMCSBytes(256); pack->size > 0; pack = image.GetNextMCSBytes(256)) {
        const uint32_t address = (static_cast<uint32_t>(pack->sector) << 16) | (pack->block << 8);
        ASSERT_EQ(address, next);
        read.insert(read.end(), pack->data, pack->data + pack->size);
        next += static_cast<uint32_t>(pack->size);
      }
      EXPECT_EQ(read, expected);
      EXPECT_DOUBLE_EQ(image.GetReadProgress(), 1.0);
    }

    // The format's own builder; its block field is the low 16 bits of the address.
    ArrayFlashImage image(path, std::string("image") + c.ending);
    std::vector<uint8_t> read;
    for (auto pack = image.GetNextImageBytes(256); pack->size > 0; pack = image.GetNextImageBytes(256)) {
      EXPECT_EQ(pack->block, static_cast<uint16_t>(c.offset + read.size()));
      read.insert(read.end(), pack->data, pack->data + pack->size);
    }
    EXPECT_EQ(read, expected);
  }
}

}  // namespace array_flash_image_test
