// The main window beside zq-api-host as a recording server of the same user, on one HOME: both
// keep their recordings in "Recordings" of the same desktop path, the host's folder bound there
// for it alone (a second desktop of the same user, or the same machine), so that what the window
// downloads from the host lies at the host's paths here. Driven with xdotool:
// - Delete in the host's tab has the host delete its recording (its "ListFiles" loses it) and
//   offers no Trash, and the downloaded copy at the same path stays;
// - a recording relayed by a link is named in the file details, its file report and range export
//   are refused (its file lies on the host), and leaving it keeps no view of it, nor under the path
//   of the recording played before;
// - a recording on a memory card of the handheld unit (a FAT volume of the mount table with the
//   card's marker) is the card's: not opened here, deleted for good only, through the archive.
#include "RecordingServerWindowFixture.h"

#include <shell/application/ZQLPopoverQueryController.h>
#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>
#include <shell/widgets/ZQLWrappingLabel.h>

#include <core/session/FileSessionResource.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/ZqFileSessionStateManager.h>

#include "support/ZqScopedEnvironment.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace zqlmain_window_one_home_server_test {

namespace {

using namespace recording_server_window;

const bool kSharedFftPlans = ZqSharedFftPlans::Install();

class ZQLMainWindowOneHomeServerTest : public RecordingServerWindowTest {
 protected:
  // The window's desktop, whose "Recordings" the host has at the same path.
  fs::path Desktop() const { return mFolders.Path() / "home" / "desktop"; }
  fs::path Recordings() const { return Desktop() / "Recordings"; }
  fs::path WindowRecordings() const override { return Recordings(); }

  // The window's HOME and desktop: the user folders file names the desktop below HOME.
  void UseDesktop() {
    fs::create_directories(Recordings());
    WriteText(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"" + Desktop().string() + "\"\n");
  }
  // The host, its folders below `root`, its HOME the window's with its desktop where the window
  // has its own.
  Host::Options HostOptions(const fs::path& root, std::vector<std::string> arguments) const {
    return Host::Options{"rec-h", root, std::move(arguments), false, mFolders.Path() / "home"};
  }
  // The host's own folder of recordings, as this machine sees it.
  static fs::path HostRecordings(const fs::path& root) { return root / "desktop" / "Recordings"; }
  // The window and the host on one HOME: `prepare` writes the recordings (the host's below its
  // root) before both start; the body runs in the window with the host's address.
  void BesideTheHost(const std::function<void(const fs::path& root)>& prepare,
                     const std::function<void(const fs::path& root, const std::string& address)>& body) {
    InPrivateNetwork([&](ZqPrivateNetwork& network) {
      const ZqScopedEnvironment home("HOME", (mFolders.Path() / "home").string());
      UseDesktop();
      const fs::path root = mFolders.Path() / "host-h";
      prepare(root);
      Host host(network, HostOptions(root, {"--no-simulator"}));
      const std::string address = host.Address(network);
      StoreManualServers({address});
      RunWindow(SimulatorOptions{false, {}}, [&] { body(root, address); });
    });
  }

  static std::shared_ptr<ZQLTimelineViewController> Timeline() {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(Application().productController());
    return root ? std::dynamic_pointer_cast<ZQLTimelineViewController>(root->timelineController) : nullptr;
  }
  // The start of a saved view's loop; none without a loop.
  static std::optional<ZqTimestamp> SavedLoopStart(const std::string& path) {
    const std::optional<ZqFileSessionState> state = Browser()->fileSessionStateManager()->Load(path);
    if (!state) return std::nullopt;
    const ZqKeyValueList loop = state->AsList()
                                    .GetDefault("playback", ZqValue(ZqKeyValueList()))
                                    .GetKeyValueList()
                                    .GetDefault("loop", ZqValue(ZqKeyValueList()))
                                    .GetKeyValueList();
    if (!loop.GetDefault("looping", ZqValue(false)).GetBoolean()) return std::nullopt;
    return loop.Get("startTime").GetTimeStamp();
  }
};

TEST_F(ZQLMainWindowOneHomeServerTest, TheHostsTabDeletesThroughTheHostAndNeverHere) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("sha256sum");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("mount");
  std::string hash;
  BesideTheHost(
      [&](const fs::path& root) {
        WriteTake(HostRecordings(root) / "gone.vel", kStartNs, 2);
        WriteTake(HostRecordings(root) / "kept.vel", kStartNs + 10 * kSecondNs, 2);
        hash = Sha256sum(HostRecordings(root) / "gone.vel");
      },
      [&](const fs::path& root, const std::string& address) {
        ASSERT_TRUE(Settles([&] { return ServerTab(address) != nullptr; })) << WindowLog();
        Click(*ServerTab(address));
        ASSERT_TRUE(Settles([&] { return Listed("/gone.vel") && Listed("/kept.vel"); }))
            << "the host's recordings are listed";
        const auto connection = Browser()->currentServerConnection();
        ASSERT_TRUE(connection);
        EXPECT_EQ(Listed("/gone.vel")->path(), (Recordings() / "gone.vel").string()) << "at the window's own path";

        // Downloaded to the same path here: the host's recording then counts as this computer's.
        DownloadWithThePreview(Listed("/gone.vel"));
        EXPECT_EQ(WaitForDownload(Recordings() / "gone.vel"), "Done");
        ASSERT_TRUE(Settles([&] { return Listed("/gone.vel") && Listed("/gone.vel")->isLocal(); }));

        // Deleted by the host, for good; the copy here stays.
        EXPECT_EQ(DeleteWithThePreview(Listed("/gone.vel")), "Delete selected file(s) permanently?");
        EXPECT_TRUE(Settles([&] { return Listed("/gone.vel") == nullptr; })) << "the host's listing drops it";
        EXPECT_FALSE(fs::exists(HostRecordings(root) / "gone.vel"));
        EXPECT_EQ(HostListing(connection), (std::vector<std::string>{"kept.vel"}));
        EXPECT_EQ(Sha256sum(Recordings() / "gone.vel"), hash) << "the downloaded copy stays whole";
        EXPECT_EQ(Visible<QMessageBox>(), nullptr) << VisibleWindows();
      });
}

