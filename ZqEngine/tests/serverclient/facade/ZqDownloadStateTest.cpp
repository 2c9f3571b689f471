/*
 * Checks how the state of a download is kept in a file beside it: what is written, what is read
 * back, which damage is refused and what a cleanup removes. Each test works in a temporary folder
 * of its own on the path "Rec1.zqdownload", whose state and temporary files have the same path
 * with a suffix added. The tests also read and write the state file directly, so they pin its byte
 * layout and not just the round trip.
 */
#include <core/serverclient/files/ZqDownloadState.h>

#include <zqf/io/ZqIoException.h>

#include <support/ZqTestTempFolder.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Binary mode keeps the bytes as stored, zeros included. A file that can't be opened gives an
// empty string, not an error.
std::string Bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Touch(const std::filesystem::path& file) { std::ofstream(file) << "x"; }

TEST(ZqDownloadStateTest, StoresThreeLengthPrefixedTexts) {
  ZqTestTempFolder folder;
  const auto download = folder / "Rec1.zqdownload";
  struct Case {
    const char* name;
    ZqDownloadState::Instance instance;
    // Size of the whole state file: three 8-byte lengths plus the texts, so the server case is 24
    // + 10 + 6 + 16 = 56.
    size_t size;
  };
  const Case cases[] = {
      {"empty texts", {"", "", ""}, 24},
      {"a server", {"rack.local", "https:", "/recordings/2024"}, 56},
      {"UTF-8 byte for byte", {"b\xc3\xbcro", "http:", "/Aufnahmen/\xc3\xa4"}, 24 + 5 + 5 + 13},
  };
  for (const Case& c : cases) {
    // Every case stores over the one before. The third file (47 bytes) is shorter than the second
    // (56), so leftover bytes would show in the size.
    ZqDownloadState::StoreStateInstance(download, c.instance);
    const std::string bytes = Bytes(ZqDownloadState::GetStateFilePath(download));
    EXPECT_EQ(bytes.size(), c.size) << c.name;
    EXPECT_EQ(ZqDownloadState::GetStateInstance(download), c.instance) << c.name;
    EXPECT_FALSE(std::filesystem::exists(ZqDownloadState::GetTmpFilePath(download))) << c.name;
  }
  // The layout: a little-endian 64-bit length before each text.
  ZqDownloadState::StoreStateInstance(download, {"rack.local", "https:", "/recordings/2024"});
  const std::string bytes = Bytes(ZqDownloadState::GetStateFilePath(download));
  // The explicit count of 8 is needed, since a plain literal would end at its first zero byte. The
  // first text takes bytes 8 to 17, which puts the second length at 18.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x0a\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(18, 8), std::string("\x06\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(8, 10), "rack.local");
  EXPECT_EQ(ZqDownloadState::GetStateFilePath(download).string(), download.string() + ".inprogress");
  EXPECT_EQ(ZqDownloadState::GetTmpFilePath(download).string(), download.string() + ".tmpprogress");
}

// Whatever the file says, a reader takes no more than the file holds.
TEST(ZqDownloadStateTest, RefusesStateFilesThatAreCutShort) {
  ZqTestTempFolder folder;
  const auto download = folder / "Rec1.zqdownload";
  ZqDownloadState::StoreStateInstance(download, {"rack.local", "https:", "/recordings/2024"});
  const std::string whole = Bytes(ZqDownloadState::GetStateFilePath(download));
  const std::vector<std::string> damaged = {
      whole.substr(0, whole.size() - 3),                                     // inside the third text
      whole.substr(0, 4),                                                    // inside the first length
      std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + whole.substr(8),  // a length beyond the file
  };
  for (const std::string& bytes : damaged) {
    // The unnamed stream is closed at the end of this statement, so the bytes are in the file
    // before the next line reads it.
    std::ofstream(ZqDownloadState::GetStateFilePath(download), std::ios::binary | std::ios::trunc) << bytes;
    EXPECT_THROW(ZqDownloadState::GetStateInstance(download), ZqEndOfStreamException) << bytes.size();
  }
  std::filesystem::remove(ZqDownloadState::GetStateFilePath(download));
  EXPECT_THROW(ZqDownloadState::GetStateInstance(download), ZqIoException);
}

TEST(ZqDownloadStateTest, TellsAndCleansUpState) {
  ZqTestTempFolder folder;
  const auto download = folder / "Rec1.zqdownload";
  // Nothing there: no state, and a cleanup that passes over everything.
  EXPECT_FALSE(ZqDownloadState::HasStateForFile(download));
  ZqDownloadState::Cleanup(download);

  // Only the temporary path and the temporary state file: no state.
  Touch(download);
  Touch(ZqDownloadState::GetTmpFilePath(download));
  EXPECT_FALSE(ZqDownloadState::HasStateForFile(download));
  // Only the state file: state, even without the download.
  std::filesystem::remove(download);
  // The temporary file touched above is still there, so storing also has to cope with a leftover
  // one.
  ZqDownloadState::StoreStateInstance(download, {"a", "http:", "/"});
  EXPECT_TRUE(ZqDownloadState::HasStateForFile(download));

  // The path was a plain file earlier and is a folder tree now, so the cleanup must delete
  // recursively.
  std::filesystem::create_directories(download / "data" / "deep");
  Touch(download / "data" / "deep" / "part");
  Touch(ZqDownloadState::GetTmpFilePath(download));
  ZqDownloadState::Cleanup(download);
  EXPECT_FALSE(std::filesystem::exists(download));
  EXPECT_FALSE(std::filesystem::exists(ZqDownloadState::GetStateFilePath(download)));
  EXPECT_FALSE(std::filesystem::exists(ZqDownloadState::GetTmpFilePath(download)));
  // Catches any leftover under a name not checked above.
  EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

}  // namespace
