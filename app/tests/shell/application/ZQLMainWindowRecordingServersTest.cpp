// The main window with two recording servers entered by address, zq-api-host as a recording
// server in a private network: a recording and a bundle of the first one, chosen in its listing
// and downloaded with the preview's button, are the host's bytes (cmp), the recording with its
// metadata file (jq) whose hash is sha256sum's, and the hash list the browser has the host
// calculate is sha256sum's too; the second one offers no websocket download, and its recording
// comes over HTTP. Links handed to the running program as a second start hands them: the relay
// link of the host's live arrays shows the host's demo with the map's peak where the window's
// own demo puts it, the download link of a time range opens the export panel over the host's two
// recordings of that range, whose export lets go of the host, and the relay link of a recording
// plays it from the host. The host's tab enables the live entry for its relayed arrays, which then
// play under a title that names the host.
#include "RecordingServerWindowFixture.h"

#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/panes/ZQLSourcesPreviewViewController.h>
#include <shell/browser/panes/ZQLSourcesView.h>
#include <shell/browser/panes/ZQLTimeRangeExportPanel.h>
#include <shell/files/ZQLFileHandover.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/opengl/ZQLCocoaOpenGlView.h>
#include <shell/services/ZQLTaskViews.h>
#include <shell/timeline/ZQLSelectionRangeEditController.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/recording/format/ZqlFileUtils.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/serverclient/files/ZqDownloadState.h>
#include <core/session/FileSessionResource.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/task/TaskManager.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>
#include <modules/storage/StorageModule.h>

#include "support/ZqScopedEnvironment.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

