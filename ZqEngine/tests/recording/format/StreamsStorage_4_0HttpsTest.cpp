/*
 * Checks the remote way from end to end: the writer puts a file under the server's root,
 * ZqlFileUtils picks version and reader from the local address file, and the blocks that come back
 * are compared with those in memory.
 */
#include "Recording40TestSupport.h"

#include <core/recording/format/FileVersion.h>
#include <core/recording/format/ZqlFileUtils.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/ZqTestHttpsServers.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"

namespace streams_storage_4_0_https_test {

namespace {

using namespace rec40;

// A 4.0 recording served by a loopback HTTPS server opens through a local file holding its
// address, as version 10, and reads and positions through ranged requests.
TEST(StreamsStorage_4_0HttpsTest, ARecordingOverHttpsReadsBack) {
  ZQ_REQUIRE_TOOL("/usr/bin/python3");
  ZQ_REQUIRE_TOOL("openssl");
  ZQ_REQUIRE_TOOL("/usr/sbin/nginx");
  auto& servers = zqtest::LoopbackHttpsServers::Get();
  ASSERT_TRUE(servers.Available());
  const std::vector<Block> blocks = rec51::SampleBlocks(40);
  const std::filesystem::path served = servers.Root() / "remote-4-0.vel";
  WriteRecording(served.string(), blocks);
  ZqTestTempFolder folder;
  // The name ends in .vel like that of a recording, so it does not show that the file holds only
  // an address.
  const std::string urlFile = (folder / "remote.vel").string();
  ZqTestTempFolder::WriteFile(urlFile,
                              "https://localhost:" + std::to_string(servers.NginxPort()) + "/remote-4-0.vel\n");
  EXPECT_EQ(ZqlFileUtils::FindStorageVersion(urlFile), FileVersion::Storage_Version_4_0_Over_Https);
  const auto reader = ZqlFileUtils::GetCorrectInputStreamForFile(urlFile, rec51::Password(""), nullptr);
  EXPECT_EQ(reader->GetEndTimestamp().GetNanoSeconds(), blocks.back().timestamp);
  EXPECT_EQ(rec51::ReadAll(*reader), blocks);
  // Block 250 comes first only if no earlier block has its time, since positioning stops at the
  // first block at or after it.
  reader->SetReadPosition(ZqTimestamp(blocks[250].timestamp));
  EXPECT_EQ(rec51::ReadAll(*reader).front(), blocks[250]);
  // The recording lies outside the temporary folder, so the test removes it itself.
  std::filesystem::remove(served);
}

}  // namespace

}  // namespace streams_storage_4_0_https_test
