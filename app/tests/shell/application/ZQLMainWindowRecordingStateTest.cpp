// The main window over its demo, beside zq-api-host as a recording server in a private network,
// started twice. The folder chosen in the recordings panel's folder panel (xdotool) takes the
// next recording, started with the browser's recording entry, and lists it; while that recording
// stops, the live details' record button and the entry are disabled. At the session's end the server strip goes back to
// this computer's storage. In the second start the chosen folder holds, and a schedule of the demo array records from
// the start: while it records, a click on a recording and the relay link of the server's live arrays are refused with
// the recording message, and so they are after the live entry was pressed again.
#include "RecordingServerWindowFixture.h"

#include <shell/arrays/ZQLLiveDetailsController.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/files/ZQLFileHandover.h>

#include <core/recordingmanager/RecordingManager.h>
#include <core/recordingschedule/ScheduledRecordingManager.h>
#include <core/recordingschedule/ScheduledRecordingStoring.h>
#include <core/serverclient/connection/ZqServerConnection.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/SignalPathSessionResource.h>
#include <modules/storage/StorageModule.h>

#include <zqf/platform/ZqPlatform.h>

#include <QEvent>
#include <QFileDialog>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>

#include <future>
#include <utility>

namespace zqlmain_window_recording_state_test {

namespace {

using namespace recording_server_window;

// The record button's enabled changes, each with the record controls' state at that moment.
class EnabledChanges : public QObject {
 public:
  EnabledChanges(QPushButton& button, ZQLLiveDetailsController& controller) : mButton(button), mController(controller) {
    mButton.installEventFilter(this);
  }
  ~EnabledChanges() override { mButton.removeEventFilter(this); }
  // "<enabled> in <state>", in order.
  std::vector<std::string> changes;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &mButton && event->type() == QEvent::EnabledChange) {
      changes.push_back(std::string(mButton.isEnabled() ? "enabled" : "disabled") + " in " +
                        std::to_string(mController.recordingState()));
    }
    return false;
  }

 private:
  QPushButton& mButton;
  ZQLLiveDetailsController& mController;
};

// The files of the folder whose names end so.
std::vector<fs::path> FilesEndingIn(const fs::path& folder, const std::string& ending) {
  std::vector<fs::path> files;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      files.push_back(entry.path());
    }
  }
  return files;
}

