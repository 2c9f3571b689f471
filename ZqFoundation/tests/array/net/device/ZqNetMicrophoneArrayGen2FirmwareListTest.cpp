/*
 * Checks two things an upgrade of the array rests on: how image files are cut into flash chunks,
 * and which releases are offered for an array. The fixture tests write plain images, put the
 * reader's chunks back together and compare the result with the bytes srec_cat reads from the same
 * file. The release tests write a store and compare ordered version texts, so both the choice and
 * its order count. Both need fixture content to be written first, and the image tests also need
 * the srec_cat tool.
 */
#include <zqf/array/net/device/ZqNetMicrophoneArrayGen2.h>

#include <zqf/array/net/protocol/ArrayFlashImage.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/version/ZqVersion.h>

#include "support/ZqNetArrayFirmwareResources.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zq_net_microphone_array_gen2_firmware_list_test {

namespace {

namespace Resources = ZqNetArrayFirmwareResources;

// Keeps the set's own order, which the list tests rely on: the expected texts run from the lowest
// version to the highest.
std::vector<std::string> Versions(const ZqMicrophoneArrayFirmware::Set& releases) {
  std::vector<std::string> texts;
  for (const ZqMicrophoneArrayFirmware& release : releases) texts.push_back(release.version.ToString(ZqVersion::Full));
  return texts;
}

// The image as our reader cuts it, each chunk placed at its sector (64 KiB) and block (256 bytes).
std::vector<uint8_t> ReadBack(ArrayFlashImage& image, std::vector<std::pair<int, int>>* places = nullptr) {
  std::vector<uint8_t> bytes;
  for (;;) {
    // A chunk of size 0 marks the end of the image.
    const std::shared_ptr<FlashPack> chunk = image.GetNextMCSBytes(256);
    if (chunk->size == 0) break;
    // Sector 0x21, block 0 lands at 0x210000; sector 0, block 1 lands at 0x100.
    const size_t at = (static_cast<size_t>(chunk->sector) << 16) | (static_cast<size_t>(chunk->block) << 8);
    // The buffer only grows, and gaps between chunks stay 0, so chunks may come in any order.
    if (bytes.size() < at + chunk->size) bytes.resize(at + chunk->size, 0);
    std::copy(chunk->data, chunk->data + chunk->size, bytes.begin() + static_cast<long>(at));
    if (places != nullptr) places->emplace_back(chunk->sector, chunk->block);
  }
  return bytes;
}

class Gen2FirmwareReleases : public testing::Test {
 protected:
  ZqScopedXdgFolders folders;
};

}  // namespace

TEST(Gen2FirmwareFixtures, ReadBackAsSrecCatReadsThem) {
  ZQ_REQUIRE_TOOL("srec_cat");
  ZqTestTempFolder folder;
  ZQ_REQUIRE_PROVIDED(Resources::WritePlain(folder.Path()), Resources::kNotWritten);
  struct Case {
    const char* type;
    const char* version;
    size_t chunks;
  };
  const Case cases[] = {
      {"P1", "10.9.4", 3},  {"P1", "11.1.82", 12 + 4}, {"P1", "11.3.0", 16 + 2 + 2},
      {"Sx", "11.1.80", 8}, {"Sx", "11.2.5", 12 + 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.version);
    const std::filesystem::path file = folder / Resources::ReleasePath(c.type, c.version);
    const std::optional<std::vector<uint8_t>> expected = Resources::SrecCatBinary(file);
    ASSERT_TRUE(expected) << "srec_cat could not read " << file;
    // Plain files, read from a stream (a path names an enciphered file).
    ArrayFlashImage image(ZqFileIoStream::Open(file, ZqStream::Mode::Read), file.filename().string());
    std::vector<std::pair<int, int>> places;
    const std::vector<uint8_t> read = ReadBack(image, &places);
    EXPECT_EQ(read, *expected);
    // Equal bytes alone would not show chunks that were cut too small, so their number is checked
    // as well.
    EXPECT_EQ(places.size(), c.chunks);
    EXPECT_DOUBLE_EQ(image.GetReadProgress(), 1.0);
    const std::string header = std::string("ZQ TEST IMAGE ") + c.type + " " + c.version + " NOT FIRMWARE";
    EXPECT_EQ(std::string(read.begin(), read.begin() + static_cast<long>(header.size())), header);
  }
}

TEST(Gen2FirmwareFixtures, ImagesThatAreNoReleaseReadBackToo) {
  ZQ_REQUIRE_TOOL("srec_cat");
  ZqTestTempFolder folder;
  const std::filesystem::path file = folder / "beyond.hex";
  // 300 bytes at 0 make chunks of 256 and 44 bytes, and the 256 bytes at 0x210000 make the third,
  // in sector 0x21.
  ZQ_REQUIRE_PROVIDED(Resources::WriteImage(file, "0x0+300,0x210000+256"), Resources::kNotWritten);
  const std::optional<std::vector<uint8_t>> expected = Resources::SrecCatBinary(file);
  ASSERT_TRUE(expected);
  ArrayFlashImage image(ZqFileIoStream::Open(file, ZqStream::Mode::Read), "beyond.mcs");
  std::vector<std::pair<int, int>> places;
  EXPECT_EQ(ReadBack(image, &places), *expected);
  ASSERT_EQ(places.size(), 3u);
  EXPECT_EQ(places.back(), std::make_pair(0x21, 0));
}

