// The API host program as a recording server (--recording-server) in a private network, handing
// out the recordings of its storage location: our own downloads (ZqFileDownloadNetwork and
// ZqWebsocketDownload) bring a recording and a bundle whose hash texts sha256sum confirms, and a
// download cut half-way, with the host killed and started again, goes on from its partial file;
// curl fetches the recording files on port 8080 and the host's picture, and the thumbnail that
// djpeg decodes is the one our remote archive gets. Paths outside the indexed recordings (a
// system file, a ".." step, links out of the location) get the text answer or 404 with no byte
// of any file.
#include "RecordingServerHost.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/recording/format/StreamsStorageWriter_5_1.h>
#include <core/serverclient/archive/RemoteArchive.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/files/ZqFileDownload.h>
#include <core/serverclient/files/ZqWebsocketDownload.h>
#include <core/store/keyvalue/ZqKeyValueBinaryStore.h>
#include <core/stream/block/MultiplexedStreamBlock.h>

#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/network/dnssd/ZqNetService.h>
#include <zqf/network/websocket/ZqWebSocketData.h>
#include <zqf/network/wsclient/ZqAsioWebsocketClientManager.h>
#include <zqf/network/wsclient/ZqWebSocketClient.h>
#include <zqf/value/ZqValue.h>

#include <engine/TestMainModule.h>
#include <serverclient/connection/ZqServerTestSupport.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqProgramFftPlans.h>
#include <support/ZqScopedXdgFolders.h>
#include <support/ZqTestHttpsServers.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace recording_server_files_host_test {

namespace {

namespace fs = std::filesystem;

const std::string kHost = ZQ_API_HOST_PATH;
constexpr int64_t kStartNs = 1'700'000'000'000'000'000;
constexpr int64_t kBlockNs = 10'000'000;
constexpr int kSamplesInBlock = 480;
constexpr int kClipFrames = 24;
constexpr const char* kListFailure = "Failed to get file list from server";

// A mono 48 kHz recording of 300 blocks of 10 ms.
void WriteTake(const fs::path& path) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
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
  for (int b = 0; b < 300; ++b) {
    samples[0] = static_cast<int16_t>(b);
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(MultiplexedStreamBlock{
        BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kStartNs + b * kBlockNs)},
        ZqHeapDataBlock::CreateByCopyingData(samples.data(), samples.size() * sizeof(int16_t), std::nullopt)}));
  }
  writer.Close();
}

// A camera recording of kClipFrames motion-JPEG frames of noise, some MiB: the archive makes
// its thumbnail from the first frame.
void WriteClip(const fs::path& path) {
  StreamsStorageWriter_5_1 writer;
  writer.Open(path.string());
  writer.SetSourceAttributes(ZqKeyValueList{{"Type", ZqValue("File")}});
  writer.SetStreamGroupCount(1);
  writer.SetStreamCount(0, 1);
  writer.SetGroupAttributes(0, ZqKeyValueList{{"Type", ZqValue("ExternalVideoFeed")}});
  writer.SetStreamAttributes(StreamIdentifier{0, 0},
                             ZqKeyValueList{{"Type", ZqValue("VideoStream")}, {"VideoFormat", ZqValue("MotionJpeg")}});
  uint32_t noise = 12345;
  for (int frame = 0; frame < kClipFrames; ++frame) {
    auto image = std::make_shared<RawRgbImage>(RawRgbImage::Size{640, 480}, 3, 640 * 3);
    for (int i = 0; i < 640 * 480 * 3; ++i) {
      noise = noise * 1664525u + 1013904223u;
      image->Data()[i] = static_cast<uint8_t>(noise >> 24);
    }
    writer.AppendBlock(std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{StreamIdentifier{0, 0}, ZqTimestamp(kStartNs + frame * 100 * kBlockNs)},
                               JpegCodec::EncodeRawToJpeg(image, 0.9f)}));
  }
  writer.Close();
}

