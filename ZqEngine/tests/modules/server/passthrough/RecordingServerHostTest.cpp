// The API host program as a recording server (--recording-server) in a private network: the
// program's own server connection turns ready against it and hears of a recording made on it;
// an independent client (python3-websockets, recording_server_client.py) checks the command
// channel's exact replies and relays, each client in a session of its own, the stored
// recordings written here.
#include "RecordingServerHost.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/streamrelay/RelayStreamsConnection.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/value/ZqValue.h>
#include <zqf/version/ZqBuildInfo.h>

#include <engine/TestMainModule.h>
#include <serverclient/connection/ZqServerTestSupport.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqProgramFftPlans.h>
#include <support/ZqScopedXdgFolders.h>
#include <support/ZqSpiral64Resources.h>
#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace recording_server_host_test {

namespace {

const std::string kHost = ZQ_API_HOST_PATH;
constexpr int kTakes = 4;
constexpr int kBlocks = 300;
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int64_t kBlockNs = 10'000'000;
constexpr int kSamplesInBlock = 480;
constexpr const char* kContentUpdated = "com.brellix.storage.StorageModule.FileBrowserContentUpdated";

// Take k: a mono 48 kHz recording of 10 ms blocks whose first sample counts the block and whose
// second is k; its source attributes carry "Take" k.
void WriteTake(const std::filesystem::path& path, int take) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}, {"Take", ZqValue(static_cast<double>(take))}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("OmniAudio")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0},
                             ZqKeyValueList{{"Type", ZqValue("Audio")},
                                            {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                                            {"SampleRate", ZqValue(48000.0)},
                                            {"SamplesInBlock", ZqValue(static_cast<double>(kSamplesInBlock))},
                                            {"ChannelCount", ZqValue(1.0)}});
  std::vector<int16_t> samples(kSamplesInBlock);
  samples[1] = static_cast<int16_t>(take);
  for (int b = 0; b < kBlocks; ++b) {
    samples[0] = static_cast<int16_t>(b);
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kStartNs + b * kBlockNs)},
        ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t), std::nullopt)}));
  }
  writer.Close();
}

class RecordingServerHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("websockets");
    ZQ_REQUIRE_PYTHON_MODULE("jsonschema");
  }

  std::filesystem::path SettingsFolder() const {
    return mXdg.Path() / "data" / "Brellix" / std::filesystem::path(kHost).filename();
  }
  // The host's recordings folder, the desktop's "Recordings".
  std::filesystem::path Recordings() const {
    return std::filesystem::path(std::getenv("XDG_DATA_HOME")).parent_path() / "desktop" / "Recordings";
  }
  void WriteTakes() {
    std::filesystem::create_directories(Recordings());
    for (int take = 0; take < kTakes; ++take) WriteTake(Recordings() / ("take-" + std::to_string(take) + ".vel"), take);
  }

  // Runs body in a private network with the takes written and the host serving as a recording
  // server. Everything that may start a thread happens in there: a thread keeps the network it
  // was started in.
  template <typename Body>
  void WithHost(const std::vector<std::string>& hostArguments, Body body) {
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
      ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
      ZqProgramFftPlans::Seed(SettingsFolder());
      WriteTakes();
      std::vector<std::string> command = {kHost, "--recording-server"};
      command.insert(command.end(), hostArguments.begin(), hostArguments.end());
      zqtest::TestProcess host(command, mXdg.Path() / "host.log", true);
      std::string line;
      do {
        line = host.ReadLine(std::chrono::seconds(120));
      } while (!line.empty() && line.rfind("RECORDING SERVER ", 0) != 0);
      ASSERT_EQ(line, "RECORDING SERVER 8081") << "the host did not serve as a recording server";
      body();
      host.Stop();
      if (::testing::Test::HasFailure()) PrintHostLog();
      ZqProgramFftPlans::Keep(SettingsFolder());
    });
    if (skipped) GTEST_SKIP() << *skipped;
  }

  // The host's warnings and errors, for a failed test.
  void PrintHostLog() const {
    for (const auto& file : std::filesystem::directory_iterator(mXdg.Path() / "state" / "Brellix" / "Logs")) {
      std::printf("%s",
                  zqtest::Run("grep -h -e ERROR -e WARNING " + zqtest::Quoted(file.path().string())).output.c_str());
    }
  }

  // The independent client's lines.
  std::string Client(const std::string& arguments) {
    return zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                       "/passthrough/recording_server_client.py " + arguments)
        .output;
  }

  ZqScopedXdgFolders mXdg;
};

}  // namespace

