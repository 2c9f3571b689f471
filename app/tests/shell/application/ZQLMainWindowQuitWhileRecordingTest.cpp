// Quitting the main window over the demo simulation while its array records, through xdotool:
// the recording counts as a running task, so the window asks first; it is written under the
// name of its start and closed whole when the program ends.
#include "ListeningDemoWindowFixture.h"

#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/arrays/ZQLLiveDetailsController.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>

#include <core/recordingmanager/RecordingManager.h>
#include <core/session/SignalPathSessionResource.h>

#include <zqf/time/ZqTimestamp.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include <filesystem>
#include <string>
#include <vector>

namespace zqlmain_window_quit_while_recording_test {

namespace {

using namespace demowindow;

// The files of the folder whose names end so.
std::vector<std::filesystem::path> FilesEndingIn(const std::filesystem::path& folder, const std::string& ending) {
  std::vector<std::filesystem::path> files;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      files.push_back(entry.path());
    }
  }
  return files;
}

QMessageBox* QuitQuestion() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* box = window->findChild<QMessageBox*>("cancelJobsDialog")) {
      if (box->isVisible()) return box;
    }
  }
  return nullptr;
}

QAbstractButton* ButtonOf(QMessageBox& box, const QString& text) {
  for (QAbstractButton* button : box.buttons()) {
    if (button->text() == text) return button;
  }
  return nullptr;
}

class ZQLMainWindowQuitWhileRecordingTest : public DemoWindowTest {};

TEST_F(ZQLMainWindowQuitWhileRecordingTest, QuittingAsksAndTheRecordingIsClosedWholeUnderItsStartsName) {
  std::filesystem::path folder;
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    folder = Browser(application)->recordingFolder();
    ASSERT_FALSE(folder.empty());
    const auto manager = FindModule<StorageModule>(*engine)->GetRecordingManager();
    const std::string array = GetSession()->GetSessionResource<SignalPathSessionResource>()->GetSelectedIdentifier();
    ZQLLiveDetailsPane* live = pane->liveDetailsPane();
    // The recording was armed when the array came: it starts in a later second.
    const int64_t armed = ZqTimestamp::Now().GetNanoSeconds() / 1'000'000'000;
    ASSERT_TRUE(Settles([&] { return ZqTimestamp::Now().GetNanoSeconds() / 1'000'000'000 > armed; }));
    const std::string clicked = ZqTimestamp::Now().ToFileNameFriendlyUtcString(0);
    Click(live->recordControls()->mapToGlobal(live->recordControls()->rect().center()));
    ASSERT_TRUE(Settles([&] { return manager->IsSourceRecording(array); })) << "the record button records";
    std::vector<std::filesystem::path> writing;
    ASSERT_TRUE(Settles([&] { return !(writing = FilesEndingIn(folder, ".zqr")).empty(); }));
    const std::string name = writing.front().filename().string();
    const std::string after = ZqTimestamp::Now().ToFileNameFriendlyUtcString(0);
    // Named after a second from the click to the file's appearance (a busy machine may take more
    // than one).
    const std::string started = name.substr(0, clicked.size());
    EXPECT_TRUE(started >= clicked && started <= after) << name << " for a recording started at " << clicked;
    // A recording quit before it holds any recorded time leaves no file: the array's blocks reach it first.
    const auto holdsTime = [&] {
      for (const RecordingSourceState& state : manager->GetRecordingSourceStates()) {
        if (state.sourceIdentifier == array && state.recordedLength.GetNanoSeconds() > 0) return true;
      }
      return false;
    };
    ASSERT_TRUE(Settles(holdsTime)) << "the recording receives the array's blocks";

    // Ctrl+Q asks; "Cancel" goes on recording.
    live->window()->activateWindow();
    Xdotool("key ctrl+q");
    ASSERT_TRUE(Settles([&] { return QuitQuestion() != nullptr; }, std::chrono::seconds(20)))
        << "quitting while recording asks";
    QAbstractButton* cancel = ButtonOf(*QuitQuestion(), "Cancel");
    ASSERT_NE(cancel, nullptr);
    Click(cancel->mapToGlobal(cancel->rect().center()));
    ASSERT_TRUE(Settles([&] { return QuitQuestion() == nullptr; }));
    EXPECT_FALSE(application.quitRequested());
    EXPECT_TRUE(manager->IsSourceRecording(array)) << "Cancel goes on recording";

    // Asked again, "Quit" ends the program.
    live->window()->activateWindow();
    Xdotool("key ctrl+q");
    ASSERT_TRUE(Settles([&] { return QuitQuestion() != nullptr; }, std::chrono::seconds(20)));
    QAbstractButton* quit = ButtonOf(*QuitQuestion(), "Quit");
    ASSERT_NE(quit, nullptr);
    Click(quit->mapToGlobal(quit->rect().center()));
    EXPECT_TRUE(Settles([&] { return application.quitRequested(); }));
  });
  // The program has ended: the recording is closed under its standard name, nothing is left
  // being written.
  EXPECT_TRUE(FilesEndingIn(folder, ".zqr").empty());
  EXPECT_EQ(FilesEndingIn(folder, ".vel").size(), 1u);
}

}  // namespace

}  // namespace zqlmain_window_quit_while_recording_test