void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Sha256(const fs::path& path) {
  return zqtest::RunForOutput("sha256sum " + zqtest::Quoted(path.string())).output.substr(0, 64);
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  return zqtest::Run("cmp " + zqtest::Quoted(a.string()) + " " + zqtest::Quoted(b.string())).exitCode == 0;
}

const ZqWebsocketDownload::Progress kNoProgress = [](double, const std::string&) {};
const ZqWebsocketDownload::Cancel kNeverCancel = [] { return false; };

// The answers of the download endpoint to one request target, in order: "text <text>", "files
// <count>" for a file list, "block <offset> <size>" for a file's block.
std::vector<std::string> DownloadAnswers(const std::string& target) {
  Websocket::ZqAsioWebsocketClientManager manager;
  std::vector<std::string> answers;
  try {
    const auto client = manager.Create(Websocket::Plain, "127.0.0.1", ZqWebsocketDownload::kPort,
                                       std::string(ZqWebsocketDownload::kEndpoint) + target);
    for (;;) {
      const auto message = client->ReadData(10000);
      if (!message) break;
      if (message->IsOfType(ZqWebSocketData::Text)) {
        answers.push_back("text " + message->GetString());
      } else {
        const ZqKeyValueList list = ZqKeyValueBinaryStore().Load(ZqBufferIoStream::Open(message->GetBinary()));
        answers.push_back(list.HasKey("files")
                              ? "files " + std::to_string(list.Get("files").GetKeyValueList().Size())
                              : "block " + std::to_string(list.Get("byteOffsetWithinCurrentFile").GetInt()) + " " +
                                    std::to_string(list.Get("dataBlock").GetData()->Size()));
      }
    }
  } catch (const std::exception&) {
    // The server closed the connection after its answer.
  }
  return answers;
}

// curl's status and body size of a GET, the body kept in `body`.
std::string Fetch(const std::string& url, const fs::path& body) {
  return zqtest::RunForOutput("curl -s --path-as-is -o " + zqtest::Quoted(body.string()) +
                              " -w '%{http_code} %{size_download}' " + zqtest::Quoted(url))
      .output;
}

class RecordingServerFilesHostTest : public ::testing::Test {
 protected:
  fs::path SettingsFolder() const { return mXdg.Path() / "data" / "Brellix" / fs::path(kHost).filename(); }
  // The host's recordings folder, the desktop's "Recordings".
  fs::path Recordings() const {
    return fs::path(std::getenv("XDG_DATA_HOME")).parent_path() / "desktop" / "Recordings";
  }
  fs::path Outside() const { return mXdg.Path() / "outside"; }
  fs::path Clip() const { return Recordings() / "clip.vel"; }
  fs::path Bundle() const { return Recordings() / "b.zqbundle"; }

  // The location's recordings, a bundle holding links out of it, a recording outside it with a
  // link to it from inside, and a file of the location that is no recording.
  void WriteRecordings() {
    fs::create_directories(Recordings());
    WriteClip(Clip());
    WriteTake(Recordings() / "take.vel");
    fs::create_directories(Bundle() / "notes");
    WriteTake(Bundle() / "take.vel");
    WriteText(Bundle() / "labels.json", "{\"labels\": [\"drone\"]}\n");
    WriteText(Bundle() / "notes" / "readme.txt", "Taken at the test site.\n");
    fs::create_directory_symlink(Outside(), Bundle() / "elsewhere");
    fs::create_symlink("/etc/passwd", Bundle() / "escape");
    fs::create_directories(Outside());
    WriteTake(Outside() / "outside.vel");
    fs::create_symlink(Outside() / "outside.vel", Recordings() / "linked.vel");
    WriteText(Recordings() / "notes.txt", "not a recording\n");
  }

