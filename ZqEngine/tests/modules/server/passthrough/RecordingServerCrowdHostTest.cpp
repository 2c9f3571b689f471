// The API host program as a recording server (--recording-server) under hostile crowds on port
// 8081, in a private network, driven by recording_server_crowd.py (python3-websockets and raw
// sockets): 300 command websockets from one address that never send a frame, and 520 from 40
// addresses that do the handshake and then stay silent, while an Extended client of the API, a
// relay client and our own server connection (as the window's) are served; frames beyond the
// port's bounds are refused by their header, and 60 clients sending frames of 29 MB leave the
// host's memory as it was, as do 2,000 clients that do the handshake and close.
#include "RecordingServerHost.h"

#include <core/engine/ZqEngine.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/files/ZqFileDownload.h>
#include <core/serverclient/files/ZqWebsocketDownload.h>

#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>

#include <engine/TestMainModule.h>
#include <serverclient/connection/ZqServerTestSupport.h>
#include <support/ZqTestTempFolder.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <string>

namespace recording_server_crowd_host_test {

using recording_server_host::kHost;

namespace {

namespace fs = std::filesystem;

const ZqWebsocketDownload::Progress kNoProgress = [](double, const std::string&) {};
const ZqWebsocketDownload::Cancel kNeverCancel = [] { return false; };

// The numbers of the first line of `output` that `pattern` matches whole.
std::smatch Line(const std::string& output, const std::string& pattern) {
  std::smatch match;
  std::regex_search(output, match, std::regex("(^|\n)" + pattern + "\n"));
  return match;
}

class RecordingServerCrowdHostTest : public recording_server_host::RecordingServerHost {
 protected:
  fs::path Take() const { return Recordings() / "take.vel"; }

