// Our firmware packages as the script writes them: valid zip archives, stored under the right
// names, each in the layout its version implies, and readable through the archive lookups and
// the component selection.
#include <zqf/array/usb/production/ZqMorvaneFirmwarePackage.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "array/usb/driver/ZqMorvaneDeviceTestSupport.h"
#include "array/usb/production/ZqFirmwarePackageBuilder.h"
#include "array/usb/production/ZqFirmwarePackageFixtures.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "zqf/array/usb/production/ZqMorvaneFirmwareComponents.h"

namespace zq_morvane_firmware_package_fixtures_test {

namespace {

using Device = ZqMorvaneProductionDevice;
using Package = ZqMorvaneFirmwarePackage;
namespace Fixtures = ZqFirmwarePackageFixtures;

class ZqMorvaneFirmwarePackageFixturesTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQ_REQUIRE_PROVIDED(Fixtures::WritePlain(folder_.Path()), Fixtures::kNotWritten); }

  std::shared_ptr<ZqIoUtils::ArchiveReader> Open(const std::string& version) const {
    return ZqIoUtils::OpenZipArchive((folder_ / Fixtures::FileName(version)).string());
  }

  ZqTestTempFolder folder_;
};

TEST_F(ZqMorvaneFirmwarePackageFixturesTest, WritesTheVersionsTheCompatibilityRulesNeed) {
  EXPECT_EQ(Fixtures::Versions(),
            (std::vector<std::string>{"1.1.0", "1.1.1", "1.2.0", "1.3.0", "15.5.977", "21.1.1919"}));
}

TEST_F(ZqMorvaneFirmwarePackageFixturesTest, PackagesPassUnzipsTest) {
  ZQ_REQUIRE_TOOL("unzip");
  for (const auto& version : Fixtures::Versions()) {
    const auto result = zqtest::Run("unzip -t " + zqtest::Quoted((folder_ / Fixtures::FileName(version)).string()));
    EXPECT_EQ(result.exitCode, 0) << version << ": " << result.output;
    EXPECT_EQ(result.output.find("warning"), std::string::npos) << version << ": " << result.output;
  }
}

TEST_F(ZqMorvaneFirmwarePackageFixturesTest, ProtectedResourcesAreStoredUnderTheSha1OfTheirPaths) {
  ZQ_REQUIRE_TOOL("sha1sum");
  ZqTestTempFolder store;
  ZQ_REQUIRE_PROVIDED(Fixtures::WriteEnciphered(store.Path()), Fixtures::kNotWritten);
  auto sha1 = [](const std::string& path) {
    return ZqWords(zqtest::Run("printf '%s' " + zqtest::Quoted(path) + " | sha1sum").output).at(0);
  };
  std::set<std::string> expected = {sha1("rootIndex.json")};
  for (const auto& version : Fixtures::Versions()) {
    expected.insert(sha1(std::string(Fixtures::kLogicalFolder) + Fixtures::FileName(version)));
  }
  std::set<std::string> stored;
  for (const auto& entry : std::filesystem::directory_iterator(store.Path())) {
    stored.insert(entry.path().filename().string());
  }
  EXPECT_EQ(stored, expected);
}

TEST_F(ZqMorvaneFirmwarePackageFixturesTest, DescriptionsAndHeadersMatchTheirVersions) {
  for (const auto& version : Fixtures::Versions()) {
    const auto package = Open(version);
    const auto description = Package::ReadDescription(package->ExtractFile(Package::kDescriptionEntry));
    EXPECT_EQ(description.version.ToString(ZqVersion::Full), version);
    const auto data = package->ExtractFile(Package::kHeaderEntry);
    EXPECT_EQ(Package::Digest(*data), description.hash) << version;
    const auto header = Package::ReadHeader(data);
    const bool legacy = version == "1.1.0" || version == "1.3.0";
    EXPECT_EQ(header.version, legacy ? Package::kLegacyHeaderVersion : Package::kHeaderVersion) << version;

    const bool dedicated = Device::FirmwareArchiveHasDedicatedFpgaImageFolders(description.version);
    const auto names = package->GetFileNames();
    const bool hasHashList = std::find(names.begin(), names.end(), Package::kHashListEntry) != names.end();
    EXPECT_EQ(hasHashList, dedicated) << version;
    const bool hasFolders = std::any_of(names.begin(), names.end(), [](const std::string& name) {
      return Package::GetEntryKind(name) == Package::EntryKind::FpgaFolder;
    });
    EXPECT_EQ(hasFolders, dedicated) << version;
  }
}

