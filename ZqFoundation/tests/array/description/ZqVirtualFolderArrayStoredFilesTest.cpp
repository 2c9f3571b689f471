/*
 * Reads the demo store through the folder adapter, once enciphered and once plain, and expects the
 * same names and contents from both. Read gathers everything into a Listing, which outlives the
 * temporary folders of its pass and can be compared afterwards. A second test gives the adapter
 * paths that do not lie inside its folder.
 */
#include <zqf/array/description/ZqVirtualFolderArrayStoredFiles.h>
#include <zqf/io/ZqInputStream.h>
#include <zqf/platform/ZqPlatform.h>

#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_virtual_folder_array_stored_files_test {

namespace {

// Ends in a slash, so file and folder names are appended to it directly.
constexpr const char* kType = "drivers/net/Array/VRC-Spiral64/";

// From the start: enciphered streams cannot be positioned.
std::string Content(const std::shared_ptr<ZqInputStream>& stream) {
  // The string gets its full length first because Read writes straight into its buffer.
  std::string text(static_cast<size_t>(stream->Length()), '\0');
  stream->Read(text.data(), stream->Length());
  return text;
}

// What the demo store offers through the adapter, gathered so that both forms can be compared.
struct Listing {
  std::string coordinates;
  std::vector<std::string> protocolFolders;
  std::vector<std::string> typeFiles;
  std::string protocolsFromListing;
};

Listing Read(const ZqVirtualFolderArrayStoredFiles& files) {
  Listing listing;
  const std::string coordinates = files.FindFile(std::string(kType) + "coordinates/sensorCoordinates.json");
  EXPECT_FALSE(coordinates.empty());
  listing.coordinates = Content(files.OpenFile(coordinates));
  listing.protocolFolders = files.ListFolders(std::string(kType) + "protocols");
  // Keeps the names and leaves out the paths, which depend on the folders of the pass.
  for (const auto& [name, path] : files.ListFiles(kType)) {
    listing.typeFiles.push_back(name);
  }
  const auto protocols = files.ListFiles(std::string(kType) + "protocols/fw1-2/");
  // A file that is not listed leaves the text empty, and the search for "control" in the test then
  // fails instead of at() throwing here.
  if (protocols.count("protocols.json") == 1) {
    listing.protocolsFromListing = Content(files.OpenFile(protocols.at("protocols.json")));
  }
  return listing;
}

TEST(ZqVirtualFolderArrayStoredFilesTest, ReadsTheDemoStoreInBothForms) {
  std::map<bool, Listing> listings;
  for (const bool enciphered : {true, false}) {
    // Declared inside the loop so that each pass has its own folders, and before the store is
    // written and the adapter built.
    ZqScopedXdgFolders xdg;
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(enciphered), ZqSpiral64Resources::kNotWritten);
    const ZqVirtualFolderArrayStoredFiles files;
    listings[enciphered] = Read(files);
    // A file that is not found gives an empty path and a missing folder an empty listing; neither
    // throws.
    EXPECT_EQ(files.FindFile(std::string(kType) + "missing.json"), "");
    EXPECT_EQ(files.FindFile(""), "");
    EXPECT_TRUE(files.ListFiles(std::string(kType) + "missing").empty());
  }
  const Listing& enciphered = listings[true];
  EXPECT_NE(enciphered.coordinates.find("sensorName"), std::string::npos);
  EXPECT_EQ(enciphered.protocolFolders, (std::vector<std::string>{"fw1-0", "fw1-2"}));
  // The listing does not descend: sensorCoordinates.json lies in a subfolder of this one and is
  // absent.
  EXPECT_EQ(enciphered.typeFiles, std::vector<std::string>{"cameraSupport.json"});
  EXPECT_NE(enciphered.protocolsFromListing.find("\"control\""), std::string::npos);

  const Listing& plain = listings[false];
  EXPECT_EQ(plain.coordinates, enciphered.coordinates);
  EXPECT_EQ(plain.protocolFolders, enciphered.protocolFolders);
  EXPECT_EQ(plain.typeFiles, enciphered.typeFiles);
  EXPECT_EQ(plain.protocolsFromListing, enciphered.protocolsFromListing);
}

TEST(ZqVirtualFolderArrayStoredFilesTest, OpensOnlyFilesOfItsOwnFolder) {
  const ZqVirtualFolderArrayStoredFiles files(ZqVirtualFolder("/srv/store"));
  // The second path begins with the store's own folder and leaves it through "..", so comparing
  // prefixes would not be enough. The third is the folder itself, the last a relative path.
  for (const std::string path : {"/srv/other/file.json", "/srv/store/../other/file.json", "/srv/store", "file.json"}) {
    EXPECT_THROW(files.OpenFile(path), std::invalid_argument) << path;
  }
}

}  // namespace

}  // namespace zq_virtual_folder_array_stored_files_test