// The relay link of a host's recording, handed to the running program while a recording of its
// own plays with a loop.
TEST_F(ZQLMainWindowOneHomeServerTest, ARelayedRecordingIsNamedAndItsFileIsLeftToTheHost) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("unshare");
  ZQ_REQUIRE_TOOL("mount");
  BesideTheHost(
      [&](const fs::path& root) {
        WriteTake(HostRecordings(root) / "relayed.vel", kStartNs, 4);
        WriteTake(Recordings() / "own.vel", kStartNs + 10 * kSecondNs, 4);
      },
      [&](const fs::path&, const std::string& address) {
        const auto session = WindowSession();
        const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
        const auto file = session->GetSessionResource<FileSessionResource>();
        ASSERT_TRUE(Settles([&] { return ServerTab(address) != nullptr && Listed("/own.vel") != nullptr; }))
            << WindowLog();
        const std::string own = (Recordings() / "own.vel").string();
        const std::string relayed = (Recordings() / "relayed.vel").string();

        // The window's own recording plays, with a loop dragged on its timeline.
        ZQLFileBrowserView* view = Pane().fileBrowserView();
        const int row = RowOf(Listed("/own.vel"));
        ASSERT_GE(row, 0);
        const QRect rect = view->visualRect(view->fileListModel()->index(row));
        const QPoint at =
            view->viewport()->mapToGlobal(QPoint(rect.center().x(), rect.top() + view->iconSize().height() / 2));
        Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click --repeat 2 1");
        ZQLTimelineOverlayView* overlay = Timeline()->overlayView();
        ASSERT_TRUE(Settles([&] {
          return Browser()->openedFile() == own && file->GetPlaybackState() == FileSessionResource::kPlaying &&
                 overlay->isVisible() && overlay->startTimestamp();
        })) << "the double click plays the recording";
        const ZqTimestamp loopStart = overlay->timeForPoint(static_cast<int>(overlay->width() * 0.3)).streamTimestamp();
        const int below = overlay->height() - 10;
        xdotool_pointer::XdotoolPointer(mDisplay).Drag(
            overlay->mapToGlobal(QPoint(static_cast<int>(overlay->width() * 0.3), below)),
            overlay->mapToGlobal(QPoint(static_cast<int>(overlay->width() * 0.7), below)), 4);
        ASSERT_TRUE(Settles([&] {
          const ZqKeyValueList looping = file->HandleCommand("GetLooping", ZqKeyValueList());
          return looping.Get("looping").GetBoolean() && looping.Get("startTime").GetTimeStamp() == loopStart;
        })) << "the playback loops";

        // The host's recording through its relay link: its view is kept, and the details name the
        // relayed one.
        HandOver("zqrelay://" + address + "/file?path=" + relayed);
        ASSERT_TRUE(Settles([&] {
          return signalPath->GetSelectedResourceKey() == FileSessionResource::kResourceKey &&
                 file->GetServerConnection() && file->GetPlaybackState() == FileSessionResource::kPlaying;
        })) << "the host's recording plays";
        EXPECT_EQ(SavedLoopStart(own), std::optional(loopStart)) << "the view of the recording left is kept";
        ZQLFileDetailsPane* details = Pane().fileDetailsPane();
        ASSERT_NE(details, nullptr);
        EXPECT_TRUE(Settles([&] { return details->fileName()->text().toStdString() == "relayed.vel"; }))
            << "the details name " << details->fileName()->text().toStdString();

        // Its report and its range export read its file, which is the host's: both are refused.
        std::vector<std::string> said;
        AnswerMessage("File report", said);
        Click(*Pane().fileReportMenuItem());
        ASSERT_TRUE(Settles([&] { return said.size() == 1; })) << VisibleWindows();
        EXPECT_EQ(said[0],
                  "The recording plays from the recording server 'rec-h': download it to see its file report. / ");
        AnswerMessage("Export range", said);
        Click(*Pane().exportTimeRangeMenuItem());
        ASSERT_TRUE(Settles([&] { return said.size() == 2; })) << VisibleWindows();
        EXPECT_EQ(said[1],
                  "Export range / The recording plays from the recording server 'rec-h': download it to export a "
                  "range of it.");
        EXPECT_EQ(Pane().fileReportWindow(), nullptr);

        // Left: no view is kept of it, and the view of the window's own recording stays as it was.
        Click(*details->closeButton());
        ASSERT_TRUE(
            Settles([&] { return signalPath->GetSelectedResourceKey() == SignalPathSessionResource::kSourceNone; }));
        EXPECT_FALSE(Browser()->fileSessionStateManager()->Load(relayed));
        EXPECT_EQ(SavedLoopStart(own), std::optional(loopStart));
      });
}