namespace zqlmain_window_recording_servers_test {

namespace {

using namespace recording_server_window;

const bool kSharedFftPlans = ZqSharedFftPlans::Install();

struct Point {
  double x = 0;
  double y = 0;
};

// The middle of the reddest pixels: the top of the heat map is red.
Point HottestPixel(const RawRgbImage& frame) {
  auto redness = [&](int x, int y) {
    const uint8_t* p =
        frame.Data() + static_cast<size_t>(y) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
    return int(p[0]) - int(p[1]);
  };
  int best = -1000;
  for (int y = 0; y < frame.size.height; ++y) {
    for (int x = 0; x < frame.size.width; ++x) best = std::max(best, redness(x, y));
  }
  double sumX = 0, sumY = 0, count = 0;
  for (int y = 0; y < frame.size.height; ++y) {
    for (int x = 0; x < frame.size.width; ++x) {
      if (redness(x, y) >= best - 4) {
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  }
  return {sumX / count, sumY / count};
}

// The mean of each colour channel over the frame.
std::vector<double> MeanColour(const RawRgbImage& frame) {
  std::vector<double> sums(3, 0.0);
  for (int y = 0; y < frame.size.height; ++y) {
    const uint8_t* row = frame.Data() + static_cast<size_t>(y) * frame.rowStride;
    for (int x = 0; x < frame.size.width; ++x) {
      for (int c = 0; c < 3; ++c) sums[c] += row[static_cast<size_t>(x) * frame.pixelSize + c];
    }
  }
  for (double& sum : sums) sum /= static_cast<double>(frame.size.width) * frame.size.height;
  return sums;
}

std::string TimestampText(int64_t ns) { return "ZqTimestamp:" + ZqTimestamp(ns).ToIso8601(9); }

class ZQLMainWindowRecordingServersTest : public RecordingServerWindowTest {
 protected:
  static ZQLCocoaOpenGlView* MainVideoView() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* view = window->findChild<ZQLCocoaOpenGlView*>("mainVideoOpenGlView")) return view;
    }
    return nullptr;
  }
  static std::shared_ptr<VideoSourceView> MainRecord() {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(Application().productController());
    const auto main = root ? std::dynamic_pointer_cast<ZQLCocoaControlViewController>(root->cocoaController) : nullptr;
    return main && main->videoController ? main->videoController->mainView() : nullptr;
  }
  // Lets the window run until the main view's sound map has published this many more plots.
  static bool WaitForPlots(int more) {
    const auto record = MainRecord();
    const auto plotting = record ? record->GetPlottingControllerLayer() : nullptr;
    if (!plotting) return false;
    std::atomic<int> plots{0};
    const ZqScopedConnection counted = plotting->ConnectToPlotSignal([&](std::shared_ptr<const IntensityPlot> plot) {
      if (plot) ++plots;
    });
    return Settles([&] { return plots.load() >= more; });
  }
};

TEST_F(ZQLMainWindowRecordingServersTest, DownloadsHashesAndLinksOfTheHostsRecordings) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("cmp");
  ZQ_REQUIRE_TOOL("sha256sum");
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_TOOL("unshare");
  InPrivateNetwork([&](ZqPrivateNetwork& network) {
    // The first host: two recordings that overlap by two seconds, far from them a
    // bundle; the second host one recording.
    const fs::path rootA = mFolders.Path() / "host-a";
    const fs::path rootB = mFolders.Path() / "host-b";
    Host::Options a{"rec-a", rootA, {}, false, {}};
    Host::Options b{"rec-b", rootB, {"--no-simulator", "--no-websocket-downloads"}, true, {}};
    const fs::path recordingsA = rootA / "desktop" / "Recordings";
    const fs::path recordingsB = rootB / "desktop" / "Recordings";
    WriteTake(recordingsA / "take1.vel", kStartNs, 4);
    WriteTake(recordingsA / "take2.vel", kStartNs + 2 * kSecondNs, 4);
    const fs::path bundle = recordingsA / "b.zqbundle";
    WriteTake(bundle / "take.vel", kStartNs + 86400 * kSecondNs, 2);
    WriteText(bundle / "labels.json", "{\"labels\": [\"drone\"]}\n");
    WriteText(bundle / "notes" / "readme.txt", "Taken at the test site.\n");
    WriteTake(recordingsB / "plain.vel", kStartNs + 2 * 86400 * kSecondNs, 2);
    Host hostA(network, a);
    Host hostB(network, b);
    const std::string addressA = hostA.Address(network);
    const std::string addressB = hostB.Address(network);
    StoreManualServers({addressA, addressB});
    RunWindow(SimulatorOptions{}, [&] {
      const auto session = WindowSession();
      const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
      const auto live = session->GetSessionResource<LiveSessionResource>();
      const auto file = session->GetSessionResource<FileSessionResource>();
      ASSERT_TRUE(Settles([&] { return ServerTab(addressA) != nullptr && ServerTab(addressB) != nullptr; }))
          << "both servers have their tabs";

      // The window's own demo, live from the start: where its map peaks.
      ZQLCocoaOpenGlView* video = MainVideoView();
      ASSERT_NE(video, nullptr);
      ASSERT_TRUE(Settles([&] { return signalPath->GetSelectedResourceKey() == LiveSessionResource::kResourceKey; }));
      ASSERT_TRUE(WaitForPlots(60)) << "the local demo's map";
      const std::shared_ptr<RawRgbImage> localFrame = video->readPixelBuffer(3);
      ASSERT_TRUE(localFrame);
      const Point localPeak = HottestPixel(*localFrame);

      // The live details give way to the lists.
      ASSERT_TRUE(
          Settles([&] { return Pane().liveDetailsPane() != nullptr && Pane().liveDetailsPane()->isVisible(); }));
      Click(*Pane().liveDetailsPane()->closeButton());
      ASSERT_TRUE(Settles([&] { return Pane().fileBrowserContainerView()->isVisible(); }));

      // The header names the server chosen last.
      auto* header = Pane().findChild<QLabel*>("serverNameField");
      ASSERT_NE(header, nullptr);
      const auto headerSays = [&](const std::string& name) {
        return Settles([&] { return header->text().toStdString() == name; }, std::chrono::seconds(10));
      };
      Click(*ServerTab(addressB));
      EXPECT_TRUE(headerSays("rec-b")) << header->text().toStdString();

      // The first host's recording and bundle, over its continued download.
      Click(*ServerTab(addressA));
      EXPECT_TRUE(headerSays("rec-a")) << header->text().toStdString();
      ASSERT_TRUE(Settles([&] { return Listed("/take1.vel") && Listed("/take2.vel") && Listed("/b.zqbundle"); }))
          << "the host's recordings are listed";
      EXPECT_FALSE(Listed("/take1.vel")->isLocal());
      DownloadWithThePreview(Listed("/take1.vel"));
      const fs::path take = WindowRecordings() / "take1.vel";
      EXPECT_EQ(WaitForDownload(take), "Done");
      EXPECT_TRUE(SameBytes(take, recordingsA / "take1.vel"));
      const fs::path metadata = WindowRecordings() / "take1.metadata.txt";
      // A one-file recording's verified hash text is its hash and an empty name.
      EXPECT_EQ(Jq(".hash | split(\" \")[0]", metadata), Sha256sum(recordingsA / "take1.vel"));
      EXPECT_EQ(Jq(".hashType", metadata), "sha256");
      EXPECT_EQ(Jq(".verifiedOnDownload", metadata), "true");
      EXPECT_EQ(Jq(".filename", metadata), "take1.vel");
      EXPECT_EQ(Jq(".origin", metadata), "10001");
      auto* storage = FindModule<StorageModule>(*mEngine);
      EXPECT_NO_THROW(storage->GetRecordingArchive()->GetSourceFileForPath(take.string())) << "in the local index";
      DownloadWithThePreview(Listed("/b.zqbundle"));
      EXPECT_EQ(WaitForDownload(WindowRecordings() / "b.zqbundle"), "Done");
      for (const char* name : {"take.vel", "labels.json", "notes/readme.txt"}) {
        EXPECT_TRUE(SameBytes(WindowRecordings() / "b.zqbundle" / name, bundle / name)) << name;
      }
      EXPECT_EQ(Leftovers(WindowRecordings()), "");

      // The host calculates the hash list of a recording of its own.
      const auto remote = Listed("/take2.vel");
      ASSERT_TRUE(remote);
      std::vector<std::string> lines;
      auto calculated = std::async(std::launch::async, [&] {
        Browser()->calculateSHA(
            remote, [&](std::vector<std::string> reported, std::string, double) { lines = std::move(reported); });
      });
      ASSERT_TRUE(Settles([&] { return calculated.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
      const std::string hash = Sha256sum(recordingsA / "take2.vel");
      EXPECT_EQ(lines, (std::vector<std::string>{"sha256: " + hash}));
      EXPECT_EQ(Browser()->getCachedSHA(remote), std::optional<std::string>("sha256: " + hash + "\n"));

      // The second host offers no websocket download: its recording comes over HTTP.
      Click(*ServerTab(addressB));
      EXPECT_TRUE(headerSays("rec-b")) << header->text().toStdString();
      ASSERT_TRUE(Settles([&] { return Listed("/plain.vel") != nullptr; }));
      ASSERT_TRUE(Browser()->currentServerConnection());
      EXPECT_FALSE(Browser()->currentServerConnection()->SupportsFileDownloadViaWebSocket());
      DownloadWithThePreview(Listed("/plain.vel"));
      EXPECT_EQ(WaitForDownload(WindowRecordings() / "plain.vel"), "Done");
      EXPECT_TRUE(SameBytes(WindowRecordings() / "plain.vel", recordingsB / "plain.vel"));
      EXPECT_FALSE(fs::exists(WindowRecordings() / "plain.metadata.txt")) << "only continued downloads write one";

      // The first host's tab: its relayed arrays come with it, and the live entry plays them under
      // a title that names the host.
      Click(*ServerTab(addressA));
      EXPECT_TRUE(headerSays("rec-a")) << header->text().toStdString();
      QPushButton* liveEntry = Pane().liveMenuItem();
      ASSERT_TRUE(Settles([&] { return liveEntry->isEnabled(); })) << "the host's arrays can be watched";
      Click(*liveEntry);
      ASSERT_TRUE(Settles([&] {
        return live->GetConnectionMode() == LiveSessionResource::Relayed &&
               signalPath->GetSelectedResourceKey() == LiveSessionResource::kResourceKey &&
               live->GetRelayLagSampleCount() > 0;
      })) << "the relayed demo plays; "
          << VisibleWindows();
      EXPECT_TRUE(WaitForPlots(10)) << "the relayed demo's map";
      EXPECT_EQ(Pane().window()->windowTitle().toStdString(), "Live array connection relayed from " + addressA);
      // This computer's tab brings its own arrays back.
      Click(*ServerTab("Local disk"));
      ASSERT_TRUE(Settles([&] { return live->GetConnectionMode() == LiveSessionResource::Local; }));

      // The relay link of the first host's live arrays: its demo, with the map's peak where the
      // window's own demo has it.
      HandOver("zqrelay://" + addressA + "/live");
      ASSERT_TRUE(Settles([&] {
        return live->GetConnectionMode() == LiveSessionResource::Relayed &&
               signalPath->GetSelectedResourceKey() == LiveSessionResource::kResourceKey &&
               live->GetRelayLagSampleCount() > 0;
      })) << "the relayed demo plays";
      EXPECT_EQ(Browser()->currentServerConnection()->GetHostName(), addressA);
      EXPECT_TRUE(headerSays("rec-a")) << header->text().toStdString();
      ASSERT_TRUE(WaitForPlots(60)) << "the relayed demo's map";
      const std::shared_ptr<RawRgbImage> relayedFrame = video->readPixelBuffer(3);
      ASSERT_TRUE(relayedFrame);
      const Point relayedPeak = HottestPixel(*relayedFrame);
      EXPECT_NEAR(relayedPeak.x, localPeak.x, relayedFrame->size.width / 13.0);
      EXPECT_NEAR(relayedPeak.y, localPeak.y, relayedFrame->size.height / 9.0);
      const std::vector<double> localColour = MeanColour(*localFrame);
      const std::vector<double> relayedColour = MeanColour(*relayedFrame);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(relayedColour[c], localColour[c], 12.0) << "the demo's picture, " << c;

      // The download link of the two recordings' range: the panel over them, with their common
      // range active. Exported while no recording plays, it writes nothing and lets go of the host.
      const int64_t from = kStartNs - kSecondNs;
      const int64_t to = kStartNs + 10 * kSecondNs;
      HandOver("zqdownload://" + addressA + "/multi?start=" + TimestampText(from) + "&end=" + TimestampText(to) +
               "&current=" + TimestampText(kStartNs));
      ZQLTimeRangeExportPanel* panel = Pane().timeRangeExportPanel();
      ASSERT_TRUE(Settles([&] { return panel->isVisible(); })) << "the export panel opens";
      EXPECT_EQ(panel->textArea()->text().toStdString(),
                "Export recorded data within a time-range from the server 'rec-a'.\n\nThere are 2 recorded sources "
                "within the active time range of about " +
                    ZqlFileUtils::GetHumanFriendlyDuration(1.99) + ".");
      EXPECT_EQ(panel->editController().activeRangeStart().streamTimestamp(), ZqTimestamp(kStartNs + 2 * kSecondNs));
      // A recording ends with the time of its last block.
      EXPECT_EQ(panel->editController().activeRangeEnd().streamTimestamp(),
                ZqTimestamp(kStartNs + 4 * kSecondNs - kSecondNs / 100));
      EXPECT_EQ(panel->timezoneButton()->isChecked(), panel->editController().showTimeInUTC());
      ASSERT_TRUE(file->GetServerConnection());
      EXPECT_EQ(file->GetServerConnection()->GetHostName(), addressA);
      const fs::path exports = mFolders.Path() / "exports";
      fs::create_directories(exports);
      bool progressShown = false;
      WhenShown(
          [&] {
            auto* folder = Visible<QFileDialog>("exportFolderPanel");
            auto* name = folder != nullptr ? folder->findChild<QLineEdit*>("fileNameEdit") : nullptr;
            return name != nullptr && name->isVisible();
          },
          [&] {
            Click(*Visible<QFileDialog>("exportFolderPanel")->findChild<QLineEdit*>("fileNameEdit"));
            Xdotool("key ctrl+a");
            Xdotool("type --delay 5 " + zqtest::Quoted(exports.string()));
            Xdotool("key Return");
          });
      Click(*panel->exportButton());
      ASSERT_TRUE(Settles([&] {
        progressShown = progressShown || Pane().timeRangeExportProgress() != nullptr;
        return progressShown && !Pane().timeRangeExportProgress()->isVisible() &&
               !Browser()->timeRangeExportConnection();
      })) << "the export ran; "
          << VisibleWindows();
      EXPECT_FALSE(file->GetServerConnection()) << "the file resource let go of the host";
      EXPECT_TRUE(Browser()->timeRangeExportQueue().empty());
      EXPECT_TRUE(fs::is_empty(exports)) << "no recording played, so each entry was passed over";

      // The relay link of the first recording plays it from the host.
      const std::string remotePath = (recordingsA / "take1.vel").string();
      HandOver("zqrelay://" + addressA + "/file?path=" + remotePath);
      ASSERT_TRUE(Settles([&] {
        return signalPath->GetSelectedResourceKey() == FileSessionResource::kResourceKey &&
               file->GetPlaybackState() == FileSessionResource::kPlaying;
      })) << "the host's recording plays";
      ASSERT_TRUE(file->GetServerConnection());
      EXPECT_EQ(file->GetServerConnection()->GetHostName(), addressA);
      const auto [start, end, current] = file->GetStartStopCurrentTimestamp();
      EXPECT_EQ(start, ZqTimestamp(kStartNs));
      EXPECT_TRUE(Pane().detailsViewPlaceholder()->isVisible()) << "the file details show";
    });
  });
}

// This machine's only IPv4 address is the loopback's, and the host there keeps its recordings
// under a path that begins with this user's HOME text but that this machine does not have (as
// a second desktop of the same user name has them). The window reaches the host at 127.0.0.1,
// and its recordings are downloaded, not opened: a recording (cmp), and a movie that keeps the
// host's start (its modification time, in the local index and the metadata file, jq); each
// finished download says where it went. The preview's Delete has the host delete a recording:
// its "ListFiles" and its folder lose it and so does the window's listing; one the host refuses
// (a link, which it never deletes) stays, and the alert gives the host's reason.
TEST_F(ZQLMainWindowRecordingServersTest, ALoopbackServerWhoseFilesAreElsewhereIsDownloadedFromAndDeletesItsFiles) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("cmp");
  ZQ_REQUIRE_TOOL("jq");
  ZQ_REQUIRE_TOOL("ffmpeg");
  ZQ_REQUIRE_TOOL("touch");
  ZQ_REQUIRE_TOOL("ip");
  ZQ_REQUIRE_TOOL("mount");
  ZQ_REQUIRE_TOOL("unshare");
  InPrivateNetwork([&](ZqPrivateNetwork& network) {
    const zqtest::CommandResult flushed = zqtest::Run("ip -4 addr flush dev zqhost");
    ASSERT_EQ(flushed.exitCode, 0) << flushed.output;
    ASSERT_EQ(zqtest::RunForOutput("ip -4 -o addr show | awk '{print $4}'").output, "127.0.0.1/8\n");
    // The host's folders lie, for it alone, under this user's home folder.
    const fs::path home = mFolders.Path() / "home";
    const ZqScopedEnvironment homeText("HOME", home.string());
    const Host::Options options{"rec-l", mFolders.Path() / "host-l", {"--no-simulator"}, false, home};
    const fs::path recordings = options.root / "desktop" / "Recordings";
    WriteTake(recordings / "kept.vel", kStartNs, 2);
    WriteTake(recordings / "gone.vel", kStartNs + 10 * kSecondNs, 2);
    // A link among the recordings, which the host lists but never deletes.
    WriteTake(mFolders.Path() / "outside" / "linked.vel", kStartNs + 20 * kSecondNs, 2);
    fs::create_symlink(mFolders.Path() / "outside" / "linked.vel", recordings / "linked.vel");
    // A movie, dated as a movie is: by its modification time.
    const fs::path movie = recordings / "clip.mp4";
    const zqtest::CommandResult made =
        zqtest::Run("ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -pix_fmt yuv420p " +
                    zqtest::Quoted(movie.string()) + " && touch -d @1690000000 " + zqtest::Quoted(movie.string()));
    ASSERT_EQ(made.exitCode, 0) << made.output;
    Host host(network, options);
    const fs::path there = host.RecordingsSeenThere();
    ASSERT_FALSE(fs::exists(there / "kept.vel")) << "this machine does not have the host's path";
    StoreManualServers({"127.0.0.1"});
    RunWindow(SimulatorOptions{false, {}}, [&] {
      ASSERT_TRUE(Settles([&] { return ServerTab("127.0.0.1") != nullptr; }))
          << "the server on 127.0.0.1 has its tab; " << WindowLog();
      Click(*ServerTab("127.0.0.1"));
      ASSERT_TRUE(Settles([&] {
        return Listed("/kept.vel") && Listed("/gone.vel") && Listed("/linked.vel") && Listed("/clip.mp4");
      })) << "the host's recordings are listed";
      const auto connection = Browser()->currentServerConnection();
      ASSERT_TRUE(connection);
      EXPECT_EQ(Listed("/kept.vel")->path(), (there / "kept.vel").string());
      EXPECT_EQ(Listed("/kept.vel")->path().rfind(home.string(), 0), 0u) << "under this user's HOME text";
      EXPECT_FALSE(Listed("/kept.vel")->isLocal());

      // Downloaded, not opened: the recording and the movie with the host's start.
      DownloadWithThePreview(Listed("/kept.vel"));
      EXPECT_EQ(WaitForDownload(WindowRecordings() / "kept.vel"), "Done");
      EXPECT_TRUE(SameBytes(WindowRecordings() / "kept.vel", recordings / "kept.vel"));
      DownloadWithThePreview(Listed("/clip.mp4"));
      const fs::path clip = WindowRecordings() / "clip.mp4";
      EXPECT_EQ(WaitForDownload(clip), "Done");
      EXPECT_TRUE(SameBytes(clip, movie));
      const std::string start = ZqTimestamp(1'690'000'000LL * kSecondNs).ToIso8601(9);
      EXPECT_EQ(Jq(".startTime", WindowRecordings() / "clip.metadata.txt"), start);
      auto* storage = FindModule<StorageModule>(*mEngine);
      EXPECT_EQ(storage->GetRecordingArchive()->GetSourceFileForPath(clip.string()).start.ToIso8601(9), start);

      // Deleted by the host.
      EXPECT_EQ(DeleteWithThePreview(Listed("/gone.vel")), "Delete selected file(s) permanently?");
      EXPECT_TRUE(Settles([&] { return Listed("/gone.vel") == nullptr; })) << "the window's listing drops it";
      EXPECT_FALSE(fs::exists(recordings / "gone.vel"));
      EXPECT_EQ(HostListing(connection), (std::vector<std::string>{"clip.mp4", "kept.vel", "linked.vel"}));
      EXPECT_EQ(Visible<QMessageBox>(), nullptr) << VisibleWindows();

      // Refused by the host, with its reason.
      std::vector<std::string> said;
      AnswerMessage("Delete failed", said);
      EXPECT_EQ(DeleteWithThePreview(Listed("/linked.vel")), "Delete selected file(s) permanently?");
      ASSERT_TRUE(Settles([&] { return !said.empty(); })) << VisibleWindows();
      // The host's reason alone, without the code's own text around it.
      EXPECT_EQ(said.front(), "Delete failed / The server 'rec-l' did not delete\n" + (there / "linked.vel").string() +
                                  " is not an indexed recording of a storage location");
      EXPECT_TRUE(fs::is_symlink(recordings / "linked.vel"));
      EXPECT_EQ(HostListing(connection), (std::vector<std::string>{"clip.mp4", "kept.vel", "linked.vel"}));
      EXPECT_TRUE(Listed("/linked.vel"));
    });
  });
}

// The window's first start for the test below, in a process of its own that the test kills:
// it downloads the host's large recording and waits.
constexpr const char* kFirstStartFolders = "ZQ_RECORDING_SERVERS_FIRST_START";

TEST_F(ZQLMainWindowRecordingServersTest, DISABLED_FirstStartOfTheInterruptedDownload) {
  const char* folders = std::getenv(kFirstStartFolders);
  if (folders == nullptr)
    GTEST_SKIP()
        << "runs as the first start of ZQLMainWindowRecordingServersTest.AnInterruptedDownloadResumesAtTheNextStart";
  // The killed test's folders, not this fixture's.
  const std::string text = folders;
  const size_t first = text.find('|');
  const size_t second = text.find('|', first + 1);
  const size_t third = text.find('|', second + 1);
  ::setenv("XDG_DATA_HOME", text.substr(0, first).c_str(), 1);
  ::setenv("XDG_STATE_HOME", text.substr(first + 1, second - first - 1).c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", text.substr(second + 1, third - second - 1).c_str(), 1);
  const std::string address = text.substr(third + 1);
  mDisplay = std::getenv("DISPLAY");
  RunWindow(SimulatorOptions{}, [&] {
    ASSERT_TRUE(Settles([&] { return ServerTab(address) != nullptr; }));
    ASSERT_TRUE(Settles([&] { return Pane().liveDetailsPane() != nullptr && Pane().liveDetailsPane()->isVisible(); }));
    Click(*Pane().liveDetailsPane()->closeButton());
    ASSERT_TRUE(Settles([&] { return Pane().fileBrowserContainerView()->isVisible(); }));
    Click(*ServerTab(address));
    ASSERT_TRUE(Settles([&] { return Listed("/big.vel") != nullptr; }));
    DownloadWithThePreview(Listed("/big.vel"));
    std::printf("DOWNLOADING\n");
    std::fflush(stdout);
    Settles([] { return false; }, std::chrono::seconds(600));
  });
}

// The bytes below the path: the file's, or a folder's files together.
uintmax_t BytesBelow(const fs::path& path) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) return fs::file_size(path, error);
  uintmax_t bytes = 0;
  for (const auto& file : fs::recursive_directory_iterator(path, error)) {
    if (file.is_regular_file(error)) bytes += file.file_size(error);
  }
  return bytes;
}

// The window is killed while it downloads a large recording over a slowed loopback; at its next
// start it offers the download, waits in its 5 s rounds for the host, which starts only then, and
// resumes where the partial file ends.
TEST_F(ZQLMainWindowRecordingServersTest, AnInterruptedDownloadResumesAtTheNextStart) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("sha256sum");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("tc");
  InPrivateNetwork([&](ZqPrivateNetwork& network) {
    const Host::Options options{"rec-c", mFolders.Path() / "host-c", {"--no-simulator"}, false, {}};
    const fs::path served = options.root / "desktop" / "Recordings" / "big.vel";
    WriteClip(served, kStartNs, 60);
    const uintmax_t size = fs::file_size(served);
    ASSERT_GT(size, 10'000'000u);
    // Some 5 MB a second, so that the first start is killed well within its download.
    const zqtest::CommandResult slowed =
        zqtest::Run("tc qdisc add dev lo root tbf rate 40mbit burst 256kb latency 200ms");
    ASSERT_EQ(slowed.exitCode, 0) << slowed.output;
    auto host = std::make_unique<Host>(network, options);
    const std::string address = host->Address(network);
    StoreManualServers({address});

    const fs::path partial = WindowRecordings() / "big.vel.zqdownload";
    {
      const std::string folders = std::string(std::getenv("XDG_DATA_HOME")) + "|" + std::getenv("XDG_STATE_HOME") +
                                  "|" + std::getenv("XDG_CONFIG_HOME") + "|" + address;
      ::setenv(kFirstStartFolders, folders.c_str(), 1);
      zqtest::TestProcess window(
          {fs::read_symlink("/proc/self/exe").string(),
           "--gtest_filter=ZQLMainWindowRecordingServersTest.DISABLED_FirstStartOfTheInterruptedDownload",
           "--gtest_also_run_disabled_tests"},
          mFolders.Path() / "first-start.log", true);
      ::unsetenv(kFirstStartFolders);
      const bool half =
          ZqWaitUntil([&] { return BytesBelow(partial) > size / 2 || !window.Running(); }, std::chrono::seconds(180));
      const uintmax_t arrived = BytesBelow(partial);
      window.Kill();
      ASSERT_TRUE(half && arrived > size / 2 && arrived < size)
          << arrived << " of " << size
          << " bytes when the window was killed: " << ReadText(mFolders.Path() / "first-start.log");
    }
    ASSERT_TRUE(ZqDownloadState::HasStateForFile(partial)) << "the killed download keeps its state";
    // The length of the file the transfer continues.
    fs::path continued = partial;
    if (fs::is_directory(partial)) {
      for (const auto& file : fs::recursive_directory_iterator(partial)) {
        if (file.is_regular_file()) continued = file.path();
      }
    }
    const auto length = static_cast<long long>(fs::file_size(continued));
    host->Stop();
    host.reset();
    ASSERT_EQ(zqtest::Run("tc qdisc del dev lo root").exitCode, 0);

    RunWindow(SimulatorOptions{}, [&] {
      QMessageBox* offer = nullptr;
      ASSERT_TRUE(Settles([&] {
        offer = Visible<QMessageBox>("questionSheet");
        return offer != nullptr && offer->isActiveWindow();
      })) << VisibleWindows();
      EXPECT_EQ(offer->text().toStdString(), "File download aborted in previous session");
      EXPECT_EQ(offer->informativeText().toStdString(), "Do you want to resume download?");
      QAbstractButton* resume = nullptr;
      for (QAbstractButton* button : offer->buttons()) {
        if (button->text() == "Resume") resume = button;
      }
      ASSERT_NE(resume, nullptr);
      Click(*resume);
      // The host is not there yet: the download waits for it in rounds.
      const std::string waiting = "Connection not found: " + address;
      ASSERT_TRUE(Settles([&] { return WindowLog().find(waiting) != std::string::npos; })) << waiting;
      std::unique_ptr<Host> again;
      auto started = std::async(std::launch::async, [&] { again = std::make_unique<Host>(network, options); });
      ASSERT_TRUE(Settles([&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
      started.get();
      const fs::path output = WindowRecordings() / "big.vel";
      EXPECT_EQ(WaitForDownload(output), "Done");
      EXPECT_EQ(Sha256sum(output), Sha256sum(served));
      EXPECT_EQ(Leftovers(WindowRecordings()), "");
      auto* storage = FindModule<StorageModule>(*mEngine);
      EXPECT_NO_THROW(storage->GetRecordingArchive()->GetSourceFileForPath(output.string())) << "in the local index";
      const std::vector<long long> positions = again->FilePositions(served.string());
      EXPECT_EQ(positions, (std::vector<long long>{0, length})) << again->Log();
    });
  });
}

}  // namespace

}  // namespace zqlmain_window_recording_servers_test
