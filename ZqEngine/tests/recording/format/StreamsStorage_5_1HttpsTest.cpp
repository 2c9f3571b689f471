#include "Recording51TestSupport.h"

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/ZqlFileUtils.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace streams_storage_5_1_https_test {

namespace {

using namespace rec51;

// A recording served by a loopback HTTPS server opens through a local file holding its address,
// as version 11, and reads back through ranged requests.
TEST(StreamsStorage_5_1HttpsTest, ARecordingOverHttpsReadsBack) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_TOOL("openssl");
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  auto& servers = zqtest::LoopbackHttpsServers::Get();
  ASSERT_TRUE(servers.Available());
  const std::vector<Block> blocks = SampleBlocks(3);
  const std::filesystem::path served = servers.Root() / "remote-5-1.vel";
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open(served.string());
    writer.SetHashingScheme(HashingScheme::Sha256);
    Declare(writer);
    for (const Block& block : blocks) writer.AppendBlock(MakeBlock(block));
    writer.Close();
  }
  ZqTestTempFolder folder;
  const std::string urlFile = (folder / "remote.vel").string();
  ZqTestTempFolder::WriteFile(urlFile,
                              "https://localhost:" + std::to_string(servers.NginxPort()) + "/remote-5-1.vel\n");
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(urlFile), FileVersion::Storage_Version_5_1_Over_Https);
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(urlFile, Password(""), nullptr);
  EXPECT_EQ(ReadAll(*reader), blocks);
  reader->SetReadPosition(ZqTimestamp(blocks[15].timestamp));
  EXPECT_EQ(ReadAll(*reader).front(), blocks[15]);
  EXPECT_TRUE(reader->ValidateHashChain());
  std::filesystem::remove(served);
}

// A remote recording is fetched in chunks of 5 MiB, at most 50 of them kept: a 9 MiB recording
// lies in the two chunks that opening it fetches (the first, with the next one read ahead), so
// that it reads to its end after its server has lost it.
TEST(StreamsStorage_5_1HttpsTest, ARemoteRecordingIsFetchedInChunksOfFiveMebibytes) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_TOOL("openssl");
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  EXPECT_EQ(StreamsStorageReader_5_1_OverHttps::kFetchConfig.chunkSize, 5242880);
  EXPECT_EQ(StreamsStorageReader_5_1_OverHttps::kFetchConfig.cacheSize, 50);
  auto& servers = zqtest::LoopbackHttpsServers::Get();
  ASSERT_TRUE(servers.Available());
  std::vector<Block> blocks;
  for (int index = 0; index < 36; ++index) {
    blocks.push_back({{1, 0}, kBase + index * (kSecond / 10), Content(index, 256 * 1024)});
  }
  const std::filesystem::path served = servers.Root() / "remote-5-1-chunks.vel";
  {
    StreamsStorageWriter_5_1 writer;
    writer.Open(served.string());
    Declare(writer);
    for (const Block& block : blocks) writer.AppendBlock(MakeBlock(block));
    writer.Close();
  }
  ASSERT_GT(std::filesystem::file_size(served), 9u << 20);
  ASSERT_LT(std::filesystem::file_size(served), 2u * 5242880);
  ZqTestTempFolder folder;
  const std::string urlFile = (folder / "remote.vel").string();
  ZqTestTempFolder::WriteFile(urlFile,
                              "https://localhost:" + std::to_string(servers.NginxPort()) + "/remote-5-1-chunks.vel\n");
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(urlFile, Password(""), nullptr);
  std::filesystem::remove(served);
  EXPECT_EQ(ReadAll(*reader), blocks);
}

}  // namespace

}  // namespace streams_storage_5_1_https_test
