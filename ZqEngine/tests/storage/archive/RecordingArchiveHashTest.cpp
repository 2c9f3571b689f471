// Digests of recording files against Debian's md5sum, sha1sum and sha256sum.
#include <core/recording/format/RecordingHashChainCheck.h>
#include <core/storage/archive/RecordingArchive.h>

#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include "recording/format/Recording51TestSupport.h"
#include "storage/archive/ArchiveTestSupport.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace recording_archive_hash_test {

namespace {

namespace fs = std::filesystem;

// The first word that the tool prints for the file.
std::string ToolDigest(const std::string& tool, const fs::path& file) {
  const auto result = zqtest::RunForOutput(tool + " " + zqtest::Quoted(file.string()));
  return result.output.substr(0, result.output.find(' '));
}

std::map<std::string, std::string> HashList(const ZqKeyValueList& reply) {
  std::map<std::string, std::string> hashes;
  for (const ZqValue& entry : reply.Get("hashList").GetValueList()) {
    hashes[entry.GetKeyValueList().Get("type").GetString()] = entry.GetKeyValueList().Get("hash").GetString();
  }
  return hashes;
}

class RecordingArchiveHashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_TOOL("md5sum");
    ZQ_REQUIRE_TOOL("sha1sum");
    ZQ_REQUIRE_TOOL("sha256sum");
    fs::create_directories(location);
    locations = std::make_shared<archive_test::FixedLocations>(
        std::vector<StoragePartition>{{location.string(), ZqStorageType::InternalDrive}});
    archive = RecordingArchive::Create(locations, {});
  }

  ZqKeyValueList Finished(const fs::path& path) {
    ZqKeyValueList reply;
    EXPECT_TRUE(ZqWaitUntil([&] {
      reply = archive->GetHashForFile(path.string());
      return reply.HasKey("isValid") && reply.Get("isValid").GetBoolean();
    }));
    return reply;
  }

  ZqScopedXdgFolders xdg;
  ZqTestTempFolder folder;
  fs::path location = folder.Path() / "location";
  std::shared_ptr<archive_test::FixedLocations> locations;
  std::shared_ptr<RecordingArchive> archive;
};

TEST_F(RecordingArchiveHashTest, DigestsOfASingleFileRecordingEqualTheTools) {
  const auto description = ZqSpiral64Resources::MakeBinaryForm();
  ZQ_REQUIRE_PROVIDED(description, ZqSpiral64Resources::kNotWritten);
  const fs::path path = location / "a.vel";
  archive_test::WriteRecording(path, description, 0, 2);

  archive->SetCalculateHashForFile(path.string(), ZqHashTypes::SHA1, ZqHashTypes::MD5);
  const ZqKeyValueList reply = Finished(path);
  EXPECT_EQ(reply.Get("type").GetString(), "sha1");
  EXPECT_EQ(reply.Get("hash").GetString(), "Invalid sha");
  EXPECT_DOUBLE_EQ(reply.Get("calculationProgress").GetDouble(), 1.0);
  const auto& list = reply.Get("hashList").GetValueList();
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.begin()->GetKeyValueList().Get("type").GetString(), "sha1");
  EXPECT_EQ(HashList(reply), (std::map<std::string, std::string>{{"sha1", ToolDigest("sha1sum", path)},
                                                                 {"md5", ToolDigest("md5sum", path)}}));
  EXPECT_FALSE(reply.HasKey("hashFile"));

  // A second request changes nothing.
  archive->SetCalculateHashForFile(path.string(), ZqHashTypes::SHA256, ZqHashTypes::None);
  EXPECT_EQ(HashList(archive->GetHashForFile(path.string())).count("sha256"), 0u);
}

TEST_F(RecordingArchiveHashTest, AMovieIsHashedAsAPlainFile) {
  const fs::path path = location / "export.mp4";
  std::string content;
  for (int i = 0; i < 3'000'000; ++i) content.push_back(static_cast<char>(i * 31 + i / 7));
  ZqTestTempFolder::WriteFile(path, content);
  archive->SetCalculateHashForFile(path.string(), ZqHashTypes::SHA256, ZqHashTypes::None);
  const ZqKeyValueList reply = Finished(path);
  EXPECT_EQ(reply.Get("type").GetString(), "");
  EXPECT_EQ(HashList(reply), (std::map<std::string, std::string>{{"sha256", ToolDigest("sha256sum", path)}}));
}

