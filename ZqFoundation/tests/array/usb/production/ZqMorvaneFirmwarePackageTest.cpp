#include <zqf/array/usb/production/ZqMorvaneFirmwarePackage.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <string>

#include "array/usb/production/ZqFirmwarePackageBuilder.h"
#include "support/ZqErrorText.h"

namespace zq_morvane_firmware_package_test {

namespace {

using Package = ZqMorvaneFirmwarePackage;
using Kind = Package::EntryKind;
using FileKind = Package::FpgaFileKind;
using zqfw::Block;
using zqfw::U32Le;

// A 0x0101 header whose image `index` has the given offset and length (the others empty).
std::string LegacyWithImage(std::size_t size, std::size_t index, uint32_t offset, uint32_t length) {
  std::string header = zqfw::LegacyHeader({});
  header.replace(4 + 12 * index, 8, U32Le(offset) + U32Le(length));
  return header + std::string(size - 52, 'i');
}

TEST(ZqMorvaneFirmwarePackageTest, ChecksTheHeaderEntry) {
  const struct {
    const char* name;
    std::string bytes;
    std::string thrown;
  } cases[] = {
      {"empty", "", "runtime_error: Not enough data to locate firmware upgrade header version."},
      {"one byte", "\x01", "runtime_error: Not enough data to locate firmware upgrade header version."},
      {"version only", zqfw::U16Le(0x0201), "(nothing thrown)"},
      {"current", zqfw::CurrentHeader(), "(nothing thrown)"},
      {"version 0x0102", zqfw::U16Le(0x0102) + std::string(50, '\0'),
       "runtime_error: Unrecognized firmware upgrade version."},
      {"legacy, 51 bytes", zqfw::U16Le(0x0101) + std::string(49, '\0'),
       "runtime_error: Not enough data to get firmware upgrade header."},
      {"legacy, empty images", zqfw::LegacyHeader({}), "(nothing thrown)"},
      {"controller ends at the end", LegacyWithImage(100, 0, 52, 48), "(nothing thrown)"},
      {"controller one byte beyond", LegacyWithImage(100, 0, 52, 49), "runtime_error: FX3 image data out of bounds."},
      {"fpga beyond", LegacyWithImage(100, 1, 100, 1), "runtime_error: FPGA image data out of bounds."},
      {"register map beyond", LegacyWithImage(100, 2, 0xFFFFFFFF, 2),
       "runtime_error: Register map data out of bounds."},
      {"task config beyond", LegacyWithImage(100, 3, 1, 0xFFFFFFFF), "runtime_error: Task config data out of bounds."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { Package::ReadHeader(Block(c.bytes)); }), c.thrown) << c.name;
  }
}

TEST(ZqMorvaneFirmwarePackageTest, ReadsTheImagesOfALegacyHeader) {
  const std::string data = zqfw::LegacyHeader({"controller", "fpga", "", "task"});
  const auto header = Package::ReadHeader(Block(data));
  EXPECT_EQ(header.version, Package::kLegacyHeaderVersion);
  EXPECT_EQ(header.Image(Package::HeaderImage::FpgaImage).offset, 62u);
  EXPECT_EQ(header.Image(Package::HeaderImage::FpgaImage).length, 4u);
  EXPECT_EQ(zqfw::Text(*header.ImageData(Package::HeaderImage::ControllerImage)), "controller");
  EXPECT_EQ(zqfw::Text(*header.ImageData(Package::HeaderImage::FpgaImage)), "fpga");
  EXPECT_EQ(header.ImageData(Package::HeaderImage::RegisterMap)->Size(), 0u);
  EXPECT_EQ(zqfw::Text(*header.ImageData(Package::HeaderImage::TaskConfig)), "task");
}

TEST(ZqMorvaneFirmwarePackageTest, MakesTheCurrentHeader) {
  const auto header = Package::MakeHeader();
  EXPECT_EQ(zqfw::Text(*header), zqfw::CurrentHeader());
  EXPECT_EQ(Package::ReadHeader(header).version, 0x0201);
  // The same in every package, so its digest is too.
  EXPECT_EQ(Package::Digest(*header), zqfw::Sha256(zqfw::CurrentHeader()));
}

TEST(ZqMorvaneFirmwarePackageTest, ReadsTheDescription) {
  const auto description = Package::ReadDescription(Block(R"({
    "version": "15.5.977-beta",
    "timestamp": "ZqTimestamp:2024-01-01T12:00:00.000000000Z",
    "hash": "AB01"
  })"));
  EXPECT_EQ(description.version, ZqVersion(15, 5, 977, ""));
  EXPECT_EQ(description.version.ToString(ZqVersion::Full), "15.5.977-beta");
  EXPECT_EQ(description.timestamp.GetFormattedString(3, false, false), "2024/01/01 12:00:00.000");
  EXPECT_EQ(description.hash, "AB01");
}

TEST(ZqMorvaneFirmwarePackageTest, RefusesIncompleteDescriptions) {
  const struct {
    std::string json;
    std::string thrown;
  } cases[] = {
      {R"({"timestamp": "ZqTimestamp:2024-01-01T12:00:00Z", "hash": ""})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: version"},
      {R"({"version": "1.0.0", "hash": ""})", "invalid_argument: ZqKeyValueList::Get() Invalid key: timestamp"},
      {R"({"version": "1.0.0", "timestamp": "ZqTimestamp:2024-01-01T12:00:00Z"})",
       "invalid_argument: ZqKeyValueList::Get() Invalid key: hash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { Package::ReadDescription(Block(c.json)); }), c.thrown) << c.json;
  }
  // Malformed JSON, a list, a timestamp written as plain text, a version without a number.
  for (const std::string json :
       {R"({"version": )", R"([1, 2])", R"({"version": "1.0.0", "timestamp": "yesterday", "hash": ""})",
        R"({"version": "beta", "timestamp": "ZqTimestamp:2024-01-01T12:00:00Z", "hash": ""})"}) {
    EXPECT_NE(ZqThrownText([&] { Package::ReadDescription(Block(json)); }), "(nothing thrown)") << json;
  }
}

TEST(ZqMorvaneFirmwarePackageTest, ReadsTheHashList) {
  const auto hashes =
      Package::ReadHashList(ZqBufferIoStream::Open(std::string(R"({"data": "00ff", "fpga_line/top.bit": "11"})")));
  ASSERT_EQ(hashes.Size(), 2u);
  EXPECT_EQ(hashes.Get("fpga_line/top.bit").GetString(), "11");
  EXPECT_NE(ZqThrownText([] { Package::ReadHashList(ZqBufferIoStream::Open(std::string("\"data\""))); }),
            "(nothing thrown)");
}

TEST(ZqMorvaneFirmwarePackageTest, ChecksDigestsAsBytes) {
  const std::string digest = zqfw::Sha256("payload");
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ZqThrownText([&] {
              Package::CheckDigest(ZqBufferIoStream::Open(std::string("payload")), upper, "Controller file");
            }),
            "(nothing thrown)");
  const std::string other = zqfw::Sha256("other");
  EXPECT_EQ(ZqThrownText(
                [&] { Package::CheckDigest(ZqBufferIoStream::Open(std::string("payload")), other, "Register map"); }),
            "runtime_error: Register map hash mismatch: Got '" + digest + "' which is not same as '" + other + "'");
  // The expected text is shown as the value it reads as.
  EXPECT_EQ(
      ZqThrownText([&] { Package::CheckDigest(ZqBufferIoStream::Open(std::string("payload")), "AB", "FPGA image"); }),
      "runtime_error: FPGA image hash mismatch: Got '" + digest + "' which is not same as 'ab'");
}

TEST(ZqMorvaneFirmwarePackageTest, ReadsCompanionDigests) {
  const auto package = zqfw::ArchiveBuilder()
                           .Add("morvane_gen1.zip.hash", zqfw::DigestJson("abcd"))
                           .Add("task_config.json.hash", R"({"other": 1})")
                           .Open();
  EXPECT_EQ(Package::GetCompanionName("fpga/morvane_gen1.zip"), "morvane_gen1.zip.hash");
  EXPECT_EQ(Package::ReadCompanionDigest(*package, "fpga/morvane_gen1.zip"), "abcd");
  EXPECT_EQ(ZqThrownText([&] { Package::ReadCompanionDigest(*package, "task_config.json"); }),
            "invalid_argument: ZqKeyValueList::Get() Invalid key: hash");
  EXPECT_EQ(ZqThrownText([&] { Package::ReadCompanionDigest(*package, "part_config.json"); }),
            "runtime_error: cannot find file in zip");
}

TEST(ZqMorvaneFirmwarePackageTest, TellsEntryKindsByName) {
  const struct {
    const char* name;
    Kind kind;
  } cases[] = {
      {"MV-FX3-1.0.IMG", Kind::ControllerImage},
      {"mv-fx3-1.0.img.bak", Kind::Foreign},
      {"Changelog-mv-fx3-config.md", Kind::ControllerChangelog},
      {"changelog-config.MD", Kind::ConfigChangelog},
      {"CHANGELOG.md", Kind::Changelog},
      {"changelog.txt", Kind::Foreign},
      {"task_config.dat", Kind::TaskConfig},
      {"Config-Task.DAT", Kind::TaskConfig},
      {"task_config.json", Kind::Foreign},
      {"fpga_line", Kind::Foreign},
      {"fpga_line/top.bit", Kind::FpgaFolder},
      {"FPGA_LINE/top.bit", Kind::Foreign},
      {"fpga_line/old/top.bit", Kind::Foreign},
      {"references/anything.bin", Kind::Reference},
      {"references/deeper/mv-fx3-1.img", Kind::Reference},
      {"References/x", Kind::Foreign},
      {"data", Kind::Header},
      {"DATA", Kind::Foreign},
      {"description.json", Kind::Description},
      {"hashes.json", Kind::HashList},
      {"readme.txt", Kind::Foreign},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Package::GetEntryKind(c.name), c.kind) << c.name;
  }
}