class ZQLMainWindowRecordingStateTest : public RecordingServerWindowTest {
 protected:
  static ZQLLiveDetailsPane* ShownLiveDetails() {
    ZQLLiveDetailsPane* live = Pane().liveDetailsPane();
    return live != nullptr && live->isVisible() ? live : nullptr;
  }
  // Leaves the live details for the recordings panel with their close button.
  void CloseLiveDetails() {
    ASSERT_TRUE(Settles([&] { return ShownLiveDetails() != nullptr; })) << VisibleWindows();
    Click(*ShownLiveDetails()->closeButton());
    ASSERT_TRUE(Settles([&] { return Pane().fileBrowserContainerView()->isVisible(); }));
  }
  // Waits for the recording message, then closes it with its button.
  void ExpectRecordingMessage(const std::string& after) {
    QMessageBox* message = nullptr;
    ASSERT_TRUE(Settles(
        [&] {
          message = Visible<QMessageBox>();
          return message != nullptr && !message->buttons().empty();
        },
        std::chrono::seconds(20)))
        << after << " is refused; " << VisibleWindows();
    EXPECT_EQ(message->text().toStdString(), "Recording in progress") << after;
    EXPECT_EQ(message->informativeText().toStdString(), "File selection is not possible when recording") << after;
    ASSERT_EQ(message->buttons().size(), 1);
    EXPECT_EQ(message->buttons().front()->text().toStdString(), "Ok");
    Click(*message->buttons().front());
    ASSERT_TRUE(Settles([] { return Visible<QMessageBox>() == nullptr; }));
  }
  // A click on the listed recording and the host's relay link: both refused, nothing opened.
  void ExpectOpeningRefused(const std::shared_ptr<ZQLFileModel>& recording, const std::string& address,
                            const std::string& when) {
    ZQLFileBrowserView* view = Pane().fileBrowserView();
    const int row = RowOf(recording);
    ASSERT_GE(row, 0) << when;
    Click(*view->viewport(), view->visualRect(view->fileListModel()->index(row)).center());
    ExpectRecordingMessage("a click on a recording " + when);
    EXPECT_TRUE(Browser()->selectedFiles().empty()) << when;
    EXPECT_TRUE(Browser()->openedFile().empty()) << when;
    auto handed = std::async(std::launch::async, [&] {
      return ZQLFileHandover::HandOver({"zqrelay://" + address + "/live"}, ZQLFileHandover::DefaultServerName(), 10000);
    });
    ASSERT_TRUE(Settles([&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(handed.get());
    ExpectRecordingMessage("the relay link " + when);
    ASSERT_TRUE(Browser()->currentServerConnection());
    EXPECT_TRUE(Browser()->currentServerConnection()->IsLocalServer()) << "the link is not followed " << when;
    EXPECT_FALSE(Browser()->openLiveUrlInProgress()) << when;
  }
};

TEST_F(ZQLMainWindowRecordingStateTest, TheChosenFolderTakesTheRecordingsAndAScheduleKeepsRecordingsAndLinksShut) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("unshare");
  InPrivateNetwork([&](ZqPrivateNetwork& network) {
    const Host::Options options{"rec-s", mFolders.Path() / "host-s", {"--no-simulator"}, false, {}};
    Host host(network, options);
    const std::string address = host.Address(network);
    StoreManualServers({address});
    const fs::path chosen = mFolders.Path() / "chosen recordings";
    fs::create_directories(chosen);
    std::string demo;
    std::string recordingName;
    std::string localServerName;
    // The names the server header shows, in order, from the first server change on.
    auto headers = std::make_shared<std::vector<std::string>>();
    ZqScopedConnection headerChanges;

    RunWindow(SimulatorOptions{}, [&] {
      const auto signalPath = WindowSession()->GetSessionResource<SignalPathSessionResource>();
      const auto manager = FindModule<StorageModule>(*mEngine)->GetRecordingManager();
      ASSERT_TRUE(Settles([&] { return ServerTab(address) != nullptr; })) << "the server has its tab";
      ASSERT_TRUE(Settles([&] { return signalPath->GetSelectedResourceKey() == LiveSessionResource::kResourceKey; }));
      demo = signalPath->GetSelectedIdentifier();
      localServerName = Browser()->serverHeader().serverName;
      CloseLiveDetails();

      // The folder panel of the path control's menu.
      QToolButton* control = Pane().selectedFolderControl();
      QMenu* menu = Pane().pathControlMenu();
      WhenShown([&] { return menu->isVisible() && !menu->actionGeometry(menu->actions().front()).isEmpty(); },
                [&] {
                  WhenShown([&] { return Visible<QFileDialog>("chooseFolderPanel") != nullptr; },
                            [&] { TypeIntoPanel(*Visible<QFileDialog>("chooseFolderPanel"), chosen.string()); });
                  Click(*menu, menu->actionGeometry(menu->actions().front()).center());
                });
      Click(*control);
      ASSERT_TRUE(Settles([&] { return Pane().folder().toStdString() == chosen.string(); })) << VisibleWindows();
      EXPECT_EQ(ZqPlatform::GetInstance()->GetStorageManager()->GetInternalDriveDirectory(), chosen)
          << "new recordings go to the chosen folder";
      EXPECT_EQ(Browser()->recordingFolder(), chosen.string());

      // The browser's recording entry records there; while the recording stops (with the live
      // details' record button), both wait.
      QPushButton* entry = Pane().recordingMenuItem();
      EXPECT_FALSE(entry->isEnabled()) << "nothing to record without the live details";
      Click(*Pane().liveMenuItem());
      ASSERT_TRUE(Settles([&] { return ShownLiveDetails() != nullptr; }));
      ZQLLiveDetailsPane* live = ShownLiveDetails();
      QPushButton* record = live->recordControls();
      ASSERT_TRUE(Settles([&] { return entry->isEnabled(); }));
      EXPECT_EQ(entry->text().toStdString(), "Start recording");
      Click(*entry);
      ASSERT_TRUE(Settles([&] { return manager->IsSourceRecording(demo); })) << "the recording entry records";
      EXPECT_TRUE(Settles([&] { return entry->text() == "Stop recording" && entry->isEnabled(); }));
      const auto holdsTime = [&] {
        for (const RecordingSourceState& state : manager->GetRecordingSourceStates()) {
          if (state.sourceIdentifier == demo && state.recordedLength.GetNanoSeconds() > 0) return true;
        }
        return false;
      };
      ASSERT_TRUE(Settles(holdsTime)) << "the recording receives the array's blocks";
      ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 3; }));
      {
        EnabledChanges enabled(*record, *live->controller());
        std::vector<std::string> entries;
        const ZqScopedConnection entryChanges =
            ZqScopedConnection::Create(Browser()->liveArraysChangedSignal().connect([&] {
              const auto& item = Browser()->recordingMenuItem();
              const std::string shown = item.title + (item.enabled ? "" : " (disabled)");
              if (entries.empty() || entries.back() != shown) entries.push_back(shown);
            }));
        Click(*record);
        ASSERT_TRUE(Settles([&] {
          return live->controller()->recordingState() == 2 && record->isEnabled() && entry->isEnabled() &&
                 entry->text() == "Start recording";
        }));
        EXPECT_EQ(enabled.changes, (std::vector<std::string>{"disabled in 1", "enabled in 2"}))
            << "the button waits while the recording stops";
        EXPECT_EQ(entries, (std::vector<std::string>{"Stopping recording... (disabled)", "Start recording"}))
            << "and so does the entry";
      }
      std::vector<fs::path> written;
      ASSERT_TRUE(Settles([&] { return !(written = FilesEndingIn(chosen, ".vel")).empty(); }))
          << "the recording is closed in the chosen folder";
      recordingName = written.front().filename().string();
      EXPECT_TRUE(FilesEndingIn(WindowRecordings(), ".vel").empty()) << "nothing went to the old folder";
      CloseLiveDetails();
      EXPECT_FALSE(entry->isEnabled());
      ASSERT_TRUE(Settles([&] { return Listed("/" + recordingName) != nullptr; })) << "and listed";
      EXPECT_TRUE(Listed("/" + recordingName)->isLocal());

      // The session ends on the server's tab, once its page list has come.
      Click(*ServerTab(address));
      ASSERT_TRUE(Settles([&] {
        return Browser()->serverHeader().serverName == "rec-s" && Pane().manageServerControl()->isVisible();
      }));
      const auto browser = Browser();
      headerChanges = ZqScopedConnection::Create(browser->serverHeaderChangedSignal().connect(
          [headers, weak = std::weak_ptr<ZQLSourceBrowserViewController>(browser)] {
            if (const auto shown = weak.lock()) headers->push_back(shown->serverHeader().serverName);
          }));
    });
    ASSERT_FALSE(headers->empty()) << "the session's end goes to this computer";
    EXPECT_EQ(headers->back(), localServerName);
    headerChanges = ZqScopedConnection();
    ASSERT_FALSE(demo.empty());
    ASSERT_FALSE(recordingName.empty());

    // A schedule of the demo array, begun a second ago, for an hour.
    RecordingSchedule schedule;
    schedule.enabled = true;
    schedule.name = "all along";
    schedule.startTime = ZqTimestamp::Now() - 1.0;
    schedule.endTime = ZqTimestamp::Now() + 3600.0;
    ScheduledRecording::Storing::StoreRecordingSchedulesForSource(demo, {{"0000a11a", schedule}},
                                                                  ScheduledRecordingManager::kStoreKey);

    RunWindow(SimulatorOptions{}, [&] {
      const auto manager = FindModule<StorageModule>(*mEngine)->GetRecordingManager();
      EXPECT_EQ(ZqPlatform::GetInstance()->GetStorageManager()->GetInternalDriveDirectory(), chosen)
          << "the chosen folder holds after a restart";
      ASSERT_TRUE(Settles([&] { return Pane().folder().toStdString() == chosen.string(); }));
      ASSERT_TRUE(Settles([&] { return manager->IsSourceRecording(demo); })) << "the schedule records";
      EXPECT_TRUE(Settles([&] { return !FilesEndingIn(chosen, ".zqr").empty(); })) << "into the chosen folder";
      CloseLiveDetails();
      ASSERT_TRUE(Settles([&] { return Listed("/" + recordingName) != nullptr; }));
      ExpectOpeningRefused(Listed("/" + recordingName), address, "while the schedule records");

      // The live entry shows the live details again; the schedule still records.
      Click(*Pane().liveMenuItem());
      ASSERT_TRUE(Settles([&] { return ShownLiveDetails() != nullptr; }));
      CloseLiveDetails();
      EXPECT_TRUE(manager->IsSourceRecording(demo));
      ASSERT_TRUE(Settles([&] { return Listed("/" + recordingName) != nullptr; }));
      ExpectOpeningRefused(Listed("/" + recordingName), address, "after the live entry");
    });
  });
}

}  // namespace

}  // namespace zqlmain_window_recording_state_test
