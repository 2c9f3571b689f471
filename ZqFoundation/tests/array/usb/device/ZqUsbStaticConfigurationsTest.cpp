/*
 * Checks how static configurations on disk become a catalogue and then array types. Files arrive
 * by two routes: a set-up script writes the enciphered internal ones, and Upload copies one plain
 * archive, made in SetUp, into the upload folder under a chosen name. The tests then call
 * ListStaticConfigFiles for the catalogue itself or ZqUsbMicrophoneArrayGen1::ListSupportedArrays
 * for the types built from it. Files must be in place before the call that is to see them.
 */
#include <zqf/array/usb/device/ZqUsbStaticConfigurations.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/array/usb/device/ZqUsbMicrophoneArrayGen1.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "array/usb/device/ZqControllerImageResource.h"
#include "array/usb/device/ZqUsbStaticConfigResources.h"
#include "support/ZqLogCapture.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace zq_usb_static_configurations_test {

namespace {

namespace configs = ZqUsbStaticConfigurations;
namespace resources = ZqUsbStaticConfigResources;
namespace fs = std::filesystem;

constexpr int kWarning = 2;
constexpr const char* kNoInternal =
    "Could not find static configs for UsbMicrophoneArrayGen1, probably not added to product";

// The logger folds a line repeated at once into the first; a line between keeps them apart.
void SeparateLines(const char* what) { ZqPrintMessage("case: %s", what); }

std::vector<std::string> TypeNames() {
  std::vector<std::string> names;
  for (const auto& parameters : ZqUsbMicrophoneArrayGen1::ListSupportedArrays()) {
    names.push_back(parameters->ToString());
  }
  return names;
}

// Looks the origin up with find, because an origin without files may have no entry at all, and
// then gives an empty set. Returning a set leaves the order out of the comparison.
std::set<std::pair<std::string, std::string>> Entries(const configs::Catalogue& catalogue, const std::string& origin) {
  const auto found = catalogue.find(origin);
  if (found == catalogue.end()) return {};
  return {found->second.begin(), found->second.end()};
}

// Keeps the permission bits with setuid, setgid and sticky, and drops the file type. A failed stat
// gives 0, which cannot be mistaken for the 0700 the tests expect.
unsigned Mode(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

class UsbStaticConfigurations : public testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("cryptography");
    // One plain configuration to copy under other names.
    ZQ_REQUIRE_PROVIDED(resources::WritePlain(mPlain.Path(), {"XA-64-R_BOM3.2"}), resources::kNotWritten);
  }
  // The copy keeps the content of XA-64-R_BOM3.2 whatever name it gets, so an upload named AA-01-U
  // still describes 64 microphones. copy_file throws when the target already exists, so a name can
  // be uploaded only once per set of folders.
  void Upload(const std::string& fileName) const {
    fs::copy_file(mPlain / "XA-64-R_BOM3.2.zip", configs::UploadedFolder() / fileName);
  }

  ZqScopedXdgFolders mFolders;
  ZqTestTempFolder mPlain;
};

