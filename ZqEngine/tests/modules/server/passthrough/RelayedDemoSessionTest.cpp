// A session of this program that plays the live demo source of a server over the relay: our
// relay client against our provider in a private network, the session's sound map and beam
// running on the relayed blocks.
#include <modules/server/passthrough/ServerStreamsProvider.h>
#include <modules/server/passthrough/StreamRelayServlet.h>

#include <core/array/ArrayGroup.h>
#include <core/export/session/ExporterSessionResource.h>
#include <core/graph/node/DetachedTerminatingNode.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/ServerStreamsConnection.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/storage/remote/RemoteInputStreamsAdapter.h>
#include <core/storage/remote/StreamRelayProtocol.h>
#include <core/stream/block/BlockInputStream.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/SeekableStreamGroupSource.h>
#include <core/streamrelay/RelayStreamsConnection.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>

#include <zqf/network/server/AsioHttpConnectionFactory.h>
#include <zqf/network/server/AsioHttpConnectionHandler.h>
#include <zqf/network/server/HttpServletProvider.h>

#include <serverclient/connection/ZqTestServerRecords.h>
#include <session/CameraPictureGate.h>
#include <session/HeadlessDemoSession.h>
#include <storage/archive/ArchiveTestSupport.h>
#include <support/ZqPrivateNetwork.h>
#include <support/ZqTestTempFolder.h>
#include <support/ZqTestTools.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// The server as the relay client finds it: this machine, and the relay session's id.
class LoopbackServer : public ZqServerConnection {
 public:
  explicit LoopbackServer(std::string sessionId)
      : ZqServerConnection(ZqTestServerRecord("recorder")), mSessionId(std::move(sessionId)) {}
  std::string GetHostName() const override { return "127.0.0.1"; }
  std::string GetSessionId() const override { return mSessionId; }
  bool SupportsFileRelay() const override { return true; }

 private:
  std::string mSessionId;
};

class PlotCounter {
 public:
  void Add() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      ++mCount;
    }
    mChanged.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(60), [&] { return mCount >= count; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  int mCount = 0;
};

// A server in the private network whose session's live source is the simulated array, and the
// demo session's live resource relaying it; taken down at the end.
class LiveRelay {
 public:
  explicit LiveRelay(session_test::HeadlessDemoSession& demo) : mDemo(demo), mServlet(mProvider, mSessions) {
    auto serverSession = std::make_shared<Session>();
    DiscoveryOptions options;
    options.discoverSimulatedArrays = true;
    mServerLive = std::make_shared<LiveSessionResource>(demo.engine.get(),
                                                        demo.sources->GetSourceDiscovery()->AskForLiveSources(options));
    serverSession->AddSessionResource(mServerLive);
    serverSession->AddSessionResource(std::make_shared<ExporterSessionResource>(nullptr));
    mServerLive->SetupForSession(*serverSession);
    ready = ZqWaitUntil([&] { return !mServerLive->GetSyncedSources().empty(); });
    mServlets.AddHttpServlet(StreamRelayServlet::kPathKey, &mServlet);
    AsioHttpConnectionHandlerOptions handlerOptions;
    handlerOptions.port = streamrelay::kPort;
    mHandler = std::make_unique<AsioHttpConnectionHandler>(
        std::make_shared<RegularAsioHttpConnectionFactory>(&mServlets), handlerOptions);
    mHandler->Start();
    demo.live->SetServerConnection(std::make_shared<LoopbackServer>(mSessions.Add(serverSession)));
  }
  ~LiveRelay() {
    mDemo.live->ClearServerConnection();
    mHandler->TakeDown();
    mServerLive->SessionWillTerminate();
  }

  bool ready = false;

 private:
  session_test::HeadlessDemoSession& mDemo;
  ServerStreamsProvider mProvider;
  RelaySessions mSessions;
  std::shared_ptr<LiveSessionResource> mServerLive;
  HttpServletProvider mServlets;
  StreamRelayServlet mServlet;
  std::unique_ptr<AsioHttpConnectionHandler> mHandler;
};

