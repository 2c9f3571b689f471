// The description of an update archive and the rules that decide whether it may be installed.
#include <zqf/update/SoftwareUpdateMetadata.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zqf::SoftwareUpdate::Metadata;
using zqf::SoftwareUpdate::SystemInformation;
using Machine = ZqLinuxUtils::MachineProduct;

// Written in lower case, which matters because the checksum comparison below distinguishes upper
// and lower case.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
// The digest, a blank and the path of the archive. The hosts below carry this line as their
// checksum, and an update must bring a matching one.
const std::string kChecksumLine = kDigest + " ./echoloom-update.tgz";

ZqValueList Names(std::initializer_list<const char*> names) {
  ZqValueList list;
  for (const char* name : names) list.Add(std::string(name));
  return list;
}

TEST(SoftwareUpdateMetadataTest, ReadsTheDescriptionWithItsOlderForms) {
  struct Case {
    const char* what;
    ZqKeyValueList description;
    std::vector<std::string> products;
    std::vector<Machine> platforms;
  };
  // Newer keys hide older ones: "upgrades" wins over "product", and "upgradesFromPlatforms" over
  // "os" and "platform", even when its list is empty. The old "graylith" stands for two machines,
  // Imx6 and Imx8. An old platform nobody knows, such as "redhat-9-x86_64", gives an empty list
  // and no error.
  const std::vector<Case> cases = {
      {"upgrades wins over product",
       {{"version", "7.0.1"}, {"upgrades", Names({"a", "b"})}, {"product", "c"}, {"os", "centos-8"}},
       {"a", "b"},
       {Machine::Centos8}},
      {"product alone", {{"version", "7.0.1"}, {"product", "c"}}, {"c"}, {}},
      {"platforms win over os and platform",
       {{"version", "7.0.1"},
        {"upgradesFromPlatforms", Names({"graylith-ipc2", "graylith-jetson-orin"})},
        {"os", "centos-7"},
        {"platform", "graylith"}},
       {},
       {Machine::GraylithIpc2, Machine::GraylithJetsonOrin}},
      {"an empty platform list stays empty",
       {{"version", "7.0.1"}, {"upgradesFromPlatforms", ZqValueList()}, {"os", "centos-7"}},
       {},
       {}},
      {"older graylith",
       {{"version", "7.0.1"}, {"platform", "graylith"}},
       {},
       {Machine::GraylithImx6, Machine::GraylithImx8}},
      {"older redhat 7", {{"version", "7.0.1"}, {"platform", "redhat-7-x86_64"}}, {}, {Machine::Centos7}},
      {"older unknown", {{"version", "7.0.1"}, {"platform", "redhat-9-x86_64"}}, {}, {}},
  };
  for (const Case& c : cases) {
    const Metadata metadata = zqf::SoftwareUpdate::ParseMetadata(c.description);
    EXPECT_EQ(metadata.version, ZqVersion(7, 0, 1, "")) << c.what;
    EXPECT_EQ(metadata.products, c.products) << c.what;
    EXPECT_EQ(metadata.platforms, c.platforms) << c.what;
    // The checksum does not come from these descriptions, so parsing leaves it empty.
    EXPECT_EQ(metadata.sha256, "") << c.what;
  }
}