  // Runs body while the host serves as a recording server, with an Extended token made and the
  // take written.
  void Serving(const std::function<void()>& body) {
    WithHost(
        [this] {
          mToken = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
          StreamsStorageWriter_5_1 writer;
          recording_server_host::WriteRecording(writer, Take(), 100, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
        },
        {kHost, "--recording-server"}, body);
  }

  // Our server connection, as the window's.
  using WindowSide = recording_server_host::ServerClient;

  // The take's files as the program's download lists them on port 8081.
  ZqWebsocketDownload::FileList DownloadListing() {
    const fs::path output = mXdg.Path() / "downloaded.vel";
    ZqWebsocketDownload download(
        "127.0.0.1", Websocket::Plain, std::make_shared<Websocket::ZqAsioWebsocketClientManager>(),
        std::make_shared<ZqWebsocketDownloadFileStream>(output.string(), output.string() + ".zqdownload",
                                                        ZqFileDownloadNetwork::kMaximumFileSize),
        "sha256");
    ZqWebsocketDownload::FileList files;
    const auto listed = download.GetFilesOnServer(files, Take().string(), kNoProgress, kNeverCancel);
    EXPECT_TRUE(listed.first) << listed.second;
    return files;
  }

  // Runs the crowd of `mode` against the serving host; while it holds its crowd, our server
  // connection connects and lists the take (which the host has indexed before the crowd came).
  // The crowd's output.
  std::string UnderCrowd(const std::string& mode) {
    auto main = std::make_unique<TestMainModule>("Zq Client");
    main->Setup(nullptr);
    ZqEngine engine(std::move(main), false);
    {
      WindowSide first;
      EXPECT_TRUE(first.events.WaitFor("ready"));
      for (int attempt = 0; !first.Lists(Take()); ++attempt) {
        const size_t seen = first.events.Count("update");
        if (attempt == 8 || !first.events.WaitFor("update", seen + 1)) {
          ADD_FAILURE() << Take() << " was never listed";
          return "";
        }
      }
    }
    const fs::path release = mXdg.Path() / "release";
    EXPECT_EQ(::mkfifo(release.c_str(), 0600), 0);
    zqtest::TestProcess crowd(
        {"/usr/bin/python3", std::string(ZQ_TEST_DATA_DIR) + "/passthrough/recording_server_crowd.py", mode, mToken,
         SettingsFolder().string(), release.string()},
        mXdg.Path() / "crowd.log", true);
    std::string output;
    for (std::string line = crowd.ReadLine(std::chrono::seconds(120)); !line.empty() && line != "HELD";
         line = crowd.ReadLine(std::chrono::seconds(120))) {
      output += line + "\n";
    }
    {
      WindowSide window;
      EXPECT_TRUE(window.events.WaitFor("ready")) << "our server connection under the crowd";
      EXPECT_TRUE(window.Lists(Take())) << "the storage listing under the crowd";
      EXPECT_EQ(DownloadListing(),
                (ZqWebsocketDownload::FileList{{Take().string(), static_cast<int64_t>(fs::file_size(Take()))}}))
          << "the download's listing under the crowd";
      // The take itself, as the window downloads a recording (into a folder of its own, under its
      // name), with its hash.
      const fs::path brought = mXdg.Path() / "brought" / Take().filename();
      fs::create_directories(brought.parent_path());
      ZqFileDownloadNetwork download(brought.string(), Take().string(), "127.0.0.1", ZqFileDownloadNetwork::Plain);
      const auto outcome = download.Run(kNoProgress, kNeverCancel);
      EXPECT_TRUE(outcome.success) << "the download under the crowd: " << outcome.message;
      EXPECT_EQ(outcome.hashMethod, "sha256") << outcome.message;
      EXPECT_FALSE(outcome.hash.empty()) << outcome.message;
      EXPECT_TRUE(ZqTestTempFolder::ReadFile(brought) == ZqTestTempFolder::ReadFile(Take()))
          << "the bytes downloaded under the crowd";
    }
    std::ofstream(release) << "go\n";
    for (std::string line = crowd.ReadLine(std::chrono::seconds(120)); !line.empty();
         line = crowd.ReadLine(std::chrono::seconds(120))) {
      output += line + "\n";
      if (line == "DONE") break;
    }
    EXPECT_NE(output.find("\nDONE\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
    return output;
  }

  // The Extended client's round trips on port 8888 (milliseconds) and the relay client, while the
  // crowd is held: a median of 50 ms at most and none above a second, on a loaded test machine
  // (a healthy host answers within a millisecond).
  static void ExpectApiAndRelayServed(const std::string& output) {
    EXPECT_NE(output.find("\nRELAYED 10 BLOCKS\n"), std::string::npos) << output;
    const std::smatch trips = Line(output, "ROUND TRIPS ([0-9]+) MEDIAN ([0-9.]+) MAX ([0-9.]+)");
    ASSERT_FALSE(trips.empty()) << output;
    EXPECT_GE(std::stoi(trips[2]), 20) << output;
    EXPECT_LT(std::stod(trips[3]), 50) << output;
    EXPECT_LT(std::stod(trips[4]), 1000) << output;
    std::printf("%s\n", trips[0].str().c_str());
  }

  std::string mToken;
};

}  // namespace

// 300 channels from one address that never send a frame: 32 stay (the bound of one address), the
// others are crowded out at once, and those 32 are closed once their 10 s are up.
TEST_F(RecordingServerCrowdHostTest, IdleChannelsFromOneAddressAreBoundedAndClosedWhileTheOthersAreServed) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  Serving([&] {
    const std::string output = UnderCrowd("idle");
    EXPECT_NE(output.find("IDLE 300 OPEN 32 CLOSED 1013 268\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nSTILL HELD 32\n"), std::string::npos) << output;
    ExpectApiAndRelayServed(output);
    const std::smatch closed = Line(output, "CLOSED 1008 ([0-9]+) AFTER ([0-9.]+)\\.\\.([0-9.]+) s");
    ASSERT_FALSE(closed.empty()) << output;
    EXPECT_EQ(closed[2], "32") << output;
    EXPECT_GE(std::stod(closed[3]), 9.9) << output;
    EXPECT_LE(std::stod(closed[4]), 11.0) << output;
    std::printf("%s\n", closed[0].str().c_str());
  });
}

// 13 channels from each of 40 addresses that do the handshake and stay: 256 keep their sessions,
// as evenly as the addresses came, the others are refused; a newcomer from an address of its own
// takes the place of the oldest channel of an address holding the most.
TEST_F(RecordingServerCrowdHostTest, HandshakenChannelsKeepTheirBoundAndANewcomerGetsAPlace) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  Serving([&] {
    const std::string output = UnderCrowd("sessions");
    EXPECT_NE(output.find("SESSIONS 520 OPEN 256 REFUSED 264 GAVE UP 0 PER ADDRESS 6..7\n"), std::string::npos)
        << output;
    ExpectApiAndRelayServed(output);
    EXPECT_NE(output.find("\nSTILL HELD 255\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\nCLOSED FOR THE NEWCOMER 1\n"), std::string::npos) << output;
  });
}

// 60 clients past their handshake that send frames of 29 MB are each closed after 1 MiB of it,
// and the host's resident memory stays where it was; frames beyond the port's bounds are refused
// by their header (1009): 8192 bytes before the handshake, 1 MiB after it and on a relay.
TEST_F(RecordingServerCrowdHostTest, FramesBeyondTheBoundsAreRefusedByTheirHeader) {
  ZQ_REQUIRE_PYTHON_MODULE("websockets");
  ZQ_REQUIRE_TOOL("ss");
  Serving([&] {
    const std::string output = zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                                           "/passthrough/recording_server_crowd.py frames " + std::to_string(mHostPid) +
                                           " " + zqtest::Quoted(SettingsFolder().string()))
                                   .output;
    EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
    EXPECT_NE(output.find("BOUND before-handshake-8193 1009\n"), std::string::npos) << output;
    EXPECT_NE(output.find("BOUND after-handshake-1MiB answered 1:com.brellix.webinterface.WebInterfaceModule."
                          "UnknownCommandError\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("BOUND after-handshake-1MiB+1 1009\n"), std::string::npos) << output;
    EXPECT_NE(output.find("BOUND relay-1MiB+1 1009\n"), std::string::npos) << output;
    const std::smatch big = Line(output, "BIG 60 CLOSED 1009 ([0-9]+) WITHIN ([0-9.]+) s");
    ASSERT_FALSE(big.empty()) << output;
    EXPECT_EQ(big[2], "60") << output;
    EXPECT_LT(std::stod(big[3]), 5) << output;
    // What the frames cost, on a host that has served as many clients at once before: the first
    // handshakes of a crowd grow its pools and heaps once (the cold figure is printed).
    const std::smatch memory = Line(output, "MEMORY COLD ([0-9]+) BEFORE ([0-9]+) PEAK ([0-9]+) AFTER ([0-9]+)");
    ASSERT_FALSE(memory.empty()) << output;
    const long before = std::stol(memory[3]);
    EXPECT_LT(std::stol(memory[4]) - before, 100 * 1024) << output;
    EXPECT_LT(std::stol(memory[5]) - before, 100 * 1024) << output;
    std::printf("%s\n", memory[0].str().c_str());
  });
}

// Clients that each do the handshake and close: once a warm-up has grown the host's pools, 2,000
// more leave its resident memory within 2 MiB of where it was; each one's session (with its
// synchroniser of the live sources) goes whole.
TEST_F(RecordingServerCrowdHostTest, HandshakesAndClosesLeaveTheMemoryWhereItWas) {
  ZQ_REQUIRE_TOOL("ss");
  Serving([&] {
    const std::string output =
        zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                    "/passthrough/recording_server_crowd.py handshakes " + std::to_string(mHostPid) + " " +
                    zqtest::Quoted(SettingsFolder().string()) + " 2000")
            .output;
    EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
    const std::smatch memory = Line(output, "HANDSHAKES 2000 MEMORY BEFORE ([0-9]+) AFTER ([0-9]+)");
    ASSERT_FALSE(memory.empty()) << output;
#if !defined(__SANITIZE_THREAD__)
    // Under the thread sanitizer the resident size is the sanitizer's: its allocator never gives
    // pages back and its shadow grows with every page the heap touches once, about 3 kB a
    // handshake, while the bytes the host holds stay where they were (86 MB before and after).
    EXPECT_LT(std::stol(memory[3]) - std::stol(memory[2]), 2 * 1024) << output;
#endif
    std::printf("%s%s\n", Line(output, "(WARM-UP [0-9]+ x 250)")[2].str().c_str(), memory[0].str().c_str());
  });
}

}  // namespace recording_server_crowd_host_test