// A server in the private network whose session's file resource relays the recording, and the
// demo session's file resource opened on it over the relay; taken down at the end.
class RecordingRelay {
 public:
  RecordingRelay(session_test::HeadlessDemoSession& demo, const std::string& recording)
      : mDemo(demo), mServlet(mProvider, mSessions) {
    mProvider.SetRecordingPathCheck([recording](const std::string& path) -> std::optional<std::string> {
      return path == recording ? std::optional(path) : std::nullopt;
    });
    auto serverSession = std::make_shared<Session>();
    serverSession->AddSessionResource(std::make_shared<FileSessionResource>(demo.engine.get()));
    serverSession->AddSessionResource(std::make_shared<ExporterSessionResource>(nullptr));
    mServlets.AddHttpServlet(StreamRelayServlet::kPathKey, &mServlet);
    AsioHttpConnectionHandlerOptions handlerOptions;
    handlerOptions.port = streamrelay::kPort;
    mHandler = std::make_unique<AsioHttpConnectionHandler>(
        std::make_shared<RegularAsioHttpConnectionFactory>(&mServlets), handlerOptions);
    mHandler->Start();
    demo.file->SetServerConnection(std::make_shared<LoopbackServer>(mSessions.Add(serverSession)));
    opened = demo.file->OpenFile(recording) == FileSessionResource::kOpened;
  }
  ~RecordingRelay() {
    mDemo.file->ClearServerConnection();
    mHandler->TakeDown();
  }
  // The relayed recording the file resource plays.
  std::shared_ptr<StreamGroupSource> Source() const {
    return mDemo.file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source;
  }

  bool opened = false;

 private:
  session_test::HeadlessDemoSession& mDemo;
  ServerStreamsProvider mProvider;
  RelaySessions mSessions;
  HttpServletProvider mServlets;
  StreamRelayServlet mServlet;
  std::unique_ptr<AsioHttpConnectionHandler> mHandler;
};

