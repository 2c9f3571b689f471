#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/error/ZqException.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/version/ZqVersion.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace zq_morvane_package_generation_test {

// Firmware packages built from a folder of release files: the fixture release of
// tests/data/usb/firmware-release (the files of our package fixture 15.5.977 with one FPGA
// folder, written by scripts/make-usb-firmware-packages.py) and folders the tests change.

namespace {

namespace fs = std::filesystem;
using Device = ZqMorvaneProductionDevice;

const fs::path kRelease = fs::path(ZQ_TEST_DATA_DIR) / "usb" / "firmware-release";

void WritePackageFile(const fs::path& path, const std::shared_ptr<ZqDataBlock>& block) {
  std::ofstream(path, std::ios::binary).write(static_cast<const char*>(block->Data()), block->Size());
}

// The words of each output line after its label.
std::vector<std::vector<std::string>> LabelledLines(const std::string& output) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> words = ZqWords(line);
    if (!words.empty()) words.erase(words.begin());
    lines.push_back(words);
  }
  return lines;
}

std::vector<uint8_t> BytesOfBlock(const ZqDataBlock& block) {
  const auto* data = static_cast<const uint8_t*>(block.Data());
  return {data, data + block.Size()};
}

class PackageGeneration : public testing::Test {
 protected:
  // A copy of the fixture release to change.
  fs::path CopyOfRelease() {
    const fs::path copy = temp.Path() / "release";
    fs::copy(kRelease, copy, fs::copy_options::recursive);
    return copy;
  }
  static void Touch(const fs::path& path) { std::ofstream(path) << "x\n"; }

  ZqTestTempFolder temp;
};

// unzip tests the archive, Python's hashlib recomputes every digest, json.tool reads the
// description, and the header is the fixed 52 bytes.
TEST_F(PackageGeneration, BuildsAPackageThatIndependentToolsAccept) {
  ZQ_REQUIRE_TOOL("unzip");
  const auto package = Device::GenerateFirmwareZipPackage(kRelease.string(), ZqVersion(15, 5, 977, ""));
  const fs::path file = temp.Path() / "fw.zip";
  WritePackageFile(file, package);

  const auto tested = zqtest::Run("unzip -t " + zqtest::Quoted(file.string()));
  EXPECT_EQ(tested.exitCode, 0) << tested.output;
  const auto checked =
      zqtest::Run("/usr/bin/python3 " +
                  zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/ZqFoundation/tests/array/usb/production/"
                                                              "check_firmware_package.py") +
                  " " + zqtest::Quoted(file.string()));
  ASSERT_EQ(checked.exitCode, 0) << checked.output;
  const auto lines = LabelledLines(checked.output);
  ASSERT_EQ(lines.size(), 3u) << checked.output;
  // Listing order is the file system's: compare the entries as sets, the generated ones last.
  const std::vector<std::string>& entries = lines[0];
  ASSERT_EQ(entries.size(), 12u) << checked.output;
  EXPECT_EQ(std::vector<std::string>(entries.end() - 3, entries.end()),
            (std::vector<std::string>{"data", "description.json", "hashes.json"}));
  EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end() - 3),
            (std::set<std::string>{"mv-fx3-15.5.977.img", "task_config.dat", "fpga_gen1/top.bit",
                                   "fpga_gen1/register_map.dat", "fpga_gen1/changelog.md", "changelog.md",
                                   "changelog-mv-fx3.md", "changelog-config.md", "references/readme.txt"}));
  const std::vector<std::string>& hashed = lines[1];
  ASSERT_EQ(hashed.size(), 10u) << "no digest for the reference file and the hash list";
  EXPECT_EQ(std::vector<std::string>(hashed.end() - 2, hashed.end()),
            (std::vector<std::string>{"data", "description.json"}));
  EXPECT_EQ(lines[2], std::vector<std::string>{"15.5.977"});

  const auto archive = ZqIoUtils::OpenZipArchive(package);
  std::vector<uint8_t> header(52, 0);
  header[0] = 0x01;
  header[1] = 0x02;
  EXPECT_EQ(BytesOfBlock(*archive->ExtractFile("data")), header);
  const fs::path description = temp.Path() / "description.json";
  WritePackageFile(description, archive->ExtractFile("description.json"));
  const auto json = zqtest::Run("/usr/bin/python3 -m json.tool " + zqtest::Quoted(description.string()));
  EXPECT_EQ(json.exitCode, 0) << json.output;
  EXPECT_NE(json.output.find("\"timestamp\": \"ZqTimestamp:"), std::string::npos) << json.output;
}

