// The API host program as a recording server (--recording-server) whose 256 command channel
// places are taken by 300 addresses that each do the handshake and then say nothing
// (port_places.py, python3-websockets, in a private network): once they have been silent for
// 20 s each of 10 server connections of ours (as the window's) connects and lists the host's
// files, taking the place of one of them; a channel that asks something every 10 s keeps its
// place, and so do two of our connections that were there before the crowd.
#include "RecordingServerHost.h"

#include <core/engine/ZqEngine.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>

#include <engine/TestMainModule.h>

#include <memory>
#include <string>
#include <vector>

namespace channel_places_host_test {

using recording_server_host::kHost;
using recording_server_host::ServerClient;

class ChannelPlacesHostTest : public recording_server_host::RecordingServerHost {
 protected:
  std::filesystem::path Take() const { return Recordings() / "take.vel"; }
};

TEST_F(ChannelPlacesHostTest, SilentChannelsGiveTheirPlacesToServerConnectionsThatAsk) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  WithHost(
      [&] {
        StreamsStorageWriter_5_1 writer;
        recording_server_host::WriteRecording(writer, Take(), 100, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
      },
      {kHost, "--recording-server"},
      [&] {
        auto main = std::make_unique<TestMainModule>("Zq Client");
        main->Setup(nullptr);
        ZqEngine engine(std::move(main), false);
        std::vector<std::unique_ptr<ServerClient>> before;
        for (int i = 0; i < 2; ++i) {
          before.push_back(std::make_unique<ServerClient>());
          ASSERT_TRUE(before.back()->events.WaitFor("ready"));
        }
        for (int attempt = 0; !before.front()->Lists(Take()); ++attempt) {
          const size_t seen = before.front()->events.Count("update");
          ASSERT_TRUE(attempt < 8 && before.front()->events.WaitFor("update", seen + 1)) << "the take is not listed";
        }

        recording_server_host::HeldCrowd crowd({"port_places.py", "channels"}, mXdg.Path());
        std::string output = crowd.UntilHeld();
        // Our two and the asking channel hold three places.
        EXPECT_NE(output.find("SILENT 300 PLACED 253 REFUSED 47\n"), std::string::npos) << output;

        std::vector<std::unique_ptr<ServerClient>> newcomers;
        int listed = 0;
        for (int i = 0; i < 10; ++i) {
          newcomers.push_back(std::make_unique<ServerClient>());
          if (newcomers.back()->events.WaitFor("ready") && newcomers.back()->Lists(Take())) ++listed;
        }
        EXPECT_EQ(listed, 10) << "of our 10 server connections under the crowd";
        for (const auto& client : before) {
          EXPECT_EQ(client->events.Count("error"), 0u) << "one of ours from before the crowd lost its channel";
          EXPECT_TRUE(client->connection->IsRunning());
          EXPECT_TRUE(client->Lists(Take()));
        }

        output += crowd.Release();
        EXPECT_NE(output.find("\nGAVE UP 10\n"), std::string::npos) << output;
        EXPECT_NE(output.find("\nASKING CHANNEL KEPT ITS PLACE\n"), std::string::npos) << output;
        EXPECT_NE(output.find("\nDONE\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
      });
}

}  // namespace channel_places_host_test
