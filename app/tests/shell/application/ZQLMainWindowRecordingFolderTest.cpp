// Choosing the recordings panel's folder in the main window over the demo simulation, through
// the folder control's menu and its folder panel with xdotool: a folder the user may not read
// is said so, and the panel keeps the folder it showed.
#include "ListeningDemoWindowFixture.h"
#include "support/ZqScopedFilePermissions.h"

#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileListModel.h>

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace zqlmain_window_recording_folder_test {

namespace {

using namespace demowindow;

template <typename Widget>
Widget* Visible(const char* name = nullptr) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* found = qobject_cast<Widget*>(window);
    if (found == nullptr) found = name != nullptr ? window->findChild<Widget*>(name) : window->findChild<Widget*>();
    if (found != nullptr && found->isVisible()) return found;
  }
  return nullptr;
}

class ZQLMainWindowRecordingFolderTest : public DemoWindowTest {};

TEST_F(ZQLMainWindowRecordingFolderTest, AFolderThatCannotBeReadIsSaidSoAndThePanelKeepsItsFolder) {
  const std::filesystem::path locked = folders.Path() / "locked";
  std::filesystem::create_directories(locked);
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ShowTheDemoRecording(application);
    const std::string recordings = Browser(application)->recordingFolder();
    ASSERT_TRUE(Settles([&] { return pane->fileBrowserView()->fileListModel()->rowCount() == 1; }));
    // The window's thread leaves the permission checks to the files' modes, as a user's program does.
    const ZqScopedFilePermissions modes;
    ASSERT_TRUE(modes.Honoured());
    std::filesystem::permissions(locked, std::filesystem::perms::none);

    QToolButton* control = pane->selectedFolderControl();
    const QString shownName = control->text();
    // The menu and the folder panel run event loops of their own: each next step is taken from
    // inside them, once what it acts on is shown.
    QMenu* menu = pane->pathControlMenu();
    std::string chosen;
    WhenShown([&] { return menu->isVisible() && !menu->actionGeometry(menu->actions().front()).isEmpty(); },
              [&] {
                QAction* choose = menu->actions().front();
                chosen = choose->text().toStdString();
                // Typed into its name field once the panel has the keyboard.
                WhenShown([&] { return Visible<QFileDialog>("chooseFolderPanel") != nullptr; },
                          [&] { TypeIntoPanel(*Visible<QFileDialog>("chooseFolderPanel"), locked.string()); });
                Click(menu->mapToGlobal(menu->actionGeometry(choose).center()));
              });
    Click(control->mapToGlobal(control->rect().center()));
    EXPECT_EQ(chosen, "Choose recording directory...");
    QMessageBox* message = nullptr;
    ASSERT_TRUE(Settles([&] { return (message = Visible<QMessageBox>()) != nullptr; }, std::chrono::seconds(20)))
        << "the window says why";
    EXPECT_EQ(message->text().toStdString(), "The folder cannot be read");
    EXPECT_EQ(message->informativeText().toStdString(),
              "You have no permission to read the folder " + locked.string() + ". The panel keeps its folder.");
    EXPECT_EQ(pane->folder().toStdString(), recordings);
    EXPECT_EQ(control->text(), shownName);
    EXPECT_EQ(pane->fileBrowserView()->fileListModel()->rowCount(), 1) << "its recordings stay listed";
  });
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
}

}  // namespace

}  // namespace zqlmain_window_recording_folder_test
