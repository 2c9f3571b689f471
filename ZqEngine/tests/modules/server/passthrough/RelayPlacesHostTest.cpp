// The API host program as a recording server (--recording-server) under one tokenless peer that
// takes what it can of port 8081's relays and downloads (port_places.py, python3-websockets and
// raw sockets, from 14 addresses of a private network): 16 downloads that read nothing, one
// handshake with 130 relays that never start and 20 more handshakes with 16 relays each, enough
// to fill the port's threads. Our own server client (as the window's) from another address still
// relays and downloads within a second, the idle relays are closed 10 s after their metadata, the
// unread downloads are let go, and a relay of ours that the host closed before it was started
// opens again when started.
#include "RecordingServerHost.h"

#include <core/engine/ZqEngine.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/streamrelay/RelayStreamsConnection.h>

#include <engine/TestMainModule.h>
#include <support/ZqLogCapture.h>
#include <support/ZqSpeedBounds.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>

namespace relay_places_host_test {

using recording_server_host::kHost;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The numbers of the first line of `output` that `pattern` matches whole.
std::smatch Line(const std::string& output, const std::string& pattern) {
  std::smatch match;
  std::regex_search(output, match, std::regex("(^|\n)" + pattern + "\n"));
  return match;
}

// Milliseconds since `start`.
double Since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Whether the relay delivers a block of its first stream within the guard once started.
bool StartsRelaying(ServerStreamsConnection& relay) {
  auto block = std::make_shared<std::promise<void>>();
  auto once = std::make_shared<std::once_flag>();
  const ZqScopedConnection progression = relay.ConnectToTimestampProgressionSignal(
      [block, once](ZqTimestamp) { std::call_once(*once, [&] { block->set_value(); }); });
  relay.Start();
  return block->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

class RelayPlacesHostTest : public recording_server_host::RecordingServerHost {
 protected:
  fs::path Take() const { return Recordings() / "take.vel"; }
  fs::path Big() const { return Recordings() / "big.vel"; }
};

}  // namespace

TEST_F(RelayPlacesHostTest, AnotherPeersRelayAndDownloadAreServedWithinASecondAndIdleRelaysAreClosed) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  WithHost(
      [this] {
        StreamsStorageWriter_5_1 take;
        recording_server_host::WriteRecording(take, Take(), 100, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
        // Far more than the socket buffers between the host and a peer that reads nothing.
        StreamsStorageWriter_5_1 big;
        recording_server_host::WriteRecording(big, Big(), 20000, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
      },
      {kHost, "--recording-server"},
      [&] {
        ZqLogCapture log;
        auto main = std::make_unique<TestMainModule>("Zq Client");
        main->Setup(nullptr);
        ZqEngine engine(std::move(main), false);
        recording_server_host::ServerClient window;
        ASSERT_TRUE(window.events.WaitFor("ready"));
        {
          ZqWebsocketDownload lister = recording_server_host::MakeDownload(mXdg.Path() / "listed");
          ASSERT_FALSE(window.ListWhenIndexed(lister, Take().string()).empty());
          ASSERT_FALSE(window.ListWhenIndexed(lister, Big().string()).empty());
        }
        // Opened now and started only at the end: by then the host has closed it.
        const std::shared_ptr<ServerStreamsConnection> early =
            OpenRelayStreamsConnection("127.0.0.1", window.connection->GetSessionId(), "");

        recording_server_host::HeldCrowd crowd({"port_places.py", "crowd", Big().string()}, mXdg.Path());
        std::string output = crowd.UntilHeld();
        ASSERT_NE(output.find("DOWNLOADS 16 HELD\n"), std::string::npos) << output;

        // Our relay and our download while the crowd holds its own.
        const auto relayStart = Clock::now();
        std::shared_ptr<ServerStreamsConnection> relay;
        try {
          relay = OpenRelayStreamsConnection("127.0.0.1", window.connection->GetSessionId(), "");
          EXPECT_TRUE(StartsRelaying(*relay)) << "our relay under the crowd";
        } catch (const std::exception& e) {
          ADD_FAILURE() << "our relay under the crowd: " << e.what();
        }
        const double relayMs = Since(relayStart);
        const auto downloadStart = Clock::now();
        fs::create_directories(mXdg.Path() / "downloads");
        const fs::path downloaded = mXdg.Path() / "downloads" / Take().filename();
        ZqWebsocketDownload download = recording_server_host::MakeDownload(downloaded);
        ZqWebsocketDownload::FileList files;
        const auto progress = [](double, const std::string&) {};
        const auto never = [] { return false; };
        const auto listed = download.GetFilesOnServer(files, Take().string(), progress, never);
        EXPECT_TRUE(listed.first) << listed.second;
        if (listed.first) {
          download.InitState(Recordings().string(), files);
          EXPECT_EQ(download.DownloadFiles(Recordings().string(), files, progress, never),
                    (ZqWebsocketDownload::Outcome{true, "Done"}));
        }
        const double downloadMs = Since(downloadStart);
        const double bound = ZqSpeedBound(std::chrono::duration<double, std::milli>(1000)).count();
        EXPECT_LT(relayMs, bound) << "our relay's first block under the crowd";
        EXPECT_LT(downloadMs, bound) << "our download of " << fs::file_size(Take()) << " bytes under the crowd";
        EXPECT_TRUE(fs::exists(downloaded) && fs::file_size(downloaded) == fs::file_size(Take()));
        std::printf("RELAY %.0f ms DOWNLOAD %.0f ms\n", relayMs, downloadMs);
        if (relay) relay->Close();

        output += crowd.Release();
        EXPECT_NE(output.find("\nDONE\n"), std::string::npos) << output;
        EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
        // One session holds the relays of a client's window, not the port's threads.
        EXPECT_NE(output.find("ONE HANDSHAKE RELAYS 130 HELD 8\n"), std::string::npos) << output;
        // Its other 122 were refused for the session's bound, or for the port's threads if they
        // came when those were all taken. (The other sessions' refusals for either bound are
        // checked by the crowd against the relays it held open then.)
        int oneRefused = 0;
        int oneCrowdedOut = 0;
        const std::regex oneRefusal("(^|\n)ONE HANDSHAKE REFUSED ([^\n]*) ([0-9]+)(?=\n)");
        for (auto it = std::sregex_iterator(output.begin(), output.end(), oneRefusal); it != std::sregex_iterator();
             ++it) {
          const std::string reason = (*it)[2];
          EXPECT_TRUE(reason == "1013 Too many relays of the session" || reason == "1013 Too many connections")
              << output;
          oneRefused += std::stoi((*it)[3]);
          if (reason == "1013 Too many connections") oneCrowdedOut = std::stoi((*it)[3]);
        }
        EXPECT_EQ(oneRefused, 122) << output;
        EXPECT_NE(output.find("ONE HANDSHAKE REFUSED 1013 Too many relays of the session " +
                              std::to_string(122 - oneCrowdedOut) + "\n"),
                  std::string::npos)
            << output;
        // The other sessions' relays fill the port's threads beside the 16 downloads; our relay
        // and the connections of our download (its listing, its file) each took the place of
        // one of them, unless one found the place of the one before it free.
        const std::smatch others = Line(output, "OTHER RELAYS 320 HELD ([0-9]+)");
        ASSERT_FALSE(others.empty()) << output;
        EXPECT_GE(std::stoi(others[2]), 128 - 16 - 8) << output;
        EXPECT_NE(output.find("OTHER REFUSED 1013 Too many connections "), std::string::npos) << output;
        const std::smatch gaveUp = Line(output, "GAVE UP 1013 ([0-9]+) WHILE HELD ([0-9]+)");
        ASSERT_FALSE(gaveUp.empty()) << output;
        EXPECT_GE(std::stoi(gaveUp[3]), 2) << output;
        EXPECT_LE(std::stoi(gaveUp[3]), 3) << output;
        const std::smatch closed = Line(output, "IDLE RELAYS CLOSED 1008 ([0-9]+) AFTER ([0-9.]+)\\.\\.([0-9.]+) s");
        ASSERT_FALSE(closed.empty()) << output;
        EXPECT_EQ(std::stoi(closed[2]), 8 + std::stoi(others[2]) - std::stoi(gaveUp[2])) << output;
        EXPECT_GE(std::stod(closed[3]), 9.9) << output;
        EXPECT_LE(std::stod(closed[4]), 11.0) << output;
        EXPECT_NE(output.find("DOWNLOADS ENDED 16\n"), std::string::npos) << output;
        std::printf("%s\n", output.c_str());

        EXPECT_TRUE(StartsRelaying(*early)) << "our relay closed before it was started opens again";
        EXPECT_EQ(log.Count("The server closed the relay before it was asked for anything"), 1u);
        EXPECT_EQ(log.Count("Opened the relay from 127.0.0.1 again"), 1u);
        early->Close();
      });
}

}  // namespace relay_places_host_test