  // Starts the host, its standard error into the log file, and waits until it serves its files.
  std::unique_ptr<zqtest::TestProcess> StartHost(const fs::path& log) {
    auto host = std::make_unique<zqtest::TestProcess>(
        std::vector<std::string>{kHost, "--recording-server", "--no-simulator"}, log, true);
    std::string line;
    do {
      line = host->ReadLine(std::chrono::seconds(120));
    } while (!line.empty() && line.rfind("RECORDING FILES ", 0) != 0);
    EXPECT_EQ(line, "RECORDING FILES 8080") << "the host did not serve its recording files";
    return host;
  }

  // Runs body in a private network with the recordings written.
  template <typename Body>
  void InPrivateNetwork(Body body) {
    const auto skipped = ZqRunInPrivateNetwork({}, [&](ZqPrivateNetwork&) {
      ZqProgramFftPlans::Seed(SettingsFolder());
      WriteRecordings();
      body();
      ZqProgramFftPlans::Keep(SettingsFolder());
    });
    if (skipped) GTEST_SKIP() << *skipped;
  }

  // Our server connection to the host, ready.
  struct Client : recording_server_host::ServerClient {
    Client() { EXPECT_TRUE(events.WaitFor("ready")); }
  };

  ZqWebsocketDownload Download(const fs::path& output) { return recording_server_host::MakeDownload(output); }

  ZqScopedXdgFolders mXdg;
};

}  // namespace