TEST_F(ZqMorvaneFirmwarePackageFixturesTest, OlderPackagesNameTheirFpgaParts) {
  const std::map<std::string, std::set<std::string>> expected = {
      {"1.1.0", {"XC6SLX45-2CSG324I"}},
      {"1.1.1", {"XC6SLX45-2CSG324I"}},
      {"1.2.0", {"XC6SLX45-2CSG324I", "XC6SLX100-2CSG484I", "XC6SLX100-3CSG484I"}},
      {"1.3.0", {"XC6SLX100-3CSG484C"}},
  };
  for (const auto& [version, parts] : expected) {
    const auto found = Device::GetFPGAVersions(Open(version)->GetFileNames(), ZqVersion(version), "XC6SLX45-2CSG324I");
    EXPECT_EQ(found.first, parts) << version;
  }
}

TEST_F(ZqMorvaneFirmwarePackageFixturesTest, NewerPackagesHoldImagesForTheirProducts) {
  const std::map<std::string, std::set<uint16_t>> expected = {
      {"15.5.977", {0, 1, 6, 7, 8, 9}},
      {"21.1.1919", {0, 1, 6, 7, 8, 9, 14, 15}},
  };
  for (const auto& [version, products] : expected) {
    const auto package = Open(version);
    for (const auto& [product, folder] : Package::GetProductFolderNames()) {
      EXPECT_EQ(Device::FirmwareArchiveHasSupportedFpgaImage(package, product), products.count(product) == 1)
          << version << " product " << product;
      EXPECT_EQ(Device::GetRegisterMapFilePathFromFirmwareArchive(package, product).empty(),
                products.count(product) == 0)
          << version << " product " << product;
    }
  }
}

TEST_F(ZqMorvaneFirmwarePackageFixturesTest, ComponentsOfEveryPackagePassTheirChecks) {
  const struct {
    std::string version;
    std::string part;
    uint16_t productId;
    bool binaryRegisterMap;
    bool partConfig;
  } cases[] = {
      {"1.1.0", "XC6SLX45-2CSG324I", 1, true, false},
      {"1.1.1", "XC6SLX45-2CSG324I", 1, false, false},
      {"1.2.0", "XC6SLX100-2CSG484I", 6, false, true},
      {"1.3.0", "XC6SLX100-3CSG484C", 6, true, false},
      {"15.5.977", "", 6, true, false},
      {"21.1.1919", "", 8, true, false},  // its fpga_line bitstream is stored bit-reversed
      {"21.1.1919", "", 15, true, false},
  };
  for (const auto& c : cases) {
    const auto package = Open(c.version);
    const auto data = package->ExtractFile(Package::kHeaderEntry);
    const auto header = Package::ReadHeader(data);
    ZqKeyValueList hashes;
    const auto names = package->GetFileNames();
    if (std::find(names.begin(), names.end(), Package::kHashListEntry) != names.end()) {
      hashes = Package::ReadHashList(package->ExtractFileToStream(Package::kHashListEntry));
    }
    ZqMorvaneFirmwareComponents components;
    const auto thrown = ZqMorvaneThrownBy([&] {
      components = ZqSelectMorvaneFirmwareComponents(package, hashes, header.version, data, ZqVersion(c.version),
                                                     c.part, c.productId);
    });
    ASSERT_EQ(thrown.kind, "nothing") << c.version << ": " << thrown;
    EXPECT_EQ(zqfw::Text(*components.controllerImage).substr(0, 2), "CY") << c.version;
    EXPECT_NE(zqfw::Text(*components.fpgaImage.data).find("\xAA\x99\x55\x66"), std::string::npos) << c.version;
    if (c.binaryRegisterMap) {
      EXPECT_EQ(components.registerMap->Size(), 72u + 8u * 8u) << c.version;
    } else {
      EXPECT_EQ(zqfw::Text(*components.registerMap).substr(0, 1), "{") << c.version;
    }
    EXPECT_EQ(zqfw::Text(*components.taskConfig).substr(0, 8), std::string("\x01\x00\x02\x00\x02\x00\x01\x00", 8))
        << c.version;
    EXPECT_EQ(components.partConfig->Size() != 0, c.partConfig) << c.version;
  }
}

TEST_F(ZqMorvaneFirmwarePackageFixturesTest, JsonTaskConfigEncodesToTheBinaryOneOfNewerPackages) {
  const auto older = Open("1.1.1");
  ZqMorvaneFirmwareComponents components;
  ASSERT_EQ(ZqMorvaneThrownBy([&] {
              components = ZqSelectMorvaneFirmwareComponents(older, ZqKeyValueList(), Package::kHeaderVersion,
                                                             older->ExtractFile(Package::kHeaderEntry),
                                                             ZqVersion(1, 1, 1, ""), "XC6SLX45-2CSG324I", 0);
            }).kind,
            "nothing");
  EXPECT_EQ(zqfw::Text(*components.taskConfig), zqfw::Text(*Open("15.5.977")->ExtractFile("task_config.dat")));
}

}  // namespace

}  // namespace zq_morvane_firmware_package_fixtures_test