TEST_F(UsbStaticConfigurations, WithoutInternalConfigurationsWarnsAndListsNoArrayTypes) {
  struct Case {
    const char* what;
    bool otherResources;
    bool upload;
  };
  const Case cases[] = {
      {"no resource store", false, false},
      {"no resource store, an upload", false, true},
      {"a store without static configurations", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh folders for each case keep an upload or a store from reaching the next case.
    const ZqScopedXdgFolders folders;
    if (c.otherResources) {
      ASSERT_TRUE(ZqControllerImageResource::WriteBuiltInImage());
    }
    if (c.upload) Upload("XA-64-R_BOM3.2.zip");
    ZqLogCapture log;
    SeparateLines(c.what);
    const configs::Catalogue catalogue = ListStaticConfigFiles();
    EXPECT_EQ(catalogue.count(configs::kInternal), 0u);
    EXPECT_EQ(catalogue.count(configs::kUploaded), c.upload ? 1u : 0u);
    EXPECT_EQ(log.CountAt(kWarning, kNoInternal), 1u);
    SeparateLines("the array types");
    // An upload does not save this call: without the internal group it throws in all three cases.
    EXPECT_THROW(ZqUsbMicrophoneArrayGen1::ListSupportedArrays(), std::out_of_range);
    EXPECT_EQ(log.CountAt(kWarning, kNoInternal), 2u);
  }
}

TEST_F(UsbStaticConfigurations, NamesUploadsByTheirFileNameWithoutTheLastEnding) {
  // Only the text after the last dot goes: XA-64-R_v1.5.tar.zip keeps .tar, and the dot in BOM3.2
  // stays. A name with no dot is taken whole, while names that begin with a dot are left out of
  // the catalogue.
  for (const char* file : {"XA-64-R_BOM3.2.zip", "XA-64-R_v1.5.tar.zip", "noending", ".DS_Store", ".hidden.zip"}) {
    Upload(file);
  }
  const std::string folder = configs::UploadedFolder().string();
  const std::set<std::pair<std::string, std::string>> expected = {
      {"XA-64-R_BOM3.2 (UPLOADED)", folder + "/XA-64-R_BOM3.2.zip"},
      {"XA-64-R_v1.5.tar (UPLOADED)", folder + "/XA-64-R_v1.5.tar.zip"},
      {"noending (UPLOADED)", folder + "/noending"},
  };
  EXPECT_EQ(Entries(ListStaticConfigFiles(), configs::kUploaded), expected);
}

TEST_F(UsbStaticConfigurations, ListsTheInternalTypesFirstInNameOrderThenTheUploads) {
  // The names are given out of order, so a list in the order of writing would fail. B sorts before
  // v, which puts XA-64-R_BOM3.2 ahead of XA-64-R_v1.5.
  ASSERT_TRUE(resources::WriteInternal({"XC-16-S_BOM1.0", "XA-64-R_v1.5", "XA-64-R_BOM3.2"}));
  // AA would come first in one sorted list; it has to come last, after the internal group.
  Upload("AA-01-U_BOM1.0.zip");

  const configs::Catalogue catalogue = ListStaticConfigFiles();
  const std::vector<std::string> internalNames = {"XA-64-R_BOM3.2", "XA-64-R_v1.5", "XC-16-S_BOM1.0"};
  ASSERT_EQ(catalogue.at(configs::kInternal).size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(catalogue.at(configs::kInternal)[i].first, internalNames[i]);
    // For an internal entry the second value is the hashed file name, not a path; for an upload it
    // is the full path.
    EXPECT_EQ(
        catalogue.at(configs::kInternal)[i].second,
        ZqCryptoUtils::GetHashedFilenameForFilepath(std::string(configs::kInternalFolder) + internalNames[i] + ".zip"));
  }

  const auto types = ZqUsbMicrophoneArrayGen1::ListSupportedArrays();
  EXPECT_EQ(TypeNames(),
            (std::vector<std::string>{"Array: XA, Description: XA-64-R_BOM3.2", "Array: XA, Description: XA-64-R_v1.5",
                                      "Array: XC, Description: XC-16-S_BOM1.0",
                                      "Array: AA, Description: AA-01-U_BOM1.0 (UPLOADED)"}));
  // Each carries a host configuration that describes its array.
  const int microphones[] = {64, 64, 16, 64};
  // The counts follow the order of the list above. The last one is 64 because the upload is a copy
  // of XA-64-R_BOM3.2.
  for (std::size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(i);
    const auto description = ArrayDescription::Create(*types[i], "SN-1", nullptr);
    EXPECT_TRUE(description->Good());
    EXPECT_EQ(description->GetMicrophoneElementCount(), microphones[i]);
    EXPECT_EQ(description->GetComponents(ArrayDescription::Component::Fpga).size(), 1u);
  }
}

TEST_F(UsbStaticConfigurations, ListsAnUploadAddedBetweenTwoCalls) {
  ASSERT_TRUE(resources::WriteInternal({"XA-64-R_BOM3.2"}));
  EXPECT_EQ(TypeNames().size(), 1u);
  Upload("XB-A7_v1.zip");
  EXPECT_EQ(TypeNames(), (std::vector<std::string>{"Array: XA, Description: XA-64-R_BOM3.2",
                                                   "Array: XB, Description: XB-A7_v1 (UPLOADED)"}));
}

TEST_F(UsbStaticConfigurations, KeepsUploadsInAFolderOfTheUsersOwnData) {
  const fs::path expected =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Settings) / "uploaded-static-configs";
  // Must stand before UploadedFolder, since that call creates the folder.
  ASSERT_FALSE(fs::exists(expected));
  EXPECT_EQ(configs::UploadedFolder(), expected);
  // rfind with start position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(expected.string().rfind((mFolders.Path() / "data").string(), 0), 0u) << expected;
  EXPECT_EQ(Mode(expected), 0700u);

  // A folder that others could write to is narrowed by the next listing.
  fs::permissions(expected, fs::perms(0777));
  ListStaticConfigFiles();
  EXPECT_EQ(Mode(expected), 0700u);
}