TEST(ZqMorvaneFirmwarePackageTest, TellsFpgaFolderFileKindsByName) {
  const struct {
    const char* name;
    FileKind kind;
  } cases[] = {
      {"top.bit", FileKind::FpgaImage},
      {"TOP.BIT", FileKind::FpgaImage},
      {"register_map.dat", FileKind::RegisterMap},
      {"MapOfRegisters.DAT", FileKind::RegisterMap},
      {"changelog.md", FileKind::FpgaChangelog},
      {"changelog_register_map.md", FileKind::FpgaChangelog},
      {"register_map.json", FileKind::Foreign},
      {"top.bin", FileKind::Foreign},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Package::GetFpgaFolderFileKind(c.name), c.kind) << c.name;
  }
}

TEST(ZqMorvaneFirmwarePackageTest, FpgaFolderNamesMatchWithCase) {
  EXPECT_EQ(Package::GetProductFolderNames().at(13), "fpga_qrd910ipa");
  EXPECT_TRUE(Package::IsFpgaFolderName("fpga_mictest"));
  EXPECT_FALSE(Package::IsFpgaFolderName("FPGA_MICTEST"));
  EXPECT_FALSE(Package::IsFpgaFolderName("fpga"));
}

}  // namespace

}  // namespace zq_morvane_firmware_package_test
