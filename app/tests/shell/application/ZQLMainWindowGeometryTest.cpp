// The main window on a screen of 1366 x 768, driven with xdotool as a user goes from a live
// recording to its preview, the recording itself, a scene captured of it and an export: the
// window keeps the geometry it opened with (read by xdotool), its control bar stays on the
// screen, and the recordings list shows each entry's whole name, its kind and its length.
#include <shell/application/ZQLCocoaAppWindow.h>
#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileListModel.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/browser/panes/ZQLSourcesPreviewViewController.h>
#include <shell/browser/panes/ZQLTimeRangeExportPanel.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/panels/ZQLFileModel.h>
#include <shell/panels/ZQLMainButtonBarController.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/scenes/ZQLScenesPane.h>

#include "DemoWindowFixture.h"

#include <core/recordingmanager/RecordingManager.h>
#include <core/session/FileSessionResource.h>
#include <core/storage/recording/StorageRecordingStatus.h>
#include <modules/storage/StorageModule.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

namespace zqlmain_window_geometry_test {

namespace {

class ZQLMainWindowGeometryTest : public demo_window_test::DemoWindowTest {
 protected:
  ZQLMainWindowGeometryTest() : DemoWindowTest(1366, 768) {}

  // The window's position and size as xdotool reads them.
  std::string Geometry(QWidget& window) {
    const zqtest::CommandResult result = zqtest::RunForOutput(
        "DISPLAY=" + display.Display() + " xdotool getwindowgeometry " + std::to_string(window.winId()));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string geometry;
    for (const char* key : {"Position:", "Geometry:"}) {
      const size_t at = result.output.find(key);
      if (at == std::string::npos) continue;
      std::istringstream line(result.output.substr(at + std::strlen(key)));
      std::string value;
      line >> value;
      geometry += value + " ";
    }
    return geometry;
  }
  // The widgets whose smallest height is the tallest, for a message.
  static std::string TallWidgets(QWidget& window) {
    std::ostringstream text;
    for (QWidget* child : window.findChildren<QWidget*>()) {
      if (!child->isVisible() || child->isWindow()) continue;
      const int minimum = std::max(child->minimumSizeHint().height(), child->minimumHeight());
      if (minimum < 300) continue;
      text << "\n  " << child->metaObject()->className() << " \"" << child->objectName().toStdString() << "\" needs "
           << minimum << ", has " << child->height();
    }
    return text.str();
  }
  // After a step: the window where it was and as large, its control bar on the screen.
  void ExpectInPlace(QWidget& window, const std::string& initial, const std::string& step) {
    for (int i = 0; i < 10; ++i) Spin();
    EXPECT_EQ(Geometry(window), initial) << "after " << step << TallWidgets(window);
    QWidget* bar = window.findChild<QWidget*>("controlBar");
    ASSERT_NE(bar, nullptr);
    const QRect onScreen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    EXPECT_TRUE(window.screen()->availableGeometry().contains(onScreen))
        << "after " << step << ": the control bar at " << onScreen.top() << " to " << onScreen.bottom();
  }
};

TEST_F(ZQLMainWindowGeometryTest, TheWindowKeepsItsGeometryFromARecordingToItsSceneAndExport) {
  ZQ_REQUIRE_TOOL("xdotool");
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* video = MainVideoView(application);
    ASSERT_NE(video, nullptr);
    QWidget& window = *video->window();
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    for (int i = 0; i < 10; ++i) Spin();
    const std::string initial = Geometry(window);
    const QRect screen = window.screen()->availableGeometry();
    ASSERT_TRUE(screen.contains(window.frameGeometry())) << initial;
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController);
    const auto bar = std::dynamic_pointer_cast<ZQLMainButtonBarController>(root->mainController);
    ASSERT_TRUE(browser && bar);