TEST_F(UsbStaticConfigurations, SkipsBrokenUploadsWithAWarning) {
  ASSERT_TRUE(resources::WriteInternal({"XA-64-R_BOM3.2"}));
  Upload("good.zip");
  const fs::path folder = configs::UploadedFolder();
  ZqTestTempFolder::WriteFile(folder / "text.zip", "not a zip archive");
  // A sound archive without a host configuration: it opens, and fails only when that entry is
  // looked up.
  auto archive = ZqIoUtils::CreateZipArchive();
  archive->AddData("fpga-config.dat", *ZqHeapDataBlock::CreateFromString("no host configuration"));
  const auto zip = archive->Finalize();
  // The length is passed because archive bytes contain zeros, at which a plain C string would end.
  ZqTestTempFolder::WriteFile(folder / "nohost.zip", std::string(static_cast<const char*>(zip->Data()), zip->Size()));
  fs::create_directory(folder / "folder.zip");

  ZqLogCapture log;
  // The text before the first dash names the array; good has no dash, so the whole name, mark
  // included, appears in both places.
  EXPECT_EQ(TypeNames(), (std::vector<std::string>{"Array: XA, Description: XA-64-R_BOM3.2",
                                                   "Array: good (UPLOADED), Description: good (UPLOADED)"}));
  EXPECT_EQ(
      log.CountAt(kWarning, "Skipping uploaded static config '" + (folder / "text.zip").string() + "': No zip archive"),
      1u);
  EXPECT_EQ(log.CountAt(kWarning, "Skipping uploaded static config '" + (folder / "nohost.zip").string() +
                                      "': cannot find file in zip"),
            1u);
  EXPECT_EQ(log.CountAt(kWarning, "Skipping uploaded static config '" + (folder / "folder.zip").string() +
                                      "': Not a regular file: " + (folder / "folder.zip").string()),
            1u);
}

// Unlike a broken upload, a damaged internal file is not skipped: the whole call throws, although
// XA-64-R_BOM3.2 and the upload are intact.
TEST_F(UsbStaticConfigurations, FailsWholeOnADamagedInternalConfiguration) {
  ASSERT_TRUE(resources::WriteInternal({"XA-64-R_BOM3.2", "XB-A7_v1"}));
  Upload("good.zip");
  const fs::path stored = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing) /
                          ZqCryptoUtils::GetHashedFilenameForFilepath("drivers/usb/static-configs/XB-A7_v1.zip");
  // Leaves only the first 48 bytes. resize_file throws when the file is missing, so a wrong hashed
  // name fails the test here instead of passing as damage.
  fs::resize_file(stored, 48);
  EXPECT_ANY_THROW(ZqUsbMicrophoneArrayGen1::ListSupportedArrays());
}

TEST_F(UsbStaticConfigurations, WritesArchivesThatUnzipAccepts) {
  ZQ_REQUIRE_TOOL("unzip");
  const ZqTestTempFolder folder;
  ASSERT_TRUE(resources::WritePlain(folder.Path()));
  const std::vector<std::string> names = {"XA-64-R_BOM3.2.zip", "XA-64-R_v1.5.zip", "XC-16-S_BOM1.0.zip"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path file = folder / name;
    const zqtest::CommandResult tested = zqtest::Run("unzip -t " + zqtest::Quoted(file.string()));
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    const auto reader = ZqIoUtils::OpenZipArchive(file.string());
    std::vector<std::string> entries = reader->GetFileNames();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"additional-config.json", "fpga-config.dat", "host-config.zip",
                                                 "usb-controller-config.dat"}));
    // unzip -t on the outer file checks host-config.zip only as stored bytes, so the inner archive
    // is taken out and tested by itself.
    const fs::path host = folder / ("host-" + name);
    reader->ExtractFileToPath("host-config.zip", host.string());
    const zqtest::CommandResult inner = zqtest::Run("unzip -t " + zqtest::Quoted(host.string()));
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
  }
  // The product key (the article's first two parts) selects the product id.
  const zqtest::CommandResult productIds = zqtest::Run(
      "unzip -p " + zqtest::Quoted((folder / "XA-64-R_BOM3.2.zip").string()) +
      " additional-config.json | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)[\"product_id\"])'");
  EXPECT_EQ(productIds.output, "{'XA-64': 16}\n");
}

TEST_F(UsbStaticConfigurations, StoresInternalConfigurationsUnderTheSha1OfTheirPath) {
  ZQ_REQUIRE_TOOL("sha1sum");
  ASSERT_TRUE(resources::WriteInternal());
  const configs::Catalogue catalogue = ListStaticConfigFiles();
  ASSERT_EQ(catalogue.at(configs::kInternal).size(), 3u);
  const fs::path store = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
  for (const auto& [name, stored] : catalogue.at(configs::kInternal)) {
    SCOPED_TRACE(name);
    const std::string path = std::string(configs::kInternalFolder) + name + ".zip";
    // printf adds no line end; one more byte would change the digest.
    const zqtest::CommandResult sum = zqtest::Run("printf '%s' " + zqtest::Quoted(path) + " | sha1sum");
    // sha1sum prints 40 hex digits and then the input's name; only the digits are compared.
    EXPECT_EQ(sum.output.substr(0, 40), stored);
    EXPECT_TRUE(fs::is_regular_file(store / stored));
  }
}

}  // namespace

}  // namespace zq_usb_static_configurations_test