TEST_F(RecordingServerFilesHostTest, HandsOutTheIndexedRecordingsAndNothingElse) {
  ZQ_REQUIRE_TOOL("sha256sum");
  ZQ_REQUIRE_TOOL("cmp");
  ZQ_REQUIRE_TOOL("curl");
  ZQ_REQUIRE_TOOL("pngcheck");
  ZQ_REQUIRE_TOOL("djpeg");
  InPrivateNetwork([&] {
    const auto host = StartHost(mXdg.Path() / "host.log");
    auto main = std::make_unique<TestMainModule>("Zq Client");
    main->Setup(nullptr);
    ZqEngine engine(std::move(main), false);
    Client client;
    const fs::path downloads = mXdg.Path() / "downloads";
    fs::create_directories(downloads / "network");
    fs::create_directories(downloads / "app");

    // The bundle's regular files, in byte order, named below the path asked; its links are left out.
    {
      auto lister = Download(downloads / "lister");
      client.ListWhenIndexed(lister, Clip().string());
      client.ListWhenIndexed(lister, (Recordings() / "take.vel").string());
      const auto files = client.ListWhenIndexed(lister, Bundle().string());
      const std::string b = Bundle().string();
      const auto size = [this](const char* name) { return static_cast<int64_t>(fs::file_size(Bundle() / name)); };
      EXPECT_EQ(files, (ZqWebsocketDownload::FileList{{b + "/labels.json", size("labels.json")},
                                                      {b + "/notes/readme.txt", size("notes/readme.txt")},
                                                      {b + "/take.vel", size("take.vel")}}));
    }

    // A single recording and a bundle through the network file download; the hash texts are
    // what sha256sum says of the files brought.
    {
      ZqFileDownloadNetwork single((downloads / "network" / "clip.vel").string(), Clip().string(), "127.0.0.1",
                                   ZqFileDownloadNetwork::Plain);
      const auto outcome = single.Run(kNoProgress, kNeverCancel);
      EXPECT_TRUE(outcome.success) << outcome.message;
      EXPECT_EQ(outcome.message, "Done");
      EXPECT_TRUE(SameBytes(downloads / "network" / "clip.vel", Clip()));
      EXPECT_EQ(outcome.hashMethod, "sha256");
      EXPECT_EQ(outcome.hash, Sha256(downloads / "network" / "clip.vel") + " \n");
    }
    const auto bundleHashText = [](const fs::path& bundle) {
      return Sha256(bundle / "labels.json") + " \n" + Sha256(bundle / "notes" / "readme.txt") + " readme.txt\n" +
             Sha256(bundle / "take.vel") + " \n";
    };
    {
      const fs::path brought = downloads / "network" / "b.zqbundle";
      ZqFileDownloadNetwork bundle(brought.string(), Bundle().string(), "127.0.0.1", ZqFileDownloadNetwork::Plain);
      const auto outcome = bundle.Run(kNoProgress, kNeverCancel);
      EXPECT_TRUE(outcome.success) << outcome.message;
      EXPECT_EQ(outcome.hash, bundleHashText(brought));
      for (const char* name : {"labels.json", "notes/readme.txt", "take.vel"}) {
        EXPECT_TRUE(SameBytes(brought / name, Bundle() / name)) << name;
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(brought / "escape")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(brought / "elsewhere")));
    }
    // The bundle as the source browser brings it: the folder and the item's name, the resume
    // point, then the files.
    {
      const fs::path brought = downloads / "app" / "b.zqbundle";
      auto download = Download(brought);
      ZqWebsocketDownload::FileList files;
      const auto listed =
          download.GetFilesOnServer(files, Recordings().string() + "/b.zqbundle", kNoProgress, kNeverCancel);
      ASSERT_TRUE(listed.first) << listed.second;
      download.InitState(Recordings().string(), files);
      const auto outcome = download.DownloadFiles(Recordings().string(), files, kNoProgress, kNeverCancel);
      EXPECT_EQ(outcome, (ZqWebsocketDownload::Outcome{true, "Done"}));
      EXPECT_EQ(download.GetHashFromVerification(), bundleHashText(brought));
    }

    // Paths outside the indexed recordings get the text answer, which the client reports.
    const std::string location = Recordings().string();
    const std::vector<std::string> refused = {
        "/etc/passwd",
        location + "/../Recordings/take.vel",
        location + "/linked.vel",
        location + "/b.zqbundle/elsewhere/outside.vel",
        location + "/b.zqbundle/escape",
        (Outside() / "outside.vel").string(),
        location + "/notes.txt",
        location,
    };
    for (const std::string& path : refused) {
      auto download = Download(downloads / "refused");
      ZqWebsocketDownload::FileList files;
      EXPECT_EQ(download.GetFilesOnServer(files, path, kNoProgress, kNeverCancel),
                (ZqWebsocketDownload::Outcome{false, kListFailure}))
          << path;
      const std::vector<std::string> answers =
          DownloadAnswers("/?path=" + ZqWebsocketDownload::EncodeQueryValue(path) + "&hashmethod=sha256&filepos=0");
      ASSERT_EQ(answers.size(), 1u) << path;
      EXPECT_EQ(answers[0], "text Refused " + path + ": not an indexed recording of a storage location");
    }
    // A file inside the bundle is fetched, never listed as an item of its own; an offset must be a
    // byte offset.
    EXPECT_EQ(
        DownloadAnswers("/?listFiles=" + ZqWebsocketDownload::EncodeQueryValue(location + "/b.zqbundle/labels.json")),
        (std::vector<std::string>{"text Refused " + location +
                                  "/b.zqbundle/labels.json: not an indexed recording of a storage location"}));
    EXPECT_EQ(DownloadAnswers("/?path=" + ZqWebsocketDownload::EncodeQueryValue(location + "/b.zqbundle/labels.json") +
                              "&hashmethod=sha256&filepos=0"),
              (std::vector<std::string>{"block 0 " + std::to_string(fs::file_size(Bundle() / "labels.json")),
                                        "text " + Sha256(Bundle() / "labels.json")}));
    // From an offset on, and from the end on (the digest alone), the digest is always the whole file's.
    const std::string labels = "/?path=" + ZqWebsocketDownload::EncodeQueryValue(location + "/b.zqbundle/labels.json");
    const auto labelsSize = static_cast<int64_t>(fs::file_size(Bundle() / "labels.json"));
    EXPECT_EQ(DownloadAnswers(labels + "&hashmethod=sha256&filepos=5"),
              (std::vector<std::string>{"block 5 " + std::to_string(labelsSize - 5),
                                        "text " + Sha256(Bundle() / "labels.json")}));
    EXPECT_EQ(DownloadAnswers(labels + "&hashmethod=sha256&filepos=" + std::to_string(labelsSize)),
              (std::vector<std::string>{"text " + Sha256(Bundle() / "labels.json")}));
    EXPECT_EQ(DownloadAnswers(labels + "&hashmethod=none&filepos=" + std::to_string(labelsSize)),
              (std::vector<std::string>{"text "}));
    EXPECT_EQ(DownloadAnswers("/?path=" + ZqWebsocketDownload::EncodeQueryValue(Clip().string()) +
                              "&hashmethod=sha256&filepos=-1"),
              (std::vector<std::string>{"text Refused filepos -1: not a byte offset"}));
    EXPECT_EQ(DownloadAnswers("/?nothing=1"),
              (std::vector<std::string>{"text Refused: the request names no file (listFiles or path)"}));

    // The recording files on port 8080: the bytes of a recording and of a bundle's file, 404
    // with no byte for everything else.
    const fs::path body = mXdg.Path() / "body";
    const std::string files = "http://127.0.0.1:8080/recording-files";
    ASSERT_EQ(client.connection->GetDownloadURL(Clip().string()), files + Clip().string());
    EXPECT_EQ(Fetch(files + Clip().string(), body), "200 " + std::to_string(fs::file_size(Clip())));
    EXPECT_TRUE(SameBytes(body, Clip()));
    // The address the storage module's listing gives ("fullURL"), on this host.
    std::promise<ZqKeyValueList> listing;
    client.connection->SendWebSocketCommand("com.brellix.storage.StorageModule", "ListFiles",
                                            ZqKeyValueList{{"drive", ZqValue("*")}, {"fullURL", ZqValue(true)}},
                                            [&listing](const ZqKeyValueList& reply) { listing.set_value(reply); });
    auto listed = listing.get_future();
    ASSERT_EQ(listed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const ZqKeyValueList reply = listed.get();
    std::string clipUrl;
    for (const ZqValue& entry : reply.Get("files").GetValueList()) {
      const std::string name = entry.GetKeyValueList().Get("filename").GetString();
      if (name.ends_with(":8080/recording-files" + Clip().string())) clipUrl = name;
    }
    ASSERT_FALSE(clipUrl.empty()) << "the listing has no address of the clip";
    EXPECT_EQ(Fetch("http://127.0.0.1:8080" + clipUrl.substr(clipUrl.find("/recording-files")), body),
              "200 " + std::to_string(fs::file_size(Clip())));
    EXPECT_TRUE(SameBytes(body, Clip()));
    EXPECT_EQ(Fetch(files + location + "/b.zqbundle/notes/readme%2Etxt", body), "200 24");
    EXPECT_TRUE(SameBytes(body, Bundle() / "notes" / "readme.txt"));
    std::vector<std::string> missing = {files + location + "/b.zqbundle", files + location + "/take.vel%",
                                        "http://127.0.0.1:8080/", "http://127.0.0.1:8080" + Clip().string()};
    for (const std::string& path : refused) missing.push_back(files + path);
    for (const std::string& url : missing) EXPECT_EQ(Fetch(url, body), "404 0") << url;

    // The host's picture.
    ASSERT_EQ(client.connection->GetServerImageURL(), "http://127.0.0.1:8081/com.brellix.ServerAvatar.png");
    EXPECT_EQ(Fetch(client.connection->GetServerImageURL(), body).substr(0, 4), "200 ");
    EXPECT_EQ(zqtest::Run("pngcheck " + zqtest::Quoted(body.string())).exitCode, 0);

    // The clip's thumbnail as the remote archive gets it and as curl does; djpeg decodes it.
    RemoteArchive archive(client.connection);
    ZqSourceFile clip;
    clip.filePath = Clip().string();
    std::promise<ZqValueResult<JpegImage>> thumbnail;
    archive.GetThumbnail(clip, [&thumbnail](ZqValueResult<JpegImage> result) { thumbnail.set_value(result); });
    auto got = thumbnail.get_future();
    ASSERT_EQ(got.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const ZqValueResult<JpegImage> result = got.get();
    ASSERT_TRUE(result.success) << result.error;
    const fs::path remote = mXdg.Path() / "remote.jpeg";
    WriteText(remote, std::string(static_cast<const char*>(result.value->data->Data()), result.value->data->Size()));
    const std::string thumbnails = "http://127.0.0.1:8081/com.brellix.storage.StorageModule.GenerateThumbnail";
    EXPECT_EQ(Fetch(thumbnails + Clip().string(), body), "200 " + std::to_string(result.value->data->Size()));
    EXPECT_TRUE(SameBytes(body, remote));
    EXPECT_EQ(zqtest::Run("djpeg -outfile /dev/null " + zqtest::Quoted(remote.string())).exitCode, 0);
    for (const std::string& path : refused) EXPECT_EQ(Fetch(thumbnails + path, body), "404 0") << path;
    EXPECT_EQ(Fetch(thumbnails + location + "/b.zqbundle/take.vel", body), "404 0");
  });
}

TEST_F(RecordingServerFilesHostTest, ADownloadCutHalfWayGoesOnFromItsPartialFileWhenTheHostIsBack) {
  ZQ_REQUIRE_TOOL("sha256sum");
  ZQ_REQUIRE_TOOL("cmp");
  InPrivateNetwork([&] {
    const fs::path output = mXdg.Path() / "clip.vel";
    const fs::path partial = mXdg.Path() / "clip.vel.zqdownload";
    ZqWebsocketDownload::FileList files;
    int64_t cutAt = 0;
    {
      auto host = StartHost(mXdg.Path() / "host-1.log");
      auto main = std::make_unique<TestMainModule>("Zq Client");
      main->Setup(nullptr);
      ZqEngine engine(std::move(main), false);
      auto download = Download(output);
      {
        Client client;
        files = client.ListWhenIndexed(download, Clip().string());
      }
      ASSERT_EQ(files.size(), 1u);
      // Once half the bytes are in, the host is killed and the download given up.
      bool cut = false;
      const auto outcome = download.DownloadFiles(
          Recordings().string(), files,
          [&](double fraction, const std::string&) {
            if (fraction < 0.5 || cut) return;
            cut = true;
            host->Kill();
          },
          [&cut] { return cut; });
      EXPECT_EQ(outcome, (ZqWebsocketDownload::Outcome{false, "Cancelled"}));
      cutAt = download.GetCurrentFilePos();
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(partial)), cutAt);
      EXPECT_GE(cutAt, files[0].second / 2);
      EXPECT_LT(cutAt, files[0].second);
    }

    auto host = StartHost(mXdg.Path() / "host-2.log");
    auto main = std::make_unique<TestMainModule>("Zq Client");
    main->Setup(nullptr);
    ZqEngine engine(std::move(main), false);
    auto download = Download(output);
    {
      Client client;
      EXPECT_EQ(client.ListWhenIndexed(download, Clip().string()), files);
    }
    download.InitState(Recordings().string(), files);
    EXPECT_EQ(download.GetCurrentFilePos(), cutAt);
    const auto outcome = download.DownloadFiles(Recordings().string(), files, kNoProgress, kNeverCancel);
    EXPECT_EQ(outcome, (ZqWebsocketDownload::Outcome{true, "Done"}));
    EXPECT_TRUE(SameBytes(output, Clip()));
    EXPECT_EQ(download.GetHashFromVerification(), Sha256(output) + " \n");
    host->Stop();
    const std::string said = zqtest::Run("grep -c " +
                                         zqtest::Quoted("FileDownload: sending " + Clip().string() +
                                                        " from filepos=" + std::to_string(cutAt) + "$") +
                                         " " + zqtest::Quoted((mXdg.Path() / "host-2.log").string()))
                                 .output;
    EXPECT_EQ(said, "1\n") << "the host's log does not show the resumed offset " << cutAt;
  });
}

}  // namespace recording_server_files_host_test