TEST_F(PackageGeneration, RefusesForeignEntriesByNameAndPackagesMissingARequiredKind) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::string error;
    bool zqException = true;
  };
  const std::vector<Case> cases = {
      {"a foreign top-level file", [](const fs::path& f) { Touch(f / "notes.txt"); },
       "\"notes.txt\" does not belong in a firmware package."},
      {"a foreign file in an FPGA folder", [](const fs::path& f) { Touch(f / "fpga_gen1" / "notes.txt"); },
       "\"notes.txt\" does not belong in a firmware package."},
      {"a file named like an FPGA folder", [](const fs::path& f) { Touch(f / "fpga_line"); },
       "\"fpga_line\" does not belong in a firmware package."},
      {"an FPGA folder name in another case", [](const fs::path& f) { fs::rename(f / "fpga_gen1", f / "FPGA_GEN1"); },
       "\"FPGA_GEN1\" does not belong in a firmware package."},
      {"an FPGA folder without register map", [](const fs::path& f) { fs::remove(f / "fpga_gen1/register_map.dat"); },
       "FPGA firmware: <release>/fpga_gen1 seems to be missing a register map."},
      {"no controller image", [](const fs::path& f) { fs::remove(f / "mv-fx3-15.5.977.img"); },
       "Firmware package seems to be missing a USB controller image."},
      {"no FPGA folder", [](const fs::path& f) { fs::remove_all(f / "fpga_gen1"); },
       "Firmware package seems to be missing an FPGA folder."},
      {"no task configuration", [](const fs::path& f) { fs::remove(f / "task_config.dat"); },
       "Firmware package seems to be missing a task config."},
      {"no controller changelog", [](const fs::path& f) { fs::remove(f / "changelog-mv-fx3.md"); },
       "Firmware package seems to be missing a USB controller changelog."},
      {"no configuration changelog", [](const fs::path& f) { fs::remove(f / "changelog-config.md"); },
       "Firmware package seems to be missing a config changelog.", false},
      {"no change log", [](const fs::path& f) { fs::remove(f / "changelog.md"); },
       "Firmware package seems to be missing a change log."},
      {"only hidden entries",
       [](const fs::path& f) {
         fs::remove_all(f);
         fs::create_directories(f);
         Touch(f / ".DS_Store");
       },
       "Firmware package seems to be missing a USB controller image."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = CopyOfRelease();
    c.change(folder);
    std::shared_ptr<ZqDataBlock> package;
    bool zqException = false;
    std::string error;
    try {
      package = Device::GenerateFirmwareZipPackage(folder.string(), ZqVersion(15, 5, 977, ""));
    } catch (const ZqException& e) {
      zqException = true;
      error = e.what();
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::string expected = c.error;
    const auto at = expected.find("<release>");
    if (at != std::string::npos) expected.replace(at, 9, folder.string());
    EXPECT_EQ(error, expected);
    EXPECT_EQ(zqException, c.zqException);
    EXPECT_FALSE(package) << "no block";
    fs::remove_all(folder);
  }
}

TEST_F(PackageGeneration, SkipsHiddenFilesAndStoresTheReferenceFolderInLowerCase) {
  const fs::path folder = CopyOfRelease();
  Touch(folder / ".hidden");
  Touch(folder / "fpga_gen1" / ".hidden");
  fs::rename(folder / "references", folder / "References");
  const auto archive =
      ZqIoUtils::OpenZipArchive(Device::GenerateFirmwareZipPackage(folder.string() + "/", ZqVersion(1, 2, 3, "")));
  const std::vector<std::string> names = archive->GetFileNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "references/readme.txt"), 1);
  for (const std::string& name : names) EXPECT_EQ(name.find(".hidden"), std::string::npos) << name;
}

}  // namespace

}  // namespace zq_morvane_package_generation_test
