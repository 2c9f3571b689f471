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

}  // namespace

}  // namespace streams_storage_5_1_https_test
