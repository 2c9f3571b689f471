#include "support/ZqStreamTestData.h"
#include "support/ZqTestTempFolder.h"

#include <zqf/crypto/ZqAES128CBCOutputStream.h>
#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/crypto/ZqCryptoValueHeapBuffer.h>
#include <zqf/crypto/ZqVirtualFolder.h>
#include <zqf/io/ZqFileIoStream.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/json/ZqJsonParseError.h>
#include <zqf/json/ZqJsonParser.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqKeyValueList.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Enciphers `plain` in the length-header layout under the resource key. The PKCS#7 writer
// serves: its extra padding block lies after the length and is discarded by readers.
void WriteProtected(const std::filesystem::path& path, const std::string& plain, char fill) {
  std::string header = std::to_string(plain.size());
  header.resize(16, '\0');
  std::string text = header + plain;
  text.resize((text.size() + 15) / 16 * 16, fill);
  auto key = ZqCryptoValueHeapBuffer::FromHex(ZqCryptoUtils::GetCryptoString());
  ZqAES128CBCOutputStream stream(ZqFileIoStream::Open(path, ZqStream::Mode::WriteTruncate), key, nullptr,
                                 ZqCipherStreamLengthEncodingMode::UsePKCS7PaddingScheme);
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  stream.Close();
}

TEST(ZqProtectedResourcesTest, KeyAndStoredNames) {
  const std::string key = ZqCryptoUtils::GetCryptoString();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdefABCDEF"), std::string::npos);
  EXPECT_EQ(ZqCryptoUtils::GetHashedFilenameForFilepath("arrays/info.json"),
            ZqCryptoUtils::CalculateSHA1("arrays/info.json")->HexValue());
  EXPECT_EQ(ZqCryptoUtils::GetHashedFilenameForFilepath("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

class ZqProtectedFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mDirectory = mFolder.Path().string() + "/";
    const std::string index = R"({"top.txt": "s0", "a": {"b": {"one.json": "s1", "two.json": "s2", "c": {}},
                                  "x.bin": "s3"}})";
    WriteProtected(mDirectory + ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName),
                   index, 'q');
  }
  ZqTestTempFolder mFolder;
  std::string mDirectory;
};

TEST_F(ZqProtectedFolderTest, ListsVirtualFolders) {
  const std::map<std::string, std::string> b = {{"one.json", "s1"}, {"two.json", "s2"}};
  EXPECT_EQ(ZqCryptoUtils::ListFilesInVirtualFolder(mDirectory, "a/b/"), b);
  EXPECT_EQ(ZqCryptoUtils::ListFilesInVirtualFolder(mDirectory, "a/b"), b);
  EXPECT_EQ(ZqCryptoUtils::ListFilesInVirtualFolder(mDirectory, "a//b"), b);
  EXPECT_EQ(ZqCryptoUtils::ListFoldersInVirtualFolder(mDirectory, "a/b"), std::list<std::string>{"c"});
  EXPECT_TRUE(ZqCryptoUtils::ListFilesInVirtualFolder(mDirectory, "a/x").empty());
  EXPECT_TRUE(ZqCryptoUtils::ListFilesInVirtualFolder(mDirectory, "a/x.bin").empty());
  EXPECT_EQ(ZqCryptoUtils::ListFilesInVirtualFolder(mDirectory, ""),
            (std::map<std::string, std::string>{{"top.txt", "s0"}}));
  EXPECT_EQ(ZqCryptoUtils::ListFoldersInVirtualFolder(mDirectory, ""), std::list<std::string>{"a"});
}

TEST_F(ZqProtectedFolderTest, FolderWithoutIndexListsNothing) {
  ZqTestTempFolder empty;
  EXPECT_TRUE(ZqCryptoUtils::ListFilesInVirtualFolder(empty.Path().string() + "/", "").empty());
  EXPECT_TRUE(ZqCryptoUtils::ListFoldersInVirtualFolder(empty.Path().string() + "/", "a").empty());
}

TEST_F(ZqProtectedFolderTest, DamagedIndexFailsInTheParser) {
  WriteProtected(mDirectory + ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName),
                 "{\"secret plain text\": ", 'q');
  EXPECT_THROW(ZqCryptoUtils::ListFilesInVirtualFolder(mDirectory, ""), ZqJsonParseError);
}