TEST_F(Gen2FirmwareReleases, ListTheReleasesOfTheArrayTypeOrOfItsFallbackType) {
  ZQ_REQUIRE_PROVIDED(Resources::WriteStore(), Resources::kNotWritten);
  const std::vector<std::string> p1 = {"10.9.4 - P1", "11.1.82 - P1", "11.3.0 - P1"};
  const std::vector<std::string> sx = {"11.1.80 - Sx", "11.2.5 - Sx"};
  const std::vector<std::string> newest = {"11.2.5 - Sx", "11.3.0 - P1"};
  struct Case {
    const char* type;
    const char* fallback;
    ZqVersion firmware;
    bool allNewest;
    std::vector<std::string> expected;
  };
  // The fallback type takes over when the type is "NN" or the firmware is 10.9, whatever its build
  // number. With P1, S2 and 10.9.0 the lookup uses S2 and so lists Sx. If the type left is "NN" or
  // empty, allNewest decides between the newest release of each type and an empty list. A type
  // that is given but has no releases, such as T1, stays empty even with allNewest.
  const Case cases[] = {
      {"P1", "", ZqVersion(11, 1, 82, ""), true, p1},
      {"P1", "S2", ZqVersion(11, 1, 82, ""), false, p1},
      {"P1", "S2", ZqVersion(10, 10, 0, ""), false, p1},  // 10.10 is no fallback firmware
      {"P1", "S2", ZqVersion(10, 9, 0, ""), false, sx},   // the fallback firmware lists its fallback type
      {"P1", "S2", ZqVersion(10, 9, 4, ""), true, sx},
      {"S1", "", ZqVersion(11, 1, 0, ""), true, sx},  // every "S" type shares "Sx"
      {"S2", "P1", ZqVersion(11, 1, 0, ""), false, sx},
      {"NN", "P1", ZqVersion(11, 1, 0, ""), false, p1},
      {"NN", "", ZqVersion(11, 1, 0, ""), true, newest},
      {"NN", "NN", ZqVersion(11, 1, 0, ""), true, newest},
      {"P1", "", ZqVersion(10, 9, 0, ""), true, newest},
      {"NN", "", ZqVersion(11, 1, 0, ""), false, {}},
      {"P1", "NN", ZqVersion(10, 9, 0, ""), false, {}},
      {"T1", "", ZqVersion(11, 1, 0, ""), true, {}},  // a type without releases
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.fallback + " " + c.firmware.ToString(ZqVersion::Full) +
                 (c.allNewest ? " all newest" : ""));
    EXPECT_EQ(Versions(ZqNetMicrophoneArrayGen2::ListFirmwaresForArray(c.type, c.fallback, c.firmware, c.allNewest)),
              c.expected);
  }
}

TEST_F(Gen2FirmwareReleases, NewestIsTheHighestReleaseOrNone) {
  ZQ_REQUIRE_PROVIDED(Resources::WriteStore(), Resources::kNotWritten);
  const ZqMicrophoneArrayFirmware p1 = ZqNetMicrophoneArrayGen2::GetNewestFirmware("P1", "", ZqVersion(11, 1, 82, ""));
  EXPECT_EQ(p1.version.ToString(ZqVersion::Full), "11.3.0 - P1");
  EXPECT_EQ(p1.GetFileName(), "firmware-P1-11-3-0.mcs");
  EXPECT_NE(p1.GetFilePath().find(Resources::ReleasePath("P1", "11.3.0")), std::string::npos) << p1.GetFilePath();
  // Firmware 10.9 switches to the fallback S1, whose releases are those of Sx. The version
  // compares equal although its full text ends in "- Sx", so the comparison leaves that part out.
  EXPECT_EQ(ZqNetMicrophoneArrayGen2::GetNewestFirmware("P1", "S1", ZqVersion(10, 9, 0, "")).version,
            ZqVersion(11, 2, 5, ""));

  // An array that knows no type gets no newest release, not the newest of another type.
  const ZqMicrophoneArrayFirmware none = ZqNetMicrophoneArrayGen2::GetNewestFirmware("NN", "", ZqVersion(11, 1, 0, ""));
  // The version of no release prints as -1.-1.-1, and its file name and path are empty.
  EXPECT_EQ(none.version.ToString(ZqVersion::Full), "-1.-1.-1");
  EXPECT_TRUE(none.GetFileName().empty());
  EXPECT_TRUE(none.GetFilePath().empty());
}

}  // namespace zq_net_microphone_array_gen2_firmware_list_test
