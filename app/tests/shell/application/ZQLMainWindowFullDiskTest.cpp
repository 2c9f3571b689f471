// The main window over the program's demo simulation with its recordings folder on a small disk
// that is full: Record, clicked with xdotool, says that no recording was started, how much free
// space a recording needs and how much the folder has, and leaves the button ready; the notice of
// the full disk in the source browser shows every line of its text.
#include "ListeningDemoWindowFixture.h"

#include <shell/application/ZQLCocoaAppWindow.h>
#include <shell/arrays/ZQLLiveDetailsController.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/services/ZQLSystemEventsView.h>

#include "support/ZqSmallDisk.h"

#include <core/storage/location/StorageLocationManagerInterface.h>
#include <modules/storage/StorageModule.h>

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <string>

namespace zqlmain_window_full_disk_test {

namespace {

using namespace demowindow;

QMessageBox* VisibleAlert(const QString& text) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    for (QMessageBox* box : window->findChildren<QMessageBox*>()) {
      if (box->isVisible() && box->text() == text) return box;
    }
  }
  return nullptr;
}

// The window starts on the small disk, in the process that mounted it.
class ZQLMainWindowFullDiskTest : public DemoWindowTest {
 protected:
  void SetUp() override {}
};

TEST_F(ZQLMainWindowFullDiskTest, RecordOnAFullDiskSaysThatNoRecordingStartedAndWhatItNeeds) {
  const auto skipped = ZqRunOnSmallDisk(8 * 1024 * 1024, [&](const std::filesystem::path& disk) {
    // The desktop, and with it the recordings folder, on the disk; the disk filled up.
    const std::filesystem::path desktop = disk / "Desktop";
    std::filesystem::create_directories(desktop / "Recordings");
    std::ofstream(folders.Path() / "config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << desktop.string() << "\"\n";
    ZqFillDisk(disk / "filler");
    DemoWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    RunWindow([&](ZQLCocoaApplication& application) {
      ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
      ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
      ZQLLiveDetailsPane* live = pane->liveDetailsPane();
      QPushButton* record = live->recordControls();
      Click(record->mapToGlobal(record->rect().center()));
      QMessageBox* refusal = nullptr;
      ASSERT_TRUE(Settles([&] {
        return (refusal = VisibleAlert(ZQLLiveDetailsController::kRecordingNotStarted)) != nullptr;
      })) << "the refusal is said";
      const auto locations = FindModule<StorageModule>(*engine)->GetStorageLocations();
      const std::filesystem::path folder = Browser(application)->recordingFolder();
      ASSERT_EQ(folder, desktop / "Recordings");
      const std::string text = refusal->informativeText().toStdString();
      EXPECT_EQ(
          text.rfind("No recording was started: a recording needs at least " +
                         ZQLLiveDetailsController::bytesText(locations->GetMinimumFreeSpaceRequiredForRecording()) +
                         " of free disk space, and the recordings folder " + folder.string() + " has ",
                     0),
          0u)
          << text;
      EXPECT_NE(text.find(" free."), std::string::npos) << text;
      EXPECT_EQ(VisibleAlert("Recording was stopped"), nullptr) << "no recording is said to be stopped";
      EXPECT_EQ(live->controller()->recordingState(), 2);
      EXPECT_TRUE(record->isEnabled()) << "Record can be pressed again";
      EXPECT_EQ(record->text().toStdString(), "Record");
      for (const auto& entry : std::filesystem::directory_iterator(desktop / "Recordings")) {
        EXPECT_EQ(entry.path().filename().string().rfind('.', 0), 0u) << "nothing was recorded: " << entry.path();
      }

      // The notice of the disk in the source browser: each of its lines in view.
      QListWidget* notices = nullptr;
      for (QListWidget* list : application.appWindow()->findChildren<QListWidget*>()) {
        for (int row = 0; list->isVisible() && row < list->count(); ++row) {
          if (list->itemWidget(list->item(row)) != nullptr) notices = list;
        }
      }
      ASSERT_NE(notices, nullptr) << "the disk's notice is listed";
      bool found = false;
      for (int row = 0; row < notices->count(); ++row) {
        QWidget* cell = notices->itemWidget(notices->item(row));
        for (QLabel* label : cell->findChildren<QLabel*>()) {
          if (label->text() != "There is not enough free disk space and recording is not possible.") continue;
          found = true;
          EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "no line of it is cut off";
          const QRect shown(label->mapTo(notices->viewport(), QPoint(0, 0)), label->size());
          EXPECT_TRUE(notices->viewport()->rect().contains(shown))
              << "it lies in the panel: " << shown.y() << "+" << shown.height() << " of "
              << notices->viewport()->height();
        }
      }
      EXPECT_TRUE(found) << "the notice says why recording is not possible";
    });
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zqlmain_window_full_disk_test
