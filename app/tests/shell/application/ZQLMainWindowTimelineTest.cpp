// A recording played in the main window over the program's demo simulation, driven with xdotool:
// with playback paused, a click on one of the ruler's labels moves the play-head to the label's
// time, a click in the top strip to the time there, and the play-head dragged by its head to
// where it is let go; a stretch dragged below the strip loops the playback, a click inside it
// jumps and one outside it says that the loop holds the play-head; no jump logs an error. The
// recording's file report window shows its whole heading and closes with its Close button, and a
// range export says where its file went.
#include "ListeningDemoWindowFixture.h"

#include <shell/browser/panes/FileReportController.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/timeline/ZQLMarkerLayer.h>
#include <shell/timeline/ZQLTimeRuler.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include "support/ZqLogCapture.h"

#include <core/session/FileSessionResource.h>
#include <core/session/SignalPathSessionResource.h>

#include <zqf/value/ZqKeyValueList.h>

#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zqlmain_window_timeline_test {

namespace {

using namespace demowindow;

// Where a stopped playback may land from a jump: the pull grid (5.8 ms) and a point's worth of
// time around it.
constexpr int64_t kLandingNs = 12'000'000;

template <typename Widget>
Widget* Visible(const char* name) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* found = qobject_cast<Widget*>(window);
    if (found == nullptr || found->objectName() != name) found = window->findChild<Widget*>(name);
    if (found != nullptr && found->isVisible()) return found;
  }
  return nullptr;
}

// The message that an export is done, while it shows.
QMessageBox* DoneNotice() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box != nullptr && box->isVisible() && box->text() == "Export done") return box;
    for (QMessageBox* child : window->findChildren<QMessageBox*>()) {
      if (child->isVisible() && child->text() == "Export done") return child;
    }
  }
  return nullptr;
}

class ZQLMainWindowTimelineTest : public DemoWindowTest {
 protected:
  std::shared_ptr<ZQLTimelineViewController> Timeline(ZQLCocoaApplication& application) {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    return root ? std::dynamic_pointer_cast<ZQLTimelineViewController>(root->timelineController) : nullptr;
  }
  std::shared_ptr<FileSessionResource> File() { return GetSession()->GetSessionResource<FileSessionResource>(); }
  ZqTimestamp Current() { return std::get<2>(File()->GetStartStopCurrentTimestamp()); }
  // Waits until a post-processing pass after `passes` has been delivered: a paused position's map
  // and spectrum, whose log is what a jump leaves.
  bool PassDelivered(ZQLCocoaApplication& application, int64_t passes) {
    const auto main = Main(application);
    return Settles([&] { return main->deliveredPasses() > passes; }, std::chrono::seconds(60));
  }
  // Waits until the paused playback stands near the time; a failure says where it stands.
  ::testing::AssertionResult LandsAt(ZqTimestamp expected) {
    if (Settles([&] { return std::llabs((Current() - expected).GetNanoSeconds()) <= kLandingNs; },
                std::chrono::seconds(20))) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the playback stands " << (Current() - expected).GetNanoSeconds()
                                         << " ns from there, " << File()->GetPlaybackState();
  }
};

