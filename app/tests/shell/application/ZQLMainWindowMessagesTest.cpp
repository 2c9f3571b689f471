// What the main window over the demo simulation says and where it shows it, driven with xdotool:
// File > Export Camera Image without a source shown refuses with a message instead of writing the
// idle picture; the playback bar's range editor opens whole on the screen.
#include "ListeningDemoWindowFixture.h"

#include <shell/browser/panes/ZQLSourceBrowserPane.h>

#include <core/session/FileSessionResource.h>

#include <QMessageBox>
#include <QScreen>
#include <QToolButton>

#include <string>

namespace zqlmain_window_messages_test {

namespace {

using namespace demowindow;

// The message box showing that text, or null.
QMessageBox* MessageSaying(const std::string& text) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box != nullptr && box->isVisible() && box->text().toStdString() == text) return box;
    for (QMessageBox* child : window->findChildren<QMessageBox*>()) {
      if (child->isVisible() && child->text().toStdString() == text) return child;
    }
  }
  return nullptr;
}

class ZQLMainWindowMessagesTest : public DemoWindowTest {};

TEST_F(ZQLMainWindowMessagesTest, ACameraImageNeedsASourceAndTheRangeEditorOpensOnTheScreen) {
  RunWindow([&](ZQLCocoaApplication& application) {
    const QPoint row = ShowTheDemoRecording(application);
    const auto main = Main(application);
    ASSERT_TRUE(Settles([&] { return main->selectedSource() == "SourceNone"; })) << "no source is shown";
    ClickMenuItem("File", "Export Camera Image\u2026");
    QMessageBox* refused = nullptr;
    ASSERT_TRUE(Settles([&] { return (refused = MessageSaying(ZQLCocoaControlViewController::kNoPictureForExport)); }))
        << "the export is refused";
    EXPECT_EQ(refused->informativeText().toStdString(), ZQLCocoaControlViewController::kNoPictureForExportText);
    QWidget* window = MainVideoView()->window();
    EXPECT_EQ(window->findChild<QWidget*>("exportSavePanel"), nullptr) << "no save panel";
    Click(refused->buttons().front()->mapToGlobal(refused->buttons().front()->rect().center()));
    ASSERT_TRUE(Settles([&] { return MessageSaying(ZQLCocoaControlViewController::kNoPictureForExport) == nullptr; }));

    // The recording played: the range editor, whole on the screen above its button.
    Xdotool("mousemove " + std::to_string(row.x()) + " " + std::to_string(row.y()) + " click --repeat 2 1");
    const auto file = GetSession()->GetSessionResource<FileSessionResource>();
    ASSERT_TRUE(Settles([&] { return file->GetPlaybackState() == FileSessionResource::kPlaying; }));
    auto* edit = window->findChild<QToolButton*>("editSelectionButton");
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(Settles([&] { return edit->isEnabled() && edit->isVisible(); }));
    QWidget* popover = OpenTheRangeEditor(*edit);
    ASSERT_NE(popover, nullptr) << "the range editor opens";
    const QRect screen = edit->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(popover->frameGeometry()))
        << "at " << popover->frameGeometry().x() << ", " << popover->frameGeometry().y() << " sized "
        << popover->frameGeometry().width() << " x " << popover->frameGeometry().height();
    EXPECT_LE(popover->frameGeometry().bottom(), edit->mapToGlobal(QPoint(0, 0)).y()) << "above its button";
    Xdotool("key Escape");
  });
}

}  // namespace

}  // namespace zqlmain_window_messages_test