TEST(SoftwareUpdateMetadataTest, RefusesDescriptionsItCannotRead) {
  // Returns the text of the exception, or "(read)" when the description was accepted, so both
  // results can be compared as strings.
  const auto error = [](const ZqKeyValueList& description) {
    try {
      zqf::SoftwareUpdate::ParseMetadata(description);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("(read)");
  };
  EXPECT_EQ(error({{"product", "p"}}), "ZqKeyValueList::Get() Invalid key: version");
  // Names are matched with their case: "centos-7" is known, "Centos-7" is not. Unlike an unknown
  // old "platform", an unknown "os" throws.
  EXPECT_EQ(error({{"version", "7.0.1"}, {"os", "Centos-7"}}), "Unknown OS: Centos-7");
  // One unknown name refuses the whole list, although "centos-7" before it is valid.
  EXPECT_EQ(error({{"version", "7.0.1"}, {"upgradesFromPlatforms", Names({"centos-7", "macos"})}}),
            "Unknown OS: macos");
  // Checks only that reading fails; the wording of the error is left open.
  EXPECT_NE(error({{"version", 7}}), "(read)") << "a version that is no text";
}

TEST(SoftwareUpdateMetadataTest, ValidatesProductVersionMachineAndChecksumInThisOrder) {
  // The defaults fit the host built below, so a case spells out only what it wants to differ.
  const auto metadata = [](const std::string& version, const std::string& sha256,
                           std::vector<Machine> platforms = {Machine::GraylithImx8}) {
    return Metadata{ZqVersion(version), {"Recorder", "Unit"}, sha256, std::move(platforms)};
  };
  // Describes a host at version 7.2.0. The extended flag chooses between the two version rules,
  // and the other arguments let a case change the machine or the product.
  const auto system = [](bool extended, Machine machine = Machine::GraylithImx8, const std::string& product = "Unit") {
    return SystemInformation{machine, product, ZqVersion("7.2.0"), extended, kChecksumLine};
  };
  struct Case {
    const char* what;
    Metadata update;
    SystemInformation host;
    std::string answer;
  };
  // Without the extended flag the version must be above 7.2.0, and 7.2.0-beta counts as the same
  // version. With it, the minimum for the machine is enough: 7.1.9 passes on GraylithImx8, where
  // the minimum is 6.0.599, but not on Other, where the minimum is the current 7.2.0. An empty
  // list of products or machines matches nothing. Checksums are compared without their white
  // space, so two blanks, a tab or a final line break do not matter.
  const std::vector<Case> cases = {
      {"valid", metadata("7.3.0", kChecksumLine), system(false), ""},
      {"another product", metadata("7.3.0", kChecksumLine), system(false, Machine::GraylithImx8, "unit"),
       "This update is not for this product."},
      {"no products", Metadata{ZqVersion("7.3.0"), {}, kChecksumLine, {Machine::GraylithImx8}}, system(true),
       "This update is not for this product."},
      {"same version", metadata("7.2.0-beta", kChecksumLine), system(false),
       "Invalid software version. Only Upgrade of current software version is supported"},
      {"older version", metadata("7.1.9", kChecksumLine), system(false),
       "Invalid software version. Only Upgrade of current software version is supported"},
      {"older version, extended", metadata("7.1.9", kChecksumLine), system(true), ""},
      {"the minimum, extended", metadata("6.0.599", kChecksumLine), system(true), ""},
      {"below the minimum, extended", metadata("6.0.598", kChecksumLine), system(true),
       "Invalid software version. Only version 6.0.599 or later is supported."},
      {"older on another machine, extended", metadata("7.1.9", kChecksumLine, {Machine::Other}),
       system(true, Machine::Other), "Invalid software version. Only version 7.2.0 or later is supported."},
      {"not for this machine", metadata("7.3.0", kChecksumLine, {Machine::GraylithImx6}), system(false),
       "Update is not made for the current system."},
      {"no machines", metadata("7.3.0", kChecksumLine, {}), system(false),
       "Update is not made for the current system."},
      {"two blanks", metadata("7.3.0", kDigest + "  ./echoloom-update.tgz"), system(false), ""},
      {"a tab and a line break", metadata("7.3.0", kDigest + "\t./echoloom-update.tgz\n"), system(false), ""},
      {"upper case digest",
       metadata("7.3.0", "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08 ./echoloom-update.tgz"),
       system(false), "Sha verification failed."},
      {"no checksum", metadata("7.3.0", ""), system(false), "Sha verification failed."},
      {"another file", metadata("7.3.0", kDigest + " ./echoloom-update.tar"), system(false),
       "Sha verification failed."},
  };
  for (const Case& c : cases) {
    // An empty answer means the update may be installed; otherwise it is the text of the check
    // that failed.
    EXPECT_EQ(zqf::SoftwareUpdate::Validate(c.update, c.host), c.answer) << c.what;
  }
  // The capture has to exist before the call whose log line it counts.
  ZqLogCapture log;
  // The log shows both checksums as they were compared, with the white space removed: "abc ./x"
  // appears as "abc./x".
  zqf::SoftwareUpdate::Validate(metadata("7.3.0", "abc ./x"), system(false));
  EXPECT_EQ(
      log.Count("Upgrade SHA verification failed. Expected 'abc./x', got: '" + kDigest + "./echoloom-update.tgz'"), 1u);
}

TEST(SoftwareUpdateMetadataTest, TellsACentosToGraylithUpdate) {
  using OperatingSystem = ZqPlatform::OperatingSystem;
  // This update lists a CentOS machine beside a Graylith one, which is what makes it a candidate
  // for the change of system.
  const Metadata both{ZqVersion("8.0.0"), {"Unit"}, "", {Machine::Centos7, Machine::GraylithIpc2}};
  const Metadata graylithOnly{ZqVersion("8.0.0"), {"Unit"}, "", {Machine::GraylithIpc2}};
  EXPECT_TRUE(zqf::SoftwareUpdate::IsCentosToGraylithUpdate(both, {OperatingSystem::CentOs, ZqVersion("7.9.0")}));
  // The version of the running system counts too: 7.9.0 is accepted above, 8.1.0 is not.
  EXPECT_FALSE(zqf::SoftwareUpdate::IsCentosToGraylithUpdate(both, {OperatingSystem::CentOs, ZqVersion("8.1.0")}));
  // The same version number on a system reported as plain Linux is not enough.
  EXPECT_FALSE(zqf::SoftwareUpdate::IsCentosToGraylithUpdate(both, {OperatingSystem::Linux, ZqVersion("7.9.0")}));
  // Without Centos7 among its machines the update is not meant for this host, even though it leads
  // to Graylith.
  EXPECT_FALSE(
      zqf::SoftwareUpdate::IsCentosToGraylithUpdate(graylithOnly, {OperatingSystem::CentOs, ZqVersion("7.9.0")}));
  // The minimum depends on the machine: Centos7 may go back as far as 6.0.599, while Other gets
  // the given version itself and so cannot go back at all.
  EXPECT_EQ(zqf::SoftwareUpdate::GetMinimumVersion(ZqVersion("7.2.0"), Machine::Centos7), ZqVersion("6.0.599"));
  EXPECT_EQ(zqf::SoftwareUpdate::GetMinimumVersion(ZqVersion("7.2.0"), Machine::Other), ZqVersion("7.2.0"));
}

}  // namespace
