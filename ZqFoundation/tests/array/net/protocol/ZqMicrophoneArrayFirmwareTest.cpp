/*
 * Tests how firmware files are recognised by name and listed from the folders of a file store. The
 * constructor takes a version out of a file name, or throws when the name does not fit. The
 * listing functions gather such files into sets ordered by version and skip the ones that do not
 * parse, and the functions for supported versions reduce these to version lists per array type.
 * The listing tests create tiny files in a temporary folder, since just names and folders matter.
 */
#include <zqf/array/description/ZqArrayStoredFiles.h>
#include <zqf/array/description/ZqMicrophoneArrayFirmware.h>

#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zq_microphone_array_firmware_test {

namespace {

std::vector<std::string> Texts(const std::vector<ZqVersion>& versions) {
  std::vector<std::string> texts;
  for (const auto& version : versions) texts.push_back(version.ToString(ZqVersion::NumbersOnly));
  return texts;
}

std::vector<std::string> Names(const ZqMicrophoneArrayFirmware::Set& set) {
  std::vector<std::string> names;
  for (const auto& firmware : set) names.push_back(firmware.GetFileName());
  return names;
}

class ZqMicrophoneArrayFirmwareListingTest : public ::testing::Test {
 protected:
  void Add(const std::string& relativePath) {
    const auto path = mFolder / relativePath;
    std::filesystem::create_directories(path.parent_path());
    ZqTestTempFolder::WriteFile(path, "x");
  }
  void AddFolder(const std::string& relativePath) { std::filesystem::create_directories(mFolder / relativePath); }

  // Members are built in the order they are declared, so the folder has to stand before mFiles,
  // which takes its path.
  ZqTestTempFolder mFolder;
  ZqPlainArrayStoredFiles mFiles{mFolder.Path()};
};

}  // namespace

TEST(ZqMicrophoneArrayFirmwareTest, ParsesUsbNames) {
  struct Case {
    const char* name;
    const char* version;  // or the error
  };
  // A missing third number becomes 0, dashes work like dots, and text after .zip is ignored. The
  // ending is case-sensitive. firmware.zip has the right ending but no version in it.
  const Case cases[] = {
      {"fw_1.2.3.zip", "1.2.3 - usb_gen_1"},
      {"fw_12.34.zip", "12.34.0 - usb_gen_1"},
      {"fw_1-2-3.zip", "1.2.3 - usb_gen_1"},
      {"fw_1.2.3.ZIP", "Firmware name: fw_1.2.3.ZIP, does not end with .zip, which is required"},
      {"firmware.zip", "Firmware name: firmware.zip, was not parsed correctly"},
      {"fw_1.2.3.zip?download=1", "1.2.3 - usb_gen_1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string result;
    try {
      result = ZqMicrophoneArrayFirmware("/stored/abc", c.name).version.ToString(ZqVersion::Full);
    } catch (const std::runtime_error& e) {
      result = e.what();
    }
    EXPECT_EQ(result, c.version);
  }
  // std::out_of_range is not a std::runtime_error, so the catch above would miss it; a number too
  // large for the version therefore has its own check.
  EXPECT_THROW(ZqMicrophoneArrayFirmware("/p", "fw_1.2.99999999999.zip"), std::out_of_range);
  const ZqMicrophoneArrayFirmware firmware("/stored/abc", "fw_1.2.3.zip");
  EXPECT_EQ(firmware.GetFilePath(), "/stored/abc");
  EXPECT_EQ(firmware.GetFileName(), "fw_1.2.3.zip");
}

TEST(ZqMicrophoneArrayFirmwareTest, ParsesNetworkNames) {
  // Text between the numbers and the ending, such as -release, is allowed and does not show in the
  // version.
  EXPECT_EQ(ZqMicrophoneArrayFirmware("/p", "firmware-C4-3-1-7-release.mcs", "C4").version.ToString(ZqVersion::Full),
            "3.1.7 - C4");
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqMicrophoneArrayFirmware("/p", "firmware-C4-3-1-7.bin", "C4"); }),
            "Firmware name: firmware-C4-3-1-7.bin, does not end with .mcs, which is required");
  // The name is well formed, but for type C5; the type asked for has to match.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { ZqMicrophoneArrayFirmware("/p", "firmware-C5-3-1-7.mcs", "C4"); }),
            "Firmware name: firmware-C5-3-1-7.mcs, was not parsed correctly");
  // The type is matched literally.
  EXPECT_THROW(ZqMicrophoneArrayFirmware("/p", "firmware-CX-3-1-7.mcs", "C."), std::runtime_error);
}

TEST(ZqMicrophoneArrayFirmwareTest, KnowsTheFirstNetworkGeneration) {
  const auto table = ZqMicrophoneArrayFirmware::ListNetworkGen1SupportedVersions();
  EXPECT_EQ(table.size(), 5u);
  EXPECT_EQ(Texts(table.at("C2")), (std::vector<std::string>{"7.200.0", "7.206.0", "8.3.0"}));
  EXPECT_EQ(Texts(table.at("B0")), (std::vector<std::string>{"1.100.0"}));
}