// Makes the mount table of this thread, and of the threads and programs it starts from now on,
// the kernel's with a FAT volume at the folder: a memory card that is not there. Empty when it
// did; else why not.
std::string MountTableWithACard(const fs::path& card, const fs::path& table) {
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("mount private: ") + std::strerror(errno);
  }
  WriteText(table, ReadText("/proc/self/mountinfo") + "9998 1 0:998 / " + card.string() +
                       " rw,relatime - vfat /dev/zqcard rw\n");
  const std::string own = "/proc/" + std::to_string(::getpid()) + "/mountinfo";
  if (::mount(table.c_str(), own.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return std::string("mount --bind: ") + std::strerror(errno);
  }
  return "";
}

TEST_F(ZQLMainWindowOneHomeServerTest, ARecordingOnAMemoryCardIsTheCards) {
  ZQ_REQUIRE_TOOL("xdotool");
  InPrivateNetwork([&](ZqPrivateNetwork&) {
    const fs::path card = mFolders.Path() / "card";
    const fs::path take = card / "REC" / "take.vel";
    WriteTake(take, kStartNs, 2);
    WriteText(card / ".ht", "");
    const std::string refused = MountTableWithACard(card, mFolders.Path() / "mountinfo");
    ASSERT_EQ(refused, "") << "the mount table of the test's own";
    RunWindow(SimulatorOptions{false, {}}, [&] {
      // The card's folder chosen through the folder control's menu and its panel.
      QToolButton* control = Pane().selectedFolderControl();
      ASSERT_TRUE(Settles([&] { return control->isVisible(); }));
      QMenu* menu = Pane().pathControlMenu();
      WhenShown(
          [&] { return menu->isVisible() && !menu->actionGeometry(menu->actions().front()).isEmpty(); },
          [&] {
            WhenShown(
                [&] {
                  QFileDialog* panel = Visible<QFileDialog>("chooseFolderPanel");
                  return panel != nullptr && panel->isActiveWindow();
                },
                [&] {
                  if (auto* name = Visible<QFileDialog>("chooseFolderPanel")->findChild<QLineEdit*>("fileNameEdit")) {
                    name->setFocus();
                  }
                  Xdotool("type --delay 5 " + zqtest::Quoted(take.parent_path().string()));
                  Xdotool("key Return");
                });
            Click(*menu, menu->actionGeometry(menu->actions().front()).center());
          });
      Click(*control);
      ASSERT_TRUE(Settles([&] { return Listed("/take.vel") != nullptr; })) << "the card's recordings are listed";
      const auto model = Listed("/take.vel");
      EXPECT_TRUE(model->isStoredOnRemovableDevice());
      EXPECT_FALSE(model->isLocal());

      // Not opened here, and deleted for good only.
      QPushButton* play = Pane().previewController()->sourcesView()->controlView()->playButton();
      SelectInTheList(model, [&] { return play->isVisible(); });
      EXPECT_EQ(play->text().toStdString(), "Download") << "no Open for the card's recording";
      EXPECT_EQ(DeleteWithThePreview(model), "Delete selected file(s) permanently?");
      EXPECT_TRUE(Settles([&] { return !fs::exists(take); })) << "the archive deletes it; " << VisibleWindows();
      EXPECT_TRUE(Settles([&] { return Listed("/take.vel") == nullptr; }));
      EXPECT_TRUE(fs::exists(card / ".ht"));
    });
  });
}

}  // namespace

}  // namespace zqlmain_window_one_home_server_test