TEST(ZqProtectedFileTest, ReadsBackTheExactPlaintextWhateverTheFill) {
  ZqTestTempFolder folder;
  for (char fill : {'\0', 'z', '\x10'}) {
    for (size_t size : {0, 1, 15, 16, 1000}) {
      const std::string plain(size, 'p');
      const auto path = folder / ZqCryptoUtils::GetHashedFilenameForFilepath("lens/wide.json");
      WriteProtected(path, plain, fill);
      auto stream = ZqCryptoUtils::ProtectedFile("wide.json", path).Open();
      EXPECT_EQ(stream->Length(), static_cast<int64_t>(size));
      EXPECT_EQ(zqtest::ReadString(*stream, stream->Length()), plain);
    }
  }
  EXPECT_THROW(ZqCryptoUtils::ProtectedFile("missing", folder / "missing").Open(), ZqIoException);
}

TEST(ZqProtectedFileTest, ListsTheFilesOfAResourceFolder) {
  const std::filesystem::path resources =
      ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources);
  // An absolute folder replaces the platform's folder when joined.
  ZqTestTempFolder folder;
  WriteProtected(folder / ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kProtectedResourceIndexName),
                 R"({"b.json": "stored-b", "a.json": "stored-a"})", ' ');
  WriteProtected(folder / "stored-b", R"({"value": 2})", ' ');
  const auto files = ZqCryptoUtils::ListFilenamesInProtectedResourceDir(folder.Path());
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files.front().FileName(), "b.json");
  EXPECT_EQ(files.front().StoredPath(), folder / "stored-b");
  EXPECT_EQ(files.back().FileName(), "a.json");
  const auto value = ZqJsonParser::ParseAsZqValue(files.front().Open(), -1);
  EXPECT_EQ(value->GetKeyValueList().Get("value").GetInt(), 2);
  ZqTestTempFolder empty;
  EXPECT_TRUE(ZqCryptoUtils::ListFilenamesInProtectedResourceDir(empty.Path()).empty());
}

// The same relative paths resolve in the enciphered and in the plain form; the enciphered file
// wins when both exist.
TEST(ZqVirtualFolderTest, ReadsEncipheredAndPlainFiles) {
  ZqTestTempFolder folder;
  const std::string relative = "drivers/net/Array/X1/info.json";
  ZqVirtualFolder store(folder.Path());
  EXPECT_FALSE(store.FileExists(relative));
  EXPECT_THROW(store.OpenFile(relative), ZqIoException);

  std::filesystem::create_directories(folder / "drivers/net/Array/X1");
  ZqTestTempFolder::WriteFile(folder / relative, "plain");
  EXPECT_TRUE(store.FileExists(relative));
  auto plain = store.OpenFile(relative);
  EXPECT_EQ(zqtest::ReadString(*plain, plain->Length()), "plain");

  WriteProtected(folder / ZqCryptoUtils::GetHashedFilenameForFilepath(relative), "enciphered", 'f');
  auto enciphered = store.OpenFile(relative);
  EXPECT_EQ(enciphered->Length(), 10);
  EXPECT_EQ(zqtest::ReadString(*enciphered, enciphered->Length()), "enciphered");
}

TEST(ZqVirtualFolderTest, ListsFoldersFromTheIndexOrElseFromThePlainTree) {
  ZqTestTempFolder folder;
  ZqVirtualFolder store(folder.Path());
  for (const char* name : {"b", "a", "c"}) {
    std::filesystem::create_directories(folder / "top/exceptions" / name);
  }
  ZqTestTempFolder::WriteFile(folder / "top/exceptions/file.json", "{}");
  EXPECT_EQ(store.ListFolders("top/exceptions"), (std::list<std::string>{"a", "b", "c"}));
  EXPECT_EQ(store.ListFolders("top/exceptions/"), (std::list<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(store.ListFolders("top/missing").empty());

  // With an index, only the index counts, in its own order.
  WriteProtected(folder / ZqCryptoUtils::GetHashedFilenameForFilepath(ZqCryptoUtils::kVirtualFolderIndexName),
                 R"({"top": {"exceptions": {"z": {}, "y": {"info.json": "s"}}}})", '\0');
  EXPECT_EQ(store.ListFolders("top/exceptions"), (std::list<std::string>{"z", "y"}));
}

}  // namespace
