// The API host program's stream relay on port 8081, in a private network, with an independent
// client written from the relay protocol in python3-websockets: the live demo source relayed and
// decoded, refused sessions and paths, and a client that stops reading closed by the host.
#include "support/ZqProgramFftPlans.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTools.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

const std::string kHost = ZQ_API_HOST_PATH;

class RelayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_NAMESPACES("-rn");
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
    ZqProgramFftPlans::Seed(SettingsFolder());
  }
  void TearDown() override { ZqProgramFftPlans::Keep(SettingsFolder()); }
  // Where the host keeps its settings under the test's folders.
  std::filesystem::path SettingsFolder() const {
    return mXdg.Path() / "data" / "Brellix" / std::filesystem::path(kHost).filename();
  }
  // The client's lines.
  std::string Client(const std::string& mode, const std::string& hostArguments = "") {
    return zqtest::Run("unshare -rn /usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                       "/passthrough/relay_client.py " + kHost + " " + mode + " " + hostArguments)
        .output;
  }
  ZqScopedXdgFolders mXdg;
};

TEST_F(RelayHostTest, RelaysTheLiveDemoSourceAndRefusesWhatALiveSourceCannotDo) {
  const std::string output = Client("live");
  EXPECT_NE(output.find("RELAYING 8081 "), std::string::npos) << output;
  EXPECT_NE(output.find("BLOCKS 60 STREAMS ArrayAudio"), std::string::npos) << output;
  EXPECT_NE(output.find("LIVE DONE"), std::string::npos) << output;
  EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
  EXPECT_NE(output.find("HOST_EXIT 0"), std::string::npos) << output;
}

TEST_F(RelayHostTest, ClosesUnknownSessionsAndPathsOutsideTheStorageLocations) {
  const std::string output = Client("refuse");
  EXPECT_NE(output.find("REFUSED session \n"), std::string::npos) << output;
  EXPECT_NE(output.find("REFUSED file {\"eventType\":\"error\",\"reason\":\"Refused /etc/passwd: not an indexed "
                        "recording of a storage location\"}"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
}

TEST_F(RelayHostTest, ClosesAClientThatFallsBehind) {
  const std::string output = Client("stall", "--relay-queue-limit 1048576");
  EXPECT_NE(output.find("CLOSED FOR FALLING BEHIND"), std::string::npos) << output;
  EXPECT_NE(output.find("LOGGED FALLING BEHIND"), std::string::npos) << output;
  EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
  EXPECT_NE(output.find("HOST_EXIT 0"), std::string::npos) << output;
}

TEST_F(RelayHostTest, EndsWhileAClientRelays) {
  const std::string output = Client("hold");
  EXPECT_NE(output.find("HOLDING\nENDED WHILE RELAYING 0\nRELAY CLOSED\n"), std::string::npos) << output;
}

}  // namespace
