#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>

#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/production/ZqFirmwarePackageBuilder.h"
#include "support/ZqLogCapture.h"

namespace zq_morvane_firmware_archive_test {

namespace {

using Device = ZqMorvaneProductionDevice;
using zqfw::ArchiveBuilder;
using zqfw::BitFile;

constexpr const char* kUnknownProduct = "Device product ID is missing from known FPGA folder list.";

std::shared_ptr<ZqIoUtils::ArchiveReader> ArchiveOf(const std::vector<std::string>& names) {
  ArchiveBuilder builder;
  for (const auto& name : names) builder.Add(name, "x");
  return builder.Open();
}

std::shared_ptr<ZqInputStream> StreamOf(const std::string& bytes) {
  return ZqBufferIoStream::Open(zqfw::Block(bytes), ZqStream::Read);
}

TEST(ZqMorvaneFirmwareArchiveTest, HasDedicatedFolderFromVersion14) {
  const struct {
    ZqVersion version;
    bool dedicated;
  } cases[] = {
      {ZqVersion(14, 0, 0, ""), true},    {ZqVersion(14, 0, 0, " - usb_gen_1"), true},
      {ZqVersion(13, 99, 99, ""), false}, {ZqVersion(15, 5, 977, ""), true},
      {ZqVersion(1, 3, 0, ""), false},    {ZqVersion("14.0.0-rc1"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Device::FirmwareArchiveHasDedicatedFpgaImageFolders(c.version), c.dedicated)
        << c.version.ToString(ZqVersion::Full);
  }
}

TEST(ZqMorvaneFirmwareArchiveTest, FindsTheBitstreamOnlyDirectlyInTheProductFolder) {
  const struct {
    uint16_t productId;
    std::vector<std::string> names;
    std::string expected;
  } cases[] = {
      {7,
       {"fpga_line/old/top.bit", "fpga_line/top.BIT", "FPGA_LINE/top.bit", "fpga_line/top.bit"},
       "fpga_line/top.bit"},
      {7, {"fpga_line/old/top.bit", "fpga_line/top.BIT", "FPGA_LINE/top.bit", "fpga_line.bit"}, ""},
      {8, {"fpga_gen1/a.bit", "fpga_line/first.bit", "fpga_line/second.bit"}, "fpga_line/first.bit"},
      {0, {"fpga_gen1/top.bit.bak", "fpga_gen1/top.bit"}, "fpga_gen1/top.bit"},
      {1, {"fpga_gen1/top.bit"}, "fpga_gen1/top.bit"},
      {6, {"fpga_qrd910ip/top.bit", "fpga_qrd910/top.bit"}, "fpga_qrd910/top.bit"},
      {15, {"fpga_qrv520a/image.bit"}, "fpga_qrv520a/image.bit"},
      {14, {"fpga_line/top.bit"}, ""},
  };
  for (const auto& c : cases) {
    const auto archive = ArchiveOf(c.names);
    EXPECT_EQ(Device::GetFpgaFilePathFromFirmwareArchive(archive, c.productId), c.expected) << c.names.front();
    EXPECT_EQ(Device::FirmwareArchiveHasSupportedFpgaImage(archive, c.productId), !c.expected.empty());
  }
}

TEST(ZqMorvaneFirmwareArchiveTest, FindsTheRegisterMapByPrefixWithoutRegardToCase) {
  const struct {
    uint16_t productId;
    std::vector<std::string> names;
    std::string expected;
  } cases[] = {
      {8, {"fpga_line_registermap.dat", "Fpga_Line/Register_Map.DAT"}, "Fpga_Line/Register_Map.DAT"},
      {8, {"fpga_line_registermap.dat"}, ""},
      {7, {"fpga_line/register.dat", "fpga_line/map.dat", "fpga_line/register_map.json"}, ""},
      // The folder test is a prefix test: the folder of product 5 also passes for product 6.
      {6, {"fpga_qrd910ip/register_map.dat", "fpga_qrd910/register_map.dat"}, "fpga_qrd910ip/register_map.dat"},
      {9, {"fpga_line/sub/registermap.dat"}, "fpga_line/sub/registermap.dat"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Device::GetRegisterMapFilePathFromFirmwareArchive(ArchiveOf(c.names), c.productId), c.expected)
        << c.names.front();
  }
}

TEST(ZqMorvaneFirmwareArchiveTest, ProductsWithoutFolderAreRefused) {
  const auto archive = ArchiveOf({"fpga_gen1/top.bit"});
  for (const uint16_t productId : {2, 3, 4, 16, 0xFFFF}) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { Device::GetFpgaFilePathFromFirmwareArchive(archive, productId); }).text,
              kUnknownProduct);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { Device::GetRegisterMapFilePathFromFirmwareArchive(archive, productId); }).text,
              kUnknownProduct);
    EXPECT_EQ(ZqMorvaneThrownBy([&] { Device::FirmwareArchiveHasSupportedFpgaImage(archive, productId); }).text,
              kUnknownProduct);
  }
}