TEST(RelayedDemoSessionTest, MapsAndBeamsRunOnTheRelayedLiveDemoSource) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    PlotCounter plots;
    ZqScopedConnection plotted;
    session_test::HeadlessDemoSession demo;
    ZQ_REQUIRE_SET_UP(demo.Open());
    // The server: a relay session whose live source is the simulated array; the client's live
    // resource relays it alone.
    LiveRelay relay(demo);
    ASSERT_TRUE(relay.ready);
    ASSERT_EQ(demo.live->GetConnectionMode(), LiveSessionResource::Relayed);
    ASSERT_EQ(demo.live->GetSyncedSources().size(), 1u);
    EXPECT_EQ(demo.live->GetSyncedSources()[0].source->GetStreamGroupSourceAttributes().Get("Type").GetString(),
              "Relayed");
    demo.live->StartRelay();

    const auto visualization = demo.Visualization();
    visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
    const float halfWidth = 5.0f * 0.57735027f;
    const float halfHeight = halfWidth * 9.0f / 16.0f;
    visualization->SetPlottingQuad(ZqQuad3<float>({-halfWidth, halfHeight, 5.0f}, {halfWidth, halfHeight, 5.0f},
                                                  {halfWidth, -halfHeight, 5.0f}, {-halfWidth, -halfHeight, 5.0f}));
    plotted = visualization->ConnectToPlotReady([&](std::shared_ptr<const IntensityPlot>, bool) { plots.Add(); });
    const ZqKeyValueList reply = demo.SelectArray();
    EXPECT_EQ(reply.Get("streamGroupSourceIdentifier").GetString(), demo.ArraySourceIdentifier());
    const auto path = demo.signalPath->GetSignalPath();
    ASSERT_TRUE(path->IsSignalPathUp());
    EXPECT_EQ(path->BeamCount(), 1u);
    EXPECT_TRUE(ZqWaitUntil([&] { return demo.live->GetRelayLagSampleCount() > 0; })) << "relayed blocks arrive";
    EXPECT_TRUE(plots.WaitFor(5)) << "maps from the relayed blocks";

    plotted = ZqScopedConnection();
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A movie of the relayed live source, exported as the user exports what the session plays: its
// video and sound read back by ffprobe.
TEST(RelayedDemoSessionTest, AMovieOfTheRelayedLiveSourceReadsInFfprobe) {
  ZQ_REQUIRE_TOOL("ffprobe");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    ZqTestTempFolder folder;
    const std::filesystem::path partition = folder / "recordings";
    std::filesystem::create_directories(partition);
    const auto locations = std::make_shared<archive_test::FixedLocations>(
        std::vector<StoragePartition>{{partition.string(), ZqStorageType::InternalDrive}});
    const auto archive = RecordingArchive::Create(locations, {});
    std::shared_ptr<ExporterSessionResource> exporter;
    session_test::HeadlessDemoSession demo;
    demo.addResources = [&](Session& session) {
      ExporterSessionResource::Storage storage;
      storage.locations = [locations] { return locations; };
      storage.archive = [archive] { return archive; };
      exporter = std::make_shared<ExporterSessionResource>(demo.engine.get(), storage);
      session.AddSessionResource(exporter);
    };
    const ZqSetUp opened = demo.Open();
    if (!opened.IsDone()) archive->ShutdownRecordingArchive();
    ZQ_REQUIRE_SET_UP(opened);
    std::atomic<long long> played{0};
    const ZqScopedConnection taps = demo.audioEngine->ConnectToStereoOutputSamples(
        [&](const float*, const float*, long long count, ZqTimestamp) { played += count; });
    const auto play = [&](double seconds) {
      const long long until = played + static_cast<long long>(seconds * 44100.0);
      return ZqWaitUntil([&] { return played >= until; }, std::chrono::seconds(60));
    };
    double playedSeconds = 0.0;
    {
      LiveRelay relay(demo);
      ASSERT_TRUE(relay.ready);
      demo.live->StartRelay();
      demo.SelectArray();
      ASSERT_TRUE(demo.signalPath->GetSignalPath()->IsSignalPathUp());
      ASSERT_TRUE(play(0.2));
      // The relayed camera's pictures, as the movie takes them: a busy machine delivers fewer
      // than the camera's rate, so the export runs until the movie has had its pictures.
      const auto source = demo.signalPath->GetMainStreamGroupSource();
      ASSERT_NE(source, nullptr);
      const auto group = source->GetMainVideoInputStreamGroup();
      ASSERT_NE(group, nullptr);
      const auto camera = group->GetFirstBlockInputStreamOfType("VideoStream");
      ASSERT_NE(camera, nullptr);
      // The movie takes its first picture with the first one the gate counts, and its sound from
      // that picture on.
      session_test::CameraPictureGate pictures(played);
      {
        const session_test::CameraPictureGate::Subscription subscription(*camera, pictures);
        ASSERT_TRUE(pictures.Hold()) << "the relayed camera delivers";
        EXPECT_EQ(exporter->HandleCommand("StartVideoExporting", {}).Get("status").GetString(), "Exporting");
        pictures.Release();
        ASSERT_TRUE(pictures.WaitFor(1));
        ASSERT_TRUE(play(1.0));
        ASSERT_TRUE(pictures.WaitFor(7));
        EXPECT_EQ(exporter->HandleCommand("StopVideoExporting", {}).Get("status").GetString(), "Not exporting");
      }
      // The movie's sound is at most what was played from its first picture to its stop, which
      // disconnected it.
      playedSeconds = double(played - pictures.PlayedAtFirst()) / 44100.0;
    }
    std::vector<std::filesystem::path> movies;
    for (const auto& entry : std::filesystem::directory_iterator(partition)) {
      if (entry.path().extension() == ".mp4" && std::filesystem::file_size(entry.path()) > 0)
        movies.push_back(entry.path());
    }
    archive->ShutdownRecordingArchive();
    ASSERT_EQ(movies.size(), 1u);
    const std::string quoted = zqtest::Quoted(movies.front().string());
    const auto probe = [&](const std::string& arguments) {
      std::string text = zqtest::RunForOutput("ffprobe -v error " + arguments + " -of csv=p=0 " + quoted).output;
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      return text;
    };
    EXPECT_EQ(probe("-select_streams v:0 -show_entries stream=codec_name,width,height"), "h264,1280,720");
    EXPECT_EQ(probe("-select_streams a:0 -show_entries stream=codec_name,channels"), "aac,2");
    EXPECT_GE(std::atoi(probe("-select_streams v:0 -show_entries stream=nb_frames").c_str()), 5)
        << "about a second of the relayed camera";
    const double duration = std::atof(probe("-show_entries format=duration").c_str());
    EXPECT_GT(duration, 0.8);
    EXPECT_LT(duration, playedSeconds + 0.3) << "the movie holds no sound from after its stop";
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The demo recording relayed from a server's file resource: the client's group is the array
// group the local reader gives, and the session makes its beam on it.
TEST(RelayedDemoSessionTest, TheRelayedDemoRecordingKeepsItsArrayGroupAndBeams) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    session_test::HeadlessDemoSession demo;
    ZQ_REQUIRE_SET_UP(demo.Open());
    const std::string recording = demo.demo.string();
    FileSessionResource local(demo.engine.get());
    ASSERT_EQ(local.OpenFile(recording), FileSessionResource::kOpened);
    const auto localGroups = local.GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetInputStreamGroups();
    ASSERT_FALSE(localGroups.empty());
    const ZqKeyValueList localArray = localGroups[0]->GetInputStreamGroupAttributes();
    ASSERT_EQ(localArray.Get("Type").GetString(), "MicrophoneArray");

    // The server: a relay session whose file resource plays the recording; the client's file
    // resource opens it over the relay.
    RecordingRelay relay(demo, recording);
    ASSERT_TRUE(relay.opened);
    const auto relayed = relay.Source();
    const auto groups = relayed->GetInputStreamGroups();
    ASSERT_EQ(groups.size(), localGroups.size());
    const ZqKeyValueList array = groups[0]->GetInputStreamGroupAttributes();
    EXPECT_EQ(array.GetDefault("Type", ZqValue("")).GetString(), "MicrophoneArray");
    EXPECT_EQ(array.GetDefault("ArraySerial", ZqValue("")).GetString(), localArray.Get("ArraySerial").GetString());
    EXPECT_TRUE(relayed->HasInputStreamGroupOfType("MicrophoneArray"));
    const auto localSource = local.GetStreamDataSynchronizer()->GetSyncedSources().at(0).source;
    ASSERT_TRUE(localSource->GetArrayGroup());
    ASSERT_TRUE(relayed->GetArrayGroup()) << "the relayed recording has its array group";
    EXPECT_EQ(relayed->GetArrayGroup()->GetNumberOfArrayGroupElements(),
              localSource->GetArrayGroup()->GetNumberOfArrayGroupElements());
    EXPECT_EQ(relayed->GetSortedArrayInputStreamGroups().size(), 1u);

    // Offline processing reads the relayed recording through the adapter: it has its array group too.
    auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
    adapter->Open(std::dynamic_pointer_cast<SeekableStreamGroupSource>(relayed));
    EXPECT_TRUE(PlaybackStreamGroup::Create(adapter, {}, std::nullopt)->GetArrayGroup());

    demo.signalPath->HandleCommand(
        "SetResource", ZqKeyValueList{{"resource", ZqValue(FileSessionResource::kResourceKey)},
                                      {"streamGroupSourceIdentifier", ZqValue(relayed->GetUniqueIdentifier())}});
    const auto path = demo.signalPath->GetSignalPath();
    ASSERT_TRUE(path->IsSignalPathUp());
    EXPECT_EQ(path->BeamCount(), 1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A post-processing pass over the relayed recording, as the main view runs one for a paused
// recording: the detached path reads the relay through the adapter, block by block, under the
// relayed source's own name, takes over the session's beam, and its sound map and level come out.
TEST(RelayedDemoSessionTest, APostProcessingPassRunsOverTheRelayedRecording) {
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork&) {
    session_test::HeadlessDemoSession demo;
    ZQ_REQUIRE_SET_UP(demo.Open());
    RecordingRelay relay(demo, demo.demo.string());
    ASSERT_TRUE(relay.opened);
    const auto relayed = std::dynamic_pointer_cast<SeekableStreamGroupSource>(relay.Source());
    ASSERT_TRUE(relayed);
    auto adapter = std::make_shared<RemoteInputStreamsAdapter>();
    adapter->Open(relayed);
    EXPECT_TRUE(adapter->ReadsRelayedSource());

    // The session listens to the relayed recording with a beam, which the pass takes over.
    demo.signalPath->HandleCommand(
        "SetResource", ZqKeyValueList{{"resource", ZqValue(FileSessionResource::kResourceKey)},
                                      {"streamGroupSourceIdentifier", ZqValue(relayed->GetUniqueIdentifier())}});
    ASSERT_EQ(demo.signalPath->GetSignalPath()->BeamCount(), 1u);

    OfflineAudioEndpoint endpoint;
    DetachedTerminatingNode node;
    const auto path = std::make_shared<DetachedSignalPath>(&endpoint, true, true, std::nullopt);
    path->SetupGraph(StreamDataSynchronizer::Create({relayed}), node);
    const auto copy = path->GetDataSynchronizer()->GetSyncedSources().front().source;
    EXPECT_NE(copy, relay.Source());
    EXPECT_EQ(copy->GetUniqueIdentifier(), relayed->GetUniqueIdentifier()) << "beams find the copy by name";
    path->CloneBeamsFrom(demo.signalPath->GetSignalPath());
    EXPECT_EQ(path->BeamCount(), 1u);
    ASSERT_TRUE(copy->GetArrayGroup());
    ZqSoundVisualization visualization(true, ZqSoundVisualization::ResolutionModeHigh);
    visualization.SetupSoundVisualization(copy, endpoint, copy->GetArrayGroup());
    visualization.SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
    visualization.SetPlottingQuad(
        ZqQuad3<float>({-2.9f, 1.6f, 5.0f}, {2.9f, 1.6f, 5.0f}, {2.9f, -1.6f, 5.0f}, {-2.9f, -1.6f, 5.0f}));
    std::mutex mutex;
    int plots = 0;
    std::vector<float> levels;
    const ZqScopedConnection plotted =
        visualization.ConnectToPlotReady([&](std::shared_ptr<const IntensityPlot>, bool) {
          std::lock_guard<std::mutex> lock(mutex);
          ++plots;
        });
    SoundLevelEstimator estimator(true);
    estimator.SetSoundPowerAveraging(ZqWeightings::Fast);
    estimator.SetSoundWeighting(ZqWeightings::AWeighting);
    const ZqScopedConnection levelled = estimator.ConnectValueUpdateSignal([&](float level) {
      std::lock_guard<std::mutex> lock(mutex);
      levels.push_back(level);
    });
    estimator.SetupSoundLevel(copy, copy->GetArrayGroup());

    const ZqTimestamp start = relayed->GetStartPosition() + ZqTimeInterval::Seconds(1.0);
    EXPECT_FALSE(endpoint.RunEndpoint(*path, node, start, start + ZqTimeInterval::Seconds(1.0), {}));
    estimator.TeardownSoundLevel();
    visualization.TeardownSoundVisualization();
    path->TerminateGraph();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_GT(plots, 0) << "sound maps of the relayed blocks";
    ASSERT_FALSE(levels.empty()) << "sound levels of the relayed blocks";
    // The demo's tones and noise of 60 to 70 dB, in dB(A).
    EXPECT_GT(levels.back(), 50.0f);
    EXPECT_LT(levels.back(), 90.0f);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace
