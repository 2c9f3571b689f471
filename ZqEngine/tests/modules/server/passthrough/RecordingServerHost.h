#pragma once

// zq-api-host as a recording server (--recording-server) in a private network of the test's own,
// for the tests that drive it from outside with the python clients of tests/data/passthrough.

#include <core/recording/format/MultiplexedOutputStreams.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/files/ZqFileDownload.h>
#include <core/serverclient/files/ZqWebsocketDownload.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/value/ZqValue.h>

#include <serverclient/connection/ZqServerTestSupport.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqProgramFftPlans.h>
#include <support/ZqScopedXdgFolders.h>
#include <support/ZqSpiral64Resources.h>
#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace recording_server_host {

inline const std::string kHost = ZQ_API_HOST_PATH;
inline constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
inline constexpr int64_t kBlockNs = 10'000'000;
inline constexpr int kSamplesInBlock = 480;

// A mono 48 kHz recording of 10 ms blocks from kStartNs, whose first sample counts the block,
// in the writer's format. Its one group has `groupAttributes`, its one stream is "stream".
inline void WriteRecording(MultiplexedOutputStreams& writer, const std::filesystem::path& path, int blocks,
                           const ZqKeyValueList& groupAttributes,
                           const ZqKeyValueList& stream = ZqKeyValueList{
                               {"Type", ZqValue("Audio")},
                               {"AudioFormat", ZqValue("InterleavedPcm16LE")},
                               {"SampleRate", ZqValue(48000.0)},
                               {"SamplesInBlock", ZqValue(static_cast<double>(kSamplesInBlock))},
                               {"ChannelCount", ZqValue(1.0)}}) {
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, groupAttributes);
  writer.SetStreamAttributes(StreamIdentifier{0, 0}, stream);
  std::vector<int16_t> samples(kSamplesInBlock);
  for (int b = 0; b < blocks; ++b) {
    samples[0] = static_cast<int16_t>(b);
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kStartNs + b * kBlockNs)},
        ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t), std::nullopt)}));
  }
  writer.Close();
}

// A recording server entered by address, which a server connection reaches at that address
// (loopback included); an announced record would be reached only at a .local host or a
// link-local address.
inline ZqNetService AddressRecord(const std::string& address) {
  ZqNetService service;
  service.name = address;
  service.domain = ".local";
  service.type = "manual";
  service.subtype = "manual";
  service.hostName = address;
  service.port = 8080;
  const std::string entry =
      "devdesc={\"Devicename\":\"Recording Server\",\"DeviceDescription\":\"\",\"DeviceType\":\"server\","
      "\"ServerVersion\":\"2.4.6\",\"ServerHardware\":\"unknown\"}";
  service.txtRecord = ZqHeapDataBlock::CreateFromString(std::string(1, static_cast<char>(entry.size())) + entry);
  return service;
}

// Our server connection to the host at 127.0.0.1, as the window's, connecting from its making
// on: "ready" in its events once it is, "update" for each content update the host pushes,
// "error" when its channel fails or ends.
struct ServerClient {
  ServerClient() { connection->Connect(Websocket::Plain, manager); }
  ~ServerClient() {
    connection->UnSubscribe(subscription);
    connection->Close();
  }
  ServerClient(const ServerClient&) = delete;
  ServerClient& operator=(const ServerClient&) = delete;

  std::shared_ptr<Websocket::ZqAsioWebsocketClientManager> manager =
      std::make_shared<Websocket::ZqAsioWebsocketClientManager>();
  std::shared_ptr<ZqServerConnection> connection = std::make_shared<ZqServerConnection>(AddressRecord("127.0.0.1"));
  Recorder events;
  ZqScopedConnection ready = connection->AddReadyCallback([this] { events.Add("ready"); });
  ZqScopedConnection error = connection->AddErrorCallback([this] { events.Add("error"); });
  std::shared_ptr<ZqServerSubscribeConnection> subscription =
      connection->Subscribe("com.brellix.storage.StorageModule.FileBrowserContentUpdated",
                            [this](const ZqKeyValueList&) { events.Add("update"); });

  // Whether the storage module's listing names the file.
  bool Lists(const std::filesystem::path& file) {
    auto listing = std::make_shared<std::promise<ZqKeyValueList>>();
    connection->SendWebSocketCommand("com.brellix.storage.StorageModule", "ListFiles",
                                     ZqKeyValueList{{"drive", ZqValue("*")}},
                                     [listing](const ZqKeyValueList& reply) { listing->set_value(reply); });
    auto listed = listing->get_future();
    if (listed.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return false;
    const ZqKeyValueList reply = listed.get();
    if (!reply.HasKey("files")) return false;
    for (const ZqValue& entry : reply.Get("files").GetValueList()) {
      if (entry.GetKeyValueList().Get("filename").GetString() == file.string()) return true;
    }
    return false;
  }

  // The files of the item on port 8081 once the host's archive has indexed it: a refused
  // listing waits for the next content update the host pushes.
  ZqWebsocketDownload::FileList ListWhenIndexed(ZqWebsocketDownload& download, const std::string& path) {
    for (int attempt = 0;; ++attempt) {
      const size_t seen = events.Count("update");
      ZqWebsocketDownload::FileList files;
      const auto listed = download.GetFilesOnServer(
          files, path, [](double, const std::string&) {}, [] { return false; });
      if (listed.first) return files;
      EXPECT_EQ(listed.second, "Failed to get file list from server");
      if (attempt == 8 || !events.WaitFor("update", seen + 1)) {
        ADD_FAILURE() << path << " was never listed";
        return {};
      }
    }
  }
};

// A download into `output` from the host at 127.0.0.1, as the program's downloads make it.
inline ZqWebsocketDownload MakeDownload(const std::filesystem::path& output) {
  return ZqWebsocketDownload(
      "127.0.0.1", Websocket::Plain, std::make_shared<Websocket::ZqAsioWebsocketClientManager>(),
      std::make_shared<ZqWebsocketDownloadFileStream>(output.string(), output.string() + ".zqdownload",
                                                      ZqFileDownloadNetwork::kMaximumFileSize),
      "sha256");
}

// A crowd of the passthrough test data's python scripts, run as a process of its own, which
// prints "HELD" once it holds its crowd, lets the crowd go once a line comes on the FIFO named
// last on its command line, and prints "DONE" at its end.
class HeldCrowd {
 public:
  // `arguments` after the python interpreter: the script (in tests/data/passthrough) and its
  // arguments; the FIFO (in `folder`) is added to them.
  HeldCrowd(std::vector<std::string> arguments, const std::filesystem::path& folder)
      : mRelease(folder / "release"), mProcess(Command(std::move(arguments), mRelease), folder / "crowd.log", true) {}

  // The lines before "HELD".
  std::string UntilHeld() {
    std::string output;
    for (std::string line = mProcess.ReadLine(std::chrono::seconds(120)); !line.empty() && line != "HELD";
         line = mProcess.ReadLine(std::chrono::seconds(120))) {
      output += line + "\n";
    }
    return output;
  }
  // Lets the crowd go; the lines from then on up to "DONE".
  std::string Release() {
    std::ofstream(mRelease) << "go\n";
    std::string output;
    for (std::string line = mProcess.ReadLine(std::chrono::seconds(120)); !line.empty();
         line = mProcess.ReadLine(std::chrono::seconds(120))) {
      output += line + "\n";
      if (line == "DONE") break;
    }
    return output;
  }

 private:
  static std::vector<std::string> Command(std::vector<std::string> arguments, const std::filesystem::path& release) {
    if (::mkfifo(release.c_str(), 0600) != 0) ADD_FAILURE() << "no FIFO " << release;
    arguments.front() = std::string(ZQ_TEST_DATA_DIR) + "/passthrough/" + arguments.front();
    arguments.insert(arguments.begin(), "/usr/bin/python3");
    arguments.push_back(release.string());
    return arguments;
  }

  const std::filesystem::path mRelease;
  zqtest::TestProcess mProcess;
};

class RecordingServerHost : public ::testing::Test {
 protected:
  std::filesystem::path SettingsFolder() const {
    return mXdg.Path() / "data" / "Brellix" / std::filesystem::path(kHost).filename();
  }
  // The host's recordings folder, the desktop's "Recordings".
  std::filesystem::path Recordings() const {
    return std::filesystem::path(std::getenv("XDG_DATA_HOME")).parent_path() / "desktop" / "Recordings";
  }

  // Runs `prepare`, then the command (the host's, perhaps behind a program that starts it) until
  // the host serves as a recording server, then `body`, all in a private network: a thread keeps
  // the network it was started in.
  void WithHost(const std::function<void()>& prepare, const std::vector<std::string>& command,
                const std::function<void()>& body) {
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork& network) {
      mNetwork = &network;
      ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
      ZqProgramFftPlans::Seed(SettingsFolder());
      std::filesystem::create_directories(Recordings());
      prepare();
      if (::testing::Test::HasFatalFailure()) return;
      zqtest::TestProcess host(command, mXdg.Path() / "host.log", true);
      mHostPid = host.Pid();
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

  // The lines of recording_server_commands.py.
  std::string Client(const std::string& arguments) const {
    return zqtest::Run("/usr/bin/python3 " + std::string(ZQ_TEST_DATA_DIR) +
                       "/passthrough/recording_server_commands.py " + arguments)
        .output;
  }

  ZqScopedXdgFolders mXdg;
  // The host's process while WithHost runs its body.
  pid_t mHostPid = -1;
  // The private network while WithHost runs (its second side for a second machine).
  ZqPrivateNetwork* mNetwork = nullptr;
};

}  // namespace recording_server_host