TEST(ZqMorvaneFirmwareArchiveTest, OlderArchivesNameTheirPartsByInnerArchiveOrVersion) {
  const std::set<std::string> all = {"XC6SLX45-2CSG324I", "XC6SLX100-2CSG484I", "XC6SLX100-3CSG484I"};
  const std::vector<std::string> both = {"A/MORVANE_GEN1_v2.ZIP", "b/morvane_gen2.zip", "data"};
  const struct {
    std::vector<std::string> names;
    ZqVersion version;
    std::string part;
    std::set<std::string> parts;
    std::string file;
  } cases[] = {
      {both, ZqVersion(1, 2, 0, ""), "XC6SLX100-3CSG484I", all, "b/morvane_gen2.zip"},
      {both, ZqVersion(1, 2, 0, ""), "XC6SLX100-2CSG484I", all, "b/morvane_gen2.zip"},
      {both, ZqVersion(1, 2, 0, ""), "XC6SLX45-2CSG324I", all, "A/MORVANE_GEN1_v2.ZIP"},
      {both, ZqVersion(1, 2, 0, ""), "xc6slx45-2csg324i", all, ""},
      {both, ZqVersion(1, 2, 0, ""), "XC6SLX100-3CSG484C", all, ""},
      {{"morvane_gen1.zip", "other/morvane_gen1_new.zip"},
       ZqVersion(1, 1, 1, ""),
       "XC6SLX45-2CSG324I",
       {"XC6SLX45-2CSG324I"},
       "other/morvane_gen1_new.zip"},
      {{"morvane_gen1.zip.hash", "morvane_gen2.json"},
       ZqVersion(1, 0, 0, "x"),
       "XC6SLX45-2CSG324I",
       {"XC6SLX45-2CSG324I"},
       ""},
      {{}, ZqVersion(1, 1, 0, ""), "XC6SLX45-2CSG324I", {"XC6SLX45-2CSG324I"}, ""},
      {{}, ZqVersion(1, 3, 0, " - usb_gen_1"), "XC6SLX100-3CSG484C", {"XC6SLX100-3CSG484C"}, ""},
      {{}, ZqVersion(1, 2, 0, ""), "XC6SLX100-3CSG484C", {}, ""},
      {{}, ZqVersion(1, 1, 1, ""), "XC6SLX45-2CSG324I", {}, ""},
      {{"morvane_gen2.zip"},
       ZqVersion(1, 1, 0, ""),
       "XC6SLX45-2CSG324I",
       {"XC6SLX100-2CSG484I", "XC6SLX100-3CSG484I"},
       ""},
  };
  for (const auto& c : cases) {
    const auto [parts, file] = Device::GetFPGAVersions(c.names, c.version, c.part);
    EXPECT_EQ(parts, c.parts) << c.version.ToString(ZqVersion::Full) << " " << c.part;
    EXPECT_EQ(file, c.file) << c.version.ToString(ZqVersion::Full) << " " << c.part;
  }
}

TEST(ZqMorvaneFirmwareArchiveTest, ReadsTheBitstreamOfABitFile) {
  BitFile file;
  file.design = std::string(200, 'd');  // length field 00 C8
  file.bitstream = zqfw::Bitstream(40, false, 300);
  const auto image = Device::GetFpgaBinaryImage(StreamOf(file.Bytes()), "fpga_line/top.bit");
  ASSERT_TRUE(image.data);
  EXPECT_EQ(zqfw::Text(*image.data), file.bitstream);
}

TEST(ZqMorvaneFirmwareArchiveTest, IgnoresTheLengthOfRecordE) {
  BitFile file;
  std::string bytes = file.Bytes();
  const std::size_t lengthAt = bytes.size() - file.bitstream.size() - 4;
  bytes.replace(lengthAt, 4, zqfw::U32Be(5));
  EXPECT_EQ(zqfw::Text(*Device::GetFpgaBinaryImage(StreamOf(bytes), "top.bit").data), file.bitstream);
}