    // A recording of the live array, four seconds long: counted from the moment the recording
    // manager reports it recording (its state reaches the main thread later, a second or more on
    // a busy machine), and ended by one click where the pointer already rests.
    ZQLLiveDetailsPane* live = pane->liveDetailsPane();
    QPushButton* record = live->recordControls();
    const auto manager = FindModule<StorageModule>(*engine)->GetRecordingManager();
    ASSERT_TRUE(manager);
    // Held by the slot as well: a report may still run on the manager's thread as the test ends.
    const auto startedNs = std::make_shared<std::atomic<long long>>(0);
    const ZqScopedConnection recording = ZqScopedConnection::Create(manager->ConnectToRecordingSourceStateChanged(
        [startedNs](const RecordingSourceState& state, const std::vector<RecordingSourceState>&) {
          long long none = 0;
          if (state.recordingState == StorageRecordingStatus::Recording()) {
            startedNs->compare_exchange_strong(none, ZqTimestamp::Now().GetNanoSeconds());
          }
        }));
    ClickAt(*record, record->rect().center());
    ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 3; }));
    ASSERT_NE(startedNs->load(), 0) << "the recording manager reported the recording";
    const auto file =
        FindModule<RuvodezuCameraModule>(*engine)->GetSession()->GetSessionResource<FileSessionResource>();
    const ZqTimestamp started(startedNs->load());
    ASSERT_TRUE(Settles([&] { return (ZqTimestamp::Now() - started).GetSeconds() > 4.0; }));
    xdotool_pointer::XdotoolPointer(display.Display()).Click(record->mapToGlobal(record->rect().center()));
    ASSERT_TRUE(Settles([&] { return live->controller()->recordingState() == 2; }));
    ClickAt(*live->closeButton(), live->closeButton()->rect().center());
    ASSERT_TRUE(Settles([&] { return pane->fileBrowserContainerView()->isVisible(); }));
    ZQLFileBrowserView* list = pane->fileBrowserView();
    ASSERT_TRUE(Settles([&] { return list->fileListModel()->rowCount() == 1; })) << "the recording is listed";
    ExpectInPlace(window, initial, "the recordings list");
    // The entry: the file's whole name, broken over the lines it takes inside its row, and its
    // kind and length under it.
    {
      const QModelIndex entry = list->fileListModel()->index(0);
      const std::string name = entry.data().toString().toStdString();
      const std::filesystem::path file = std::filesystem::path(browser->recordingFolder()) / name;
      EXPECT_TRUE(std::filesystem::exists(file)) << name << " is the file's whole name";
      EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}-\d\d-\d\dT.*UTC_to_.*UTC\..+)"))) << name;
      EXPECT_EQ(entry.data(ZQLFileListModel::KindRole).toString().toStdString(), "Mic array");
      const std::string length = entry.data(ZQLFileListModel::LengthRole).toString().toStdString();
      EXPECT_TRUE(std::regex_match(length, std::regex(R"(0:00:0[4-6])"))) << length;
      const QRect row = list->visualRect(entry);
      const QRect nameArea = list->nameRect(0);
      EXPECT_TRUE(list->viewport()->rect().contains(row)) << "the row lies in the list";
      EXPECT_TRUE(row.contains(nameArea)) << "the name's lines lie in the row";
      const QRect needed =
          QFontMetrics(list->font())
              .boundingRect(QRect(nameArea.left(), nameArea.top(), nameArea.width(), 10000),
                            Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, QString::fromStdString(name));
      EXPECT_LE(needed.height(), nameArea.height()) << "every line of the name is drawn";
      EXPECT_GT(needed.height(), QFontMetrics(list->font()).height()) << "the long name takes more than a line";
    }

    // Its preview, by a click on its picture.
    const QRect item = list->visualRect(list->fileListModel()->index(0));
    ClickAt(*list->viewport(), item.topLeft() + QPoint(20, 10));
    ASSERT_TRUE(Settles([&] { return pane->previewController()->isVisible(); })) << "the preview shows";
    ExpectInPlace(window, initial, "the recording's preview");

    // The recording, by a double click.
    xdotool_pointer::XdotoolPointer pointer(display.Display());
    const QPoint picture = list->viewport()->mapToGlobal(item.topLeft() + QPoint(20, 10));
    pointer.MoveTo(picture);
    Xdotool("click --repeat 2 --delay 80 1");
    ASSERT_TRUE(Settles([&] { return pane->fileDetailsPane() != nullptr && pane->fileDetailsPane()->isVisible(); }))
        << "the recording opens";
    ExpectInPlace(window, initial, "the recording");
    // "Sound tuning" opened, the listening panel shows its header's controls whole, the preset
    // menu's gear too.
    {
      const auto stackController = Main(application)->audioStackController;
      QWidget* stack = stackController->view();
      ZQLParametricEqualizerController* equaliser = stackController->parametericEqualizerController();
      ASSERT_TRUE(Settles([&] { return stackController->selectedBeamController() != nullptr; }));
      if (equaliser->disclosureIsClosed()) {
        QToolButton* open = equaliser->disclosureButton();
        ClickAt(*open, open->rect().center());
      }
      QWidget* gear = stack->findChild<QWidget*>("presetActionControl");
      ASSERT_NE(gear, nullptr);
      ASSERT_TRUE(Settles([&] { return gear->isVisible(); })) << "shown with the open equaliser";
      const QRect inPanel(gear->mapTo(stack, QPoint(0, 0)), gear->size());
      EXPECT_TRUE(stack->rect().contains(inPanel)) << "the gear from " << inPanel.left() << " to " << inPanel.right()
                                                   << " in a panel " << stack->width() << " wide";
      ExpectInPlace(window, initial, "the open sound tuning");
    }

    // A scene of its second to its third second.
    ZQLScenesPane* scenes = pane->fileDetailsPane()->scenesPane();
    ZQLScenesController& controller = scenes->controller();
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::List; }));
    const auto [start, stop, current] = file->GetStartStopCurrentTimestamp();
    (void)current;
    (void)stop;
    bar->markerAreaSelected(start.TimestampOffsetByNanoseconds(1'000'000'000),
                            start.TimestampOffsetByNanoseconds(2'500'000'000));
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* dialog = scenes->findChild<QDialog*>("captureNewSceneDialog");
      if (dialog == nullptr || dialog->windowHandle() == nullptr || !dialog->windowHandle()->isExposed()) return;
      answer.stop();
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == "Capture") ClickAt(*button, button->rect().center());
      }
    });
    answer.start();
    ClickAt(*scenes->newSceneButton(), scenes->newSceneButton()->rect().center());
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::Scene; }, std::chrono::seconds(60)))
        << "the scene is captured";
    ASSERT_TRUE(Settles([&] { return scenes->exportPanel() != nullptr && scenes->exportPanel()->isVisible(); }));
    ExpectInPlace(window, initial, "the scene capture");
    scenes->exportPanel()->close();

    // A time-range export of the recording.
    QPushButton* exportRange = pane->exportTimeRangeMenuItem();
    ASSERT_TRUE(Settles([&] { return exportRange->isEnabled(); }));
    ClickAt(*exportRange, exportRange->rect().center());
    ZQLTimeRangeExportPanel* panel = pane->timeRangeExportPanel();
    ASSERT_TRUE(Settles([&] { return panel->isVisible(); })) << "the export panel opens";
    ExpectInPlace(window, initial, "the export panel");
    QPushButton* exportButton = panel->findChild<QPushButton*>("timeRangeExportButton");
    ASSERT_NE(exportButton, nullptr);
    // The folder asked for next: one beside the recordings.
    const std::filesystem::path exports = std::filesystem::path(browser->recordingFolder()).parent_path() / "exports";
    std::filesystem::create_directories(exports);
    pane->setPanelRunner([&](QFileDialog&) {
      ExpectInPlace(window, initial, "the export's folder panel");
      return QString::fromStdString(exports.string());
    });
    ClickAt(*exportButton, exportButton->rect().center());
    ASSERT_TRUE(Settles([&] { return pane->timeRangeExportProgress() != nullptr; })) << "the export starts";
    ASSERT_TRUE(Settles([&] { return pane->timeRangeExportProgress()->isHidden(); }, std::chrono::seconds(60)))
        << "the export ends";
    EXPECT_FALSE(std::filesystem::is_empty(exports)) << "the export is written";
    ExpectInPlace(window, initial, "the export");
  });
}

}  // namespace

}  // namespace zqlmain_window_geometry_test