// Versions compare by number, so 1.10.0 is above 1.3.5. The set runs from the oldest to the
// newest, while the list of supported versions runs the other way. fw_1.3.5_rc.zip has the same
// version as fw_1.3.5.zip, and one entry remains for both.
TEST_F(ZqMicrophoneArrayFirmwareListingTest, ListsUsbFirmwareNewestFirstAndUniqueByVersion) {
  for (const char* name : {"fw_1.2.0.zip", "fw_1.10.0.zip", "fw_1.3.5.zip", "fw_1.3.5_rc.zip"}) {
    Add(std::string("drivers/usb/firmware/") + name);
  }
  const auto firmwares = ZqMicrophoneArrayFirmware::ListUsbGen1Firmwares(mFiles);
  EXPECT_EQ(Names(firmwares), (std::vector<std::string>{"fw_1.2.0.zip", "fw_1.3.5.zip", "fw_1.10.0.zip"}));
  EXPECT_EQ(firmwares.begin()->GetFilePath(), (mFolder / "drivers/usb/firmware/fw_1.2.0.zip").string());
  const auto supported = ZqMicrophoneArrayFirmware::ListUsbGen1SupportedVersions(mFiles);
  EXPECT_EQ(Texts(supported.at("usb-gen1")), (std::vector<std::string>{"1.10.0", "1.3.5", "1.2.0"}));
}

// A stray file must not spoil the whole listing: its error is logged and the other files are still
// returned. notes.txt has neither a version nor the right ending and is reported as not parsed.
TEST_F(ZqMicrophoneArrayFirmwareListingTest, SkipsUnexpectedFilesWithAWarning) {
  Add("drivers/net/Array/C4/firmware/firmware-C4-3-1-0.mcs");
  Add("drivers/net/Array/C4/firmware/notes.txt");
  Add("drivers/usb/firmware/readme.md");
  Add("drivers/usb/firmware/fw_2.0.zip");
  ZqLogCapture log;
  EXPECT_EQ(Names(ZqMicrophoneArrayFirmware::ListNetworkGen2FirmwareReleases(mFiles, "C4")),
            (std::vector<std::string>{"firmware-C4-3-1-0.mcs"}));
  EXPECT_EQ(Names(ZqMicrophoneArrayFirmware::ListUsbGen1Firmwares(mFiles)), (std::vector<std::string>{"fw_2.0.zip"}));
  EXPECT_EQ(log.Count("ZqMicrophoneArrayFirmware: skipping notes.txt: Firmware name: notes.txt, was not parsed "
                      "correctly"),
            1u);
  EXPECT_EQ(log.Count("skipping readme.md"), 1u);
}

TEST_F(ZqMicrophoneArrayFirmwareListingTest, ListsNetworkFirmwarePerTypeFolder) {
  Add("drivers/net/Array/C4/firmware/firmware-C4-3-1-0.mcs");
  Add("drivers/net/Array/C4/firmware/firmware-C4-2-9-9.mcs");
  Add("drivers/net/Array/D2/firmware/firmware-D2-3-1-0.mcs");
  Add("drivers/net/Array/Sx/firmware/firmware-Sx-1-0-4.mcs");
  AddFolder("drivers/net/Array/S4");
  AddFolder("drivers/net/Array/registermapping");

  // The folder S4 holds no firmware, so the files of Sx are returned for it, and their version
  // keeps the type Sx.
  const auto sx = ZqMicrophoneArrayFirmware::ListNetworkGen2FirmwareReleases(mFiles, "S4");
  ASSERT_EQ(sx.size(), 1u);
  EXPECT_EQ(sx.begin()->version.ToString(ZqVersion::Full), "1.0.4 - Sx");

  // These lists run from the oldest to the newest, unlike the USB one. The keys come from the
  // folder names, so registermapping is present with an empty list.
  const auto supported = ZqMicrophoneArrayFirmware::ListNetworkGen2SupportedVersions(mFiles);
  EXPECT_EQ(Texts(supported.at("C4")), (std::vector<std::string>{"2.9.9", "3.1.0"}));
  EXPECT_EQ(Texts(supported.at("S4")), (std::vector<std::string>{"1.0.4"}));
  EXPECT_TRUE(supported.at("registermapping").empty());

  // C4 and D2 both have 3.1.0: the first folder's stays.
  const auto newest = ZqMicrophoneArrayFirmware::ListNetworkGen2AllNewestFirmwareReleases(mFiles);
  // The newest of C4 is 3.1.0, not 2.9.9. S4 adds nothing new, since its 1.0.4 is the one of Sx,
  // and the result is again ordered by version.
  EXPECT_EQ(Names(newest), (std::vector<std::string>{"firmware-Sx-1-0-4.mcs", "firmware-C4-3-1-0.mcs"}));
}

// Missing folders count as empty and do not throw. The USB result still has its fixed key
// usb-gen1, whereas the network result has no keys because there are no type folders.
TEST(ZqMicrophoneArrayFirmwareTest, EmptyStoreListsNothing) {
  ZqTestTempFolder folder;
  ZqPlainArrayStoredFiles files(folder.Path());
  EXPECT_TRUE(ZqMicrophoneArrayFirmware::ListUsbGen1Firmwares(files).empty());
  EXPECT_TRUE(ZqMicrophoneArrayFirmware::ListNetworkGen2SupportedVersions(files).empty());
  EXPECT_TRUE(ZqMicrophoneArrayFirmware::ListUsbGen1SupportedVersions(files).at("usb-gen1").empty());
}

}  // namespace zq_microphone_array_firmware_test