TEST_F(RecordingArchiveHashTest, ABundleFolderIsHashedFileByFile) {
  const fs::path bundle = location / "b.zqbundle";
  fs::create_directories(bundle / "slices");
  ZqTestTempFolder::WriteFile(bundle / "meta.json", "{}");
  ZqTestTempFolder::WriteFile(bundle / "slices" / "0001.bin", std::string(100'000, 's'));
  archive->SetCalculateHashForFile(bundle.string(), ZqHashTypes::MD5, ZqHashTypes::None);
  const ZqKeyValueList reply = Finished(bundle);
  ASSERT_TRUE(reply.HasKey("hashFile"));
  const std::string text = reply.Get("hashFile").GetString();
  // One line per file with its md5sum digest, depth first, names in byte order.
  const std::string expected = ToolDigest("md5sum", bundle / "meta.json") + " meta.json\n" +
                               ToolDigest("md5sum", bundle / "slices" / "0001.bin") + " slices/0001.bin\n";
  EXPECT_EQ(text, expected);
  const auto textDigest = ZqRunReferenceTool("md5sum", text);
  ASSERT_TRUE(textDigest);
  EXPECT_EQ(HashList(reply), (std::map<std::string, std::string>{{"md5", textDigest->substr(0, 32)}}));
}

TEST_F(RecordingArchiveHashTest, AnUnknownPathIsReportedNotThrown) {
  const ZqKeyValueList reply = archive->GetHashForFile((location / "x.vel").string());
  EXPECT_EQ(reply.Get("status").GetString(), "error");
  EXPECT_EQ(reply.Get("message").GetString(),
            "Hash calculation for file " + (location / "x.vel").string() + " has not been enabled");
}

TEST_F(RecordingArchiveHashTest, HashingA51RecordingChecksItsHashChain) {
  using namespace rec51;
  const fs::path path = location / "hashed.vel";
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open(path.string());
    writer.SetHashingScheme(HashingScheme::Sha256);
    Declare(writer);
    for (const Block& block : SampleBlocks(3)) writer.AppendBlock(MakeBlock(block));
    writer.Close();
  }
  std::vector<uint8_t> bytes = FileBytes(path);
  const auto slices = Slices(bytes, HashingScheme::Sha256);
  ASSERT_EQ(slices.size(), 3u);
  const fs::path damaged = location / "damaged.vel";
  bytes[static_cast<size_t>(slices[1].position + 6)] ^= 0x04;
  StoreBytes(damaged, bytes);

  archive->SetCalculateHashForFile(path.string(), ZqHashTypes::SHA256, ZqHashTypes::SHA1);
  archive->SetCalculateHashForFile(damaged.string(), ZqHashTypes::SHA256, ZqHashTypes::SHA1);
  const ZqKeyValueList intact = Finished(path);
  EXPECT_EQ(intact.Get("hashChain").GetString(), "intact");
  EXPECT_EQ(intact.Get("hashChainMessage").GetString(), "The recording matches the checksums written while recording.");
  EXPECT_EQ(HashList(intact).at("sha256"), ToolDigest("sha256sum", path));

  const ZqKeyValueList reply = Finished(damaged);
  EXPECT_EQ(reply.Get("hashChain").GetString(), "damaged");
  EXPECT_EQ(reply.Get("hashChainMessage").GetString(),
            RecordingHashChainCheck::Describe({ZqTimestamp(slices[1].start), ZqTimestamp(slices[1].end)},
                                              ZqTimestamp(slices[0].start)));
  EXPECT_EQ(HashList(reply).at("sha256"), ToolDigest("sha256sum", damaged)) << "the file's digest all the same";
}

}  // namespace

}  // namespace recording_archive_hash_test