TEST_F(RecordingServerHostTest, OurServerConnectionTurnsReadyAndHearsOfARecordingMadeOnTheHost) {
  const std::string token = zqtest::RunForOutput(kHost + " --create-token extended").output.substr(0, 64);
  WithHost({}, [&] {
    auto main = std::make_unique<TestMainModule>("Zq Client");
    main->Setup(nullptr);
    ZqEngine engine(std::move(main), false);
    auto connection = std::make_shared<ZqServerConnection>(recording_server_host::AddressRecord("127.0.0.1"));
    Recorder events;
    const ZqScopedConnection ready = connection->AddReadyCallback([&events] { events.Add("ready"); });
    const auto subscription = connection->Subscribe(kContentUpdated, [&events](const ZqKeyValueList& body) {
      events.Add("update " + ZqValue(body).ToJson(false));
    });
    // The connections live as long as their manager.
    const auto manager = std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
    connection->Connect(Websocket::Plain, manager);
    ASSERT_TRUE(events.WaitFor("ready"));

    EXPECT_EQ(connection->GetSessionId().size(), 64u) << connection->GetSessionId();
    EXPECT_EQ(connection->GetProductName(), "zq-api-host");
    EXPECT_EQ(connection->GetProductVersion(), zqf::GetVersion().ToString(ZqVersion::Full));
    EXPECT_TRUE(connection->SupportsLiveRelay());
    EXPECT_TRUE(connection->SupportsFileRelay());
    EXPECT_TRUE(connection->SupportsMultiRelay());
    EXPECT_TRUE(connection->SupportsFileDownloadViaWebSocket());
    EXPECT_TRUE(connection->SupportsContinuedFileDownloadViaWebSocket());
    // The name and description are the discovery's "GetCurrentServer", not the record's.
    std::string name = ZqPlatform::GetInstance()->GetHostname();
    if (const size_t local = name.find(".local"); name.size() >= 6 && local != std::string::npos) name.resize(local);
    EXPECT_EQ(connection->GetCommonName(), name);
    const auto description = connection->GetDescription();
    ASSERT_TRUE(description);
    EXPECT_EQ(description->deviceName, "zq-api-host");
    EXPECT_EQ(description->serverVersion, zqf::GetVersion().ToString(ZqVersion::Full));
    EXPECT_EQ(description->serverHardware, ZqPlatform::GetInstance()->GetHardwareName());

    // The session the handshake named relays a stored recording to our relay client.
    const std::string take = (Recordings() / "take-2.vel").string();
    std::shared_ptr<ServerStreamsConnection> relay;
    for (int attempt = 0; !relay; ++attempt) {
      const size_t seen = events.Count("update {}");
      try {
        relay = OpenRelayStreamsConnection("127.0.0.1", connection->GetSessionId(), take);
      } catch (const std::exception& error) {
        // Not indexed yet: the index's next change is pushed.
        ASSERT_LT(attempt, 8) << error.what();
        ASSERT_TRUE(events.WaitFor("update {}", seen + 1)) << error.what();
      }
    }
    EXPECT_EQ(relay->GetStartPosition(), ZqTimestamp(kStartNs));
    EXPECT_EQ(relay->GetEndPosition(), ZqTimestamp(kStartNs + (kBlocks - 1) * kBlockNs));
    relay->Close();

    // The frames table of an independent client, then a recording through the API that both
    // clients hear of.
    const size_t updatesBefore = events.Count("update {}");
    const std::string output = Client("table " + token);
    EXPECT_NE(output.find("BURST 200 ANSWERED 200\nTABLE DONE\n"), std::string::npos) << output;
    EXPECT_NE(output.find("RECORDED\n"), std::string::npos) << output;
    EXPECT_NE(output.find("UPDATE update:com.brellix.storage.StorageModule.FileBrowserContentUpdated:{}\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
    EXPECT_TRUE(events.WaitFor("update {}", updatesBefore + 1));
    connection->UnSubscribe(subscription);
    connection->Close();
  });
}

TEST_F(RecordingServerHostTest, EachClientRelaysItsOwnRecordingAndLosesItWithItsChannel) {
  WithHost({"--no-simulator"}, [&] {
    const std::string output = Client("relays " + zqtest::Quoted(Recordings().string()) + " " + std::to_string(kTakes) +
                                      " " + zqtest::Quoted(SettingsFolder().string()));
    EXPECT_NE(output.find("PAIR OWN RECORDINGS 0 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("CLOSED RELAY ENDED WITHIN A SECOND\n"), std::string::npos) << output;
    EXPECT_NE(output.find("OTHER RELAY GOES ON\n"), std::string::npos) << output;
    EXPECT_NE(output.find("NOTHING LEFT OF THE CLOSED CLIENT\n"), std::string::npos) << output;
    EXPECT_NE(output.find("OWN SESSIONS CLIENTS 20 ROUNDS 5 RIGHT 100 REFUSED 0\n"), std::string::npos) << output;
    EXPECT_NE(output.find("SHARED SESSION CLIENTS 8 ROUNDS 5 RIGHT 40 REFUSED 0\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("BAD"), std::string::npos) << output;
  });
}

}  // namespace recording_server_host_test