TEST_F(ZQLMainWindowTimelineTest, TheRulerAndTheStripMoveThePlayHeadWithAndWithoutALoop) {
  // The built-in classifiers as ./run installs them: a paused position's pass loads the speech
  // muting's.
  const std::filesystem::path build = std::filesystem::path(ZQ_PROGRAM_PATH).parent_path().parent_path();
  const zqtest::CommandResult classifiers =
      zqtest::Run(zqtest::Quoted(std::string(ZQ_SOURCE_DIR) + "/scripts/install-classifier-configs.sh") + " " +
                  zqtest::Quoted(build.string()));
  ASSERT_EQ(classifiers.exitCode, 0) << classifiers.output;
  ZqLogCapture log;
  const std::filesystem::path exports = folders.Path() / "range-exports";
  std::filesystem::create_directories(exports);
  RunWindow([&](ZQLCocoaApplication& application) {
    const auto main = Main(application);
    const auto timeline = Timeline(application);
    ASSERT_TRUE(main && timeline);
    const QPoint row = ShowTheDemoRecording(application);
    Xdotool("mousemove " + std::to_string(row.x()) + " " + std::to_string(row.y()) + " click --repeat 2 1");
    ZQLTimelineOverlayView* overlay = timeline->overlayView();
    ASSERT_TRUE(Settles([&] {
      return timeline->source() == ZQLTimelineViewController::kFileSource && overlay->isVisible() &&
             overlay->startTimestamp() && File()->GetPlaybackState() == FileSessionResource::kPlaying;
    })) << "the double click plays the recording";
    int64_t passes = main->deliveredPasses();
    ClickMenuItem("Playback", "Pause");
    ASSERT_TRUE(Settles([&] { return File()->GetPlaybackState() == "Not playing"; }));
    ASSERT_TRUE(PassDelivered(application, passes)) << "the paused position's pass";
    const ZQLStreamTimestamp streamStart = *overlay->startTimestamp();
    const ZQLStreamTimestamp streamEnd = *overlay->endTimestamp();
    const size_t errorsBefore = log.CountAt(1, "");
    const auto strip = [&](double fraction) {
      return overlay->mapToGlobal(QPoint(static_cast<int>(overlay->width() * fraction), 20));
    };
    const auto timeAt = [&](double fraction) {
      return overlay->timeForPoint(static_cast<int>(overlay->width() * fraction)).streamTimestamp();
    };

    // A label of the ruler, away from the play-head: the play-head goes to its time. At this zoom
    // labels stand about 950 points apart, so one lies 60 points or more inside the strip's ends
    // wherever the playback paused; a play-head paused near it is first moved away in the strip.
    ZQLTimeRuler* ruler = timeline->timeRuler();
    const auto playHeadX = [&] { return overlay->markerFrame(overlay->currentMarker()).center().x(); };
    std::optional<ZQLTimeRuler::Tick> label;
    for (const ZQLTimeRuler::Tick& tick : ruler->ticks()) {
      if (tick.major && !tick.label.isEmpty() && tick.x > 60 && tick.x < overlay->width() - 60) {
        label = tick;
        break;
      }
    }
    ASSERT_TRUE(label) << "the ruler labels a time";
    if (std::abs(label->x - playHeadX()) <= 60) {
      const double away = label->x < overlay->width() / 2 ? 0.85 : 0.15;
      const ZqTimestamp moved = timeAt(away);
      passes = main->deliveredPasses();
      Click(strip(away));
      ASSERT_TRUE(LandsAt(moved)) << "the play-head moved away from the label";
      ASSERT_TRUE(PassDelivered(application, passes));
    }
    ASSERT_NE(ruler->timeRulerPresentation(), 2) << "labels of clock times";
    const ZqTimestamp labelled(label->timeMs * 1'000'000);
    const QPoint onLabel =
        ruler->mapToGlobal(QPoint(static_cast<int>(label->labelFrame.center().x()),
                                  ruler->height() - static_cast<int>(label->labelFrame.center().y())));
    passes = main->deliveredPasses();
    Click(onLabel);
    EXPECT_TRUE(LandsAt(labelled)) << "the label " << label->label.toStdString() << " is at "
                                   << (Current() - labelled).GetNanoSeconds() << " ns";
    ASSERT_TRUE(PassDelivered(application, passes));
    EXPECT_NEAR(overlay->markerFrame(overlay->currentMarker()).center().x(), label->x, 2.0) << "the play-head shows it";

    // A click in the strip.
    const ZqTimestamp quarter = timeAt(0.25);
    passes = main->deliveredPasses();
    Click(strip(0.25));
    EXPECT_TRUE(LandsAt(quarter));
    ASSERT_TRUE(PassDelivered(application, passes));

    // The play-head dragged by its head, across the start of the marker area.
    const QRectF head = overlay->markerFrame(overlay->currentMarker());
    ASSERT_TRUE(overlay->isMarkerShown(overlay->currentMarker()));
    const ZqTimestamp dropped = timeAt(0.6);
    passes = main->deliveredPasses();
    Drag(overlay->mapToGlobal(QPoint(static_cast<int>(head.center().x()), 6)), strip(0.6) - QPoint(0, 14));
    EXPECT_TRUE(LandsAt(dropped)) << "let go there";
    EXPECT_EQ(overlay->selectedAreaStart(), streamStart) << "the area stays the whole recording";
    EXPECT_EQ(overlay->selectedAreaEnd(), streamEnd);
    ASSERT_TRUE(PassDelivered(application, passes));

    // A loop dragged below the strip.
    const int below = overlay->height() - 10;
    const ZqTimestamp loopStart = timeAt(0.3);
    const ZqTimestamp loopEnd = timeAt(0.7);
    Drag(overlay->mapToGlobal(QPoint(static_cast<int>(overlay->width() * 0.3), below)),
         overlay->mapToGlobal(QPoint(static_cast<int>(overlay->width() * 0.7), below)));
    ZqKeyValueList looping;
    ASSERT_TRUE(Settles([&] {
      looping = File()->HandleCommand("GetLooping", ZqKeyValueList());
      return looping.Get("looping").GetBoolean() && looping.HasKey("startTime") &&
             looping.Get("startTime").GetTimeStamp() == loopStart;
    })) << "the playback loops over the dragged stretch";
    EXPECT_EQ(looping.Get("endTime").GetTimeStamp(), loopEnd);

    // Inside the loop the strip jumps as before.
    const ZqTimestamp middle = timeAt(0.5);
    passes = main->deliveredPasses();
    Click(strip(0.5));
    EXPECT_TRUE(LandsAt(middle)) << "a jump within the loop";
    EXPECT_TRUE(timeline->loopNotice().isEmpty());
    ASSERT_TRUE(PassDelivered(application, passes));

    // Outside it the window says why the play-head stays in the loop.
    passes = main->deliveredPasses();
    Click(strip(0.85));
    EXPECT_TRUE(Settles([&] { return !timeline->loopNotice().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(timeline->loopNotice().toStdString(), ZQLTimelineViewController::kOutsideTheLoop);
    ASSERT_TRUE(PassDelivered(application, passes));
    EXPECT_LE(Current(), loopEnd) << "the loop holds the playback";
    EXPECT_GE(Current(), loopStart);

    EXPECT_EQ(log.CountAt(1, ""), errorsBefore) << "no jump logs an error";
    EXPECT_EQ(log.Count("Got a fft value set"), 0u);

    // The file report window: its whole heading, and its Close button.
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    QPushButton* report = pane->fileReportMenuItem();
    ASSERT_TRUE(report->isEnabled());
    Click(report->mapToGlobal(report->rect().center()));
    FileReportController* window = nullptr;
    ASSERT_TRUE(Settles([&] { return (window = pane->fileReportWindow()) != nullptr && window->isVisible(); }));
    EXPECT_EQ(window->windowTitle().toStdString(), "File diagnostics");
    QLabel* heading = window->titleLabel();
    ASSERT_TRUE(Settles([&] { return heading->isVisible() && heading->width() > 0; }));
    EXPECT_LE(heading->geometry().right(), window->width()) << "the heading lies in the window";
    EXPECT_GE(heading->height(), heading->heightForWidth(heading->width())) << "no line of it is cut off";
    EXPECT_EQ(heading->text().remove(QChar(0x200b)).toStdString(), "Diagnostics for file " + File()->GetFilePath());
    QPushButton* close = window->closeButton();
    ASSERT_TRUE(close != nullptr && close->isVisible());
    EXPECT_EQ(close->text().toStdString(), "Close");
    Click(close->mapToGlobal(close->rect().center()));
    EXPECT_TRUE(Settles([&] { return pane->fileReportWindow() == nullptr || !pane->fileReportWindow()->isVisible(); }))
        << "Close closes it";

    // The loop's range exported into a folder typed into the folder panel.
    QPushButton* range = pane->exportTimeRangeMenuItem();
    ASSERT_TRUE(range->isEnabled());
    Click(range->mapToGlobal(range->rect().center()));
    QPushButton* exportButton = nullptr;
    ASSERT_TRUE(Settles([&] { return (exportButton = Visible<QPushButton>("timeRangeExportButton")) != nullptr; }));
    // The folder panel runs a loop of its own: it is answered from there.
    WhenShown([&] { return Visible<QFileDialog>("exportFolderPanel") != nullptr; },
              [&] { TypeIntoPanel(*Visible<QFileDialog>("exportFolderPanel"), exports.string()); });
    Click(exportButton->mapToGlobal(exportButton->rect().center()));
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(Settles([&] { return (notice = DoneNotice()) != nullptr; }, std::chrono::seconds(120)))
        << "the export says it is done";
    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::directory_iterator(exports)) written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(notice->informativeText().toStdString(), "The range was exported to " + written.front().string());
  });
}

}  // namespace

}  // namespace zqlmain_window_timeline_test