TEST(ZqMorvaneFirmwareArchiveTest, RefusesFaultyBitFiles) {
  const std::string good = BitFile().Bytes();
  auto with = [](auto change) {
    BitFile file;
    change(file);
    return file.Bytes();
  };
  // The end of record 'c': 13 header bytes, then records a and b.
  const std::size_t recordC = 13 + 3 + BitFile().design.size() + 3 + 12;
  const struct {
    const char* name;
    std::string bytes;
    ZqMorvaneThrown thrown;
  } cases[] = {
      {"empty", "", {"MvException", "BIT header too small.", -38}},
      {"ten bytes", good.substr(0, 10), {"MvException", "BIT header too small.", -38}},
      {"wrong sync length",
       with([](BitFile& f) { f.syncLength = zqfw::U16Be(8); }),
       {"MvException", "Invalid BIT magic bytes.", -38}},
      {"wrong magic", with([](BitFile& f) { f.magic[8] = 1; }), {"MvException", "Invalid BIT magic bytes.", -38}},
      {"twelve bytes", good.substr(0, 12), {"MvException", "BIT header too small.", -38}},
      {"record size 2",
       with([](BitFile& f) { f.keySize = zqfw::U16Be(2); }),
       {"MvException", "Invalid BIT record size.", -38}},
      {"no record a", good.substr(0, 15), {"MvException", "Not enough data to read a record.", -11}},
      {"record b key x", with([](BitFile& f) { f.keyB = 'x'; }), {"MvException", "Invalid b record.", -38}},
      {"cut inside record c",
       good.substr(0, recordC + 3 + 4),
       {"MvException", "Not enough data to read c record.", -11}},
      {"cut before record c", good.substr(0, recordC + 2), {"MvException", "Not enough data to read c record.", -11}},
      {"no record e",
       good.substr(0, good.size() - BitFile().bitstream.size() - 1),
       {"MvException", "BIT header too small.", -38}},
      {"no sync word",
       with([](BitFile& f) { f.bitstream = std::string(64, '\xFF'); }),
       {"MvException", "Unable to determine BIT-file bitness.", -38}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { Device::GetFpgaBinaryImage(StreamOf(c.bytes), "image.bit"); }), c.thrown)
        << c.name;
  }
}

TEST(ZqMorvaneFirmwareArchiveTest, TakesTheKindOfImageFromTheExactExtension) {
  const std::string bin = zqfw::Bitstream();
  for (const char* name : {"image.BIT", "image.bit.gz", "image", "image.Bin", "bit"}) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { Device::GetFpgaBinaryImage(StreamOf(bin), name); }),
              (ZqMorvaneThrown{"MvException", "Invalid FPGA image extension.", -38}))
        << name;
  }
  EXPECT_EQ(zqfw::Text(*Device::GetFpgaBinaryImage(StreamOf(bin), "dir.bit/image.bin").data), bin);
}

TEST(ZqMorvaneFirmwareArchiveTest, LooksForTheSyncWordInTheFirst2048Bytes) {
  const struct {
    std::size_t size;
    std::size_t syncAt;
    bool found;
  } cases[] = {{4096, 2044, true}, {4096, 2045, false}, {4096, 0, true}, {4, 0, true}, {2050, 2046, false}};
  for (const auto& c : cases) {
    const std::string bin = zqfw::Bitstream(c.syncAt, false, c.size);
    const auto thrown = ZqMorvaneThrownBy([&] { Device::GetFpgaBinaryImage(StreamOf(bin), "image.bin"); });
    EXPECT_EQ(thrown.kind, c.found ? "nothing" : "MvException") << c.size << " " << c.syncAt;
    if (!c.found) {
      EXPECT_EQ(thrown.text, "Unable to determine BIT-file bitness.");
    }
  }
  for (const std::string tiny : {"", "\xAA", "\xAA\x99\x55"}) {
    EXPECT_EQ(ZqMorvaneThrownBy([&] { Device::GetFpgaBinaryImage(StreamOf(tiny), "image.bin"); }).text,
              "Unable to determine BIT-file bitness.");
  }
}

TEST(ZqMorvaneFirmwareArchiveTest, ReversesTheBitsOfAReversedImage) {
  ZqLogCapture log;
  std::string reversed = zqfw::Bitstream(8, true, 16);
  reversed[0] = '\x01';
  reversed[15] = '\x0E';
  const auto image = Device::GetFpgaBinaryImage(StreamOf(reversed), "image.bin");
  std::string expected = zqfw::Bitstream(8, false, 16);
  expected[0] = '\x80';
  expected[15] = '\x70';
  EXPECT_EQ(zqfw::Text(*image.data), expected);
  EXPECT_EQ(log.Count("FPGA data bit swapping necessary."), 1u);

  // A correct sync word before a reversed one: nothing is swapped.
  std::string mixed = zqfw::Bitstream(4, false, 32);
  mixed.replace(12, 4, std::string("\x55\x99\xAA\x66", 4));
  EXPECT_EQ(zqfw::Text(*Device::GetFpgaBinaryImage(StreamOf(mixed), "image.bin").data), mixed);
  EXPECT_EQ(log.Count("FPGA data bit swapping necessary."), 1u);
}

}  // namespace

}  // namespace zq_morvane_firmware_archive_test
