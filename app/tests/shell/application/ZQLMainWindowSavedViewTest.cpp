// The view a recording was left with, in the main window over the demo simulation, driven with
// xdotool: a loop dragged on the timeline of recording A, recording B handed to the running
// program as a second start hands it, B closed and A double-clicked again: the restore question
// brings A's loop back. A loop dragged then is kept through quitting, and the next start (a
// process of its own on the same user folders) brings it back the same way.
#include "ListeningDemoWindowFixture.h"

#include <shell/application/ZQLPopoverQueryController.h>
#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/files/ZQLFileHandover.h>
#include <shell/panels/ZQLFileModel.h>
#include <shell/timeline/ZQLTimelineOverlayView.h>
#include <shell/timeline/ZQLTimelineViewController.h>

#include <core/session/FileSessionResource.h>
#include <core/session/SignalPathSessionResource.h>

#include <zqf/value/ZqKeyValueList.h>

#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

namespace zqlmain_window_saved_view_test {

namespace {

using namespace demowindow;

// The configuration folder of the first start, for the next start's process: the same user's
// folders name the same recordings folder, where the views are kept.
constexpr const char* kFirstStartConfig = "ZQ_SAVED_VIEW_FIRST_START_CONFIG";
// The loop the next start is to bring back, "<start ns> <end ns>".
constexpr const char* kLeftLoop = "ZQ_SAVED_VIEW_LEFT_LOOP";

class ZQLMainWindowSavedViewTest : public DemoWindowTest {
 protected:
  void SetUp() override {
    if (const char* config = std::getenv(kFirstStartConfig)) ::setenv("XDG_CONFIG_HOME", config, 1);
    DemoWindowTest::SetUp();
  }

  std::shared_ptr<FileSessionResource> File() { return GetSession()->GetSessionResource<FileSessionResource>(); }
  static std::shared_ptr<ZQLTimelineViewController> Timeline(ZQLCocoaApplication& application) {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    return root ? std::dynamic_pointer_cast<ZQLTimelineViewController>(root->timelineController) : nullptr;
  }
  // The playback's loop: start and end, or none while it does not loop.
  std::optional<std::pair<ZqTimestamp, ZqTimestamp>> Loop() {
    const ZqKeyValueList looping = File()->HandleCommand("GetLooping", ZqKeyValueList());
    if (!looping.HasKey("looping") || !looping.Get("looping").GetBoolean() || !looping.HasKey("startTime")) {
      return std::nullopt;
    }
    return std::make_pair(looping.Get("startTime").GetTimeStamp(), looping.Get("endTime").GetTimeStamp());
  }

  // Leaves the live details for the recordings panel with the demo simulation in the recording
  // folder under the names given.
  std::vector<std::string> ShowRecordings(ZQLCocoaApplication& application, const std::vector<std::string>& names) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    EXPECT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    QPushButton* close = pane->liveDetailsPane()->closeButton();
    Click(close->mapToGlobal(close->rect().center()));
    EXPECT_TRUE(Settles([&] { return pane->fileBrowserContainerView()->isVisible(); }));
    const std::filesystem::path folder = Browser(application)->recordingFolder();
    std::vector<std::string> paths;
    for (const std::string& name : names) {
      const std::filesystem::path path = folder / name;
      if (!std::filesystem::exists(path)) demo_window_test::PlaceDemoSimulation(folder, name);
      paths.push_back(path.string());
    }
    ZQLFileBrowserView* view = pane->fileBrowserView();
    EXPECT_TRUE(Settles([&] { return view->fileListModel()->rowCount() == static_cast<int>(names.size()); }))
        << "the folder watch lists them";
    return paths;
  }
  // Double-clicks the recording's picture in the list and waits until it plays.
  void DoubleClickToPlay(ZQLCocoaApplication& application, const std::string& path) {
    ZQLFileBrowserView* view = application.sourceBrowserPane()->fileBrowserView();
    ASSERT_TRUE(Settles([&] { return application.sourceBrowserPane()->fileBrowserContainerView()->isVisible(); }));
    int row = -1;
    for (int index = 0; index < view->fileListModel()->rowCount(); ++index) {
      if (view->fileListModel()->modelAt(index)->path() == path) row = index;
    }
    ASSERT_GE(row, 0) << path << " is listed";
    const QRect rect = view->visualRect(view->fileListModel()->index(row));
    const QPoint at =
        view->viewport()->mapToGlobal(QPoint(rect.center().x(), rect.top() + view->iconSize().height() / 2));
    Xdotool("mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " click --repeat 2 1");
    WaitUntilPlaying(application, path);
  }
  void WaitUntilPlaying(ZQLCocoaApplication& application, const std::string& path) {
    const auto timeline = Timeline(application);
    ASSERT_TRUE(Settles([&] {
      const auto signalPath = GetSession()->GetSessionResource<SignalPathSessionResource>();
      return Browser(application)->openedFile() == path &&
             signalPath->GetSelectedResourceKey() == FileSessionResource::kResourceKey &&
             File()->GetPlaybackState() == FileSessionResource::kPlaying && timeline->overlayView()->isVisible() &&
             timeline->overlayView()->startTimestamp();
    })) << path
        << " plays";
  }
  // Drags a loop below the timeline's strip between the two fractions of its width; returns it
  // once the playback loops over it.
  std::pair<ZqTimestamp, ZqTimestamp> DragALoop(ZQLCocoaApplication& application, double from, double to) {
    ZQLTimelineOverlayView* overlay = Timeline(application)->overlayView();
    const int below = overlay->height() - 10;
    const auto timeAt = [&](double fraction) {
      return overlay->timeForPoint(static_cast<int>(overlay->width() * fraction)).streamTimestamp();
    };
    const std::pair<ZqTimestamp, ZqTimestamp> dragged{timeAt(from), timeAt(to)};
    Drag(overlay->mapToGlobal(QPoint(static_cast<int>(overlay->width() * from), below)),
         overlay->mapToGlobal(QPoint(static_cast<int>(overlay->width() * to), below)));
    EXPECT_TRUE(Settles([&] { return Loop() == std::optional(dragged); })) << "the playback loops over the stretch";
    return dragged;
  }
  // The timeline makes a recording it shows its marker area from start to end, and the playback
  // takes that as its loop on its own thread: waits until it has, then expects neither the
  // playback nor the window to hold the stretch left on the recording played before.
  void ExpectToLoopOverTheWholeRecording(ZQLCocoaApplication& application,
                                         const std::pair<ZqTimestamp, ZqTimestamp>& left) {
    const auto [start, end, current] = File()->GetStartStopCurrentTimestamp();
    std::optional<std::pair<ZqTimestamp, ZqTimestamp>> loop;
    EXPECT_TRUE(Settles([&] { return (loop = Loop()).has_value(); })) << "the playback takes the marker area";
    EXPECT_NE(loop, std::optional(left)) << "the other recording plays with the loop";
    EXPECT_EQ(loop, std::optional(std::make_pair(start, end))) << "the other recording plays from start to end";
    const ZQLTimelineOverlayView* overlay = Timeline(application)->overlayView();
    EXPECT_EQ(overlay->selectedAreaStart().streamTimestamp(), start) << "the window shows no loop";
    EXPECT_EQ(overlay->selectedAreaEnd().streamTimestamp(), end) << "the window shows no loop";
  }
  // Waits for the restore question, presses its button and waits until the loop is back.
  void RestoreTheView(const std::pair<ZqTimestamp, ZqTimestamp>& loop) {
    ZQLPopoverQueryController* query = nullptr;
    ASSERT_TRUE(Settles(
        [&] {
          query = nullptr;
          for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* found = qobject_cast<ZQLPopoverQueryController*>(top);
            if (found != nullptr && found->objectName() == "fileSessionStatePopoverQuery" && found->isVisible()) {
              query = found;
            }
          }
          return query != nullptr;
        },
        std::chrono::seconds(30)))
        << "the recording opened again offers the view it was left with";
    EXPECT_EQ(query->description().toStdString(),
              "Load playback, beam and equalizer states from the last time this recording was open?");
    QPushButton* restore = query->findChild<QPushButton*>("actionButton");
    ASSERT_NE(restore, nullptr);
    EXPECT_EQ(restore->text().toStdString(), "Restore");
    Click(restore->mapToGlobal(restore->rect().center()));
    EXPECT_TRUE(Settles([&] { return Loop() == std::optional(loop); })) << "the loop is back";
    EXPECT_TRUE(Settles([&] {
      const ZqTimestamp current = std::get<2>(File()->GetStartStopCurrentTimestamp());
      return loop.first <= current && current <= loop.second;
    })) << "the playback plays the loop";
  }
};

// Hands the path to the running program as a second start does.
bool HandOver(const std::string& path) {
  auto handed = std::async(std::launch::async, [path] {
    return ZQLFileHandover::HandOver({path}, ZQLFileHandover::DefaultServerName(), 10000);
  });
  Settles([&] { return handed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return handed.get();
}

TEST_F(ZQLMainWindowSavedViewTest, ARecordingOpenedAgainBringsBackTheViewItWasLeftWith) {
  const std::filesystem::path config = std::getenv("XDG_CONFIG_HOME");
  std::pair<ZqTimestamp, ZqTimestamp> left;
  RunWindow([&](ZQLCocoaApplication& application) {
    // As the program's start has it take the files of a second start.
    application.listenForHandedFiles(ZQLFileHandover::DefaultServerName());
    const std::vector<std::string> paths = ShowRecordings(application, {"a.zqsimulation", "b.zqsimulation"});
    const std::string& a = paths[0];
    const std::string& b = paths[1];
    DoubleClickToPlay(application, a);
    if (HasFatalFailure()) return;
    ClickMenuItem("Playback", "Pause");
    ASSERT_TRUE(Settles([&] { return File()->GetPlaybackState() == "Not playing"; }));
    const auto loop = DragALoop(application, 0.3, 0.7);

    // Another recording opened over it, then closed.
    ASSERT_TRUE(HandOver(b));
    WaitUntilPlaying(application, b);
    if (HasFatalFailure()) return;
    ExpectToLoopOverTheWholeRecording(application, loop);
    ZQLFileDetailsPane* details = application.sourceBrowserPane()->fileDetailsPane();
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->fileName()->text().toStdString(), "b.zqsimulation");
    Click(details->closeButton()->mapToGlobal(details->closeButton()->rect().center()));

    DoubleClickToPlay(application, a);
    if (HasFatalFailure()) return;
    RestoreTheView(loop);
    if (HasFatalFailure()) return;
    // Left at the quit with another loop.
    left = DragALoop(application, 0.2, 0.4);
  });
  ASSERT_FALSE(HasFatalFailure());

  // The next start, on the same user's folders.
  ::setenv(kFirstStartConfig, config.c_str(), 1);
  ::setenv(kLeftLoop,
           (std::to_string(left.first.GetNanoSeconds()) + " " + std::to_string(left.second.GetNanoSeconds())).c_str(),
           1);
  const zqtest::CommandResult next = zqtest::RunForOutput(
      zqtest::Quoted(std::filesystem::read_symlink("/proc/self/exe").string()) +
      " --gtest_filter=ZQLMainWindowSavedViewTest.DISABLED_TheNextStartBringsBackTheViewLeftAtTheQuit"
      " --gtest_also_run_disabled_tests 2>&1");
  std::printf("%s", next.output.substr(next.output.find("[==========]")).c_str());
  ::unsetenv(kFirstStartConfig);
  ::unsetenv(kLeftLoop);
  EXPECT_EQ(next.exitCode, 0) << next.output;
  EXPECT_NE(next.output.find("[  PASSED  ] 1 test"), std::string::npos) << next.output;
  EXPECT_EQ(next.output.find("[  SKIPPED ]"), std::string::npos) << next.output;
}

// The next start of the test above, in a process of its own.
TEST_F(ZQLMainWindowSavedViewTest, DISABLED_TheNextStartBringsBackTheViewLeftAtTheQuit) {
  const char* loopText = std::getenv(kLeftLoop);
  if (loopText == nullptr || std::getenv(kFirstStartConfig) == nullptr) {
    GTEST_SKIP() << "runs as the next start of "
                    "ZQLMainWindowSavedViewTest.ARecordingOpenedAgainBringsBackTheViewItWasLeftWith";
  }
  long long start = 0;
  long long end = 0;
  ASSERT_EQ(std::sscanf(loopText, "%lld %lld", &start, &end), 2);
  RunWindow([&](ZQLCocoaApplication& application) {
    const std::vector<std::string> paths = ShowRecordings(application, {"a.zqsimulation", "b.zqsimulation"});
    DoubleClickToPlay(application, paths[0]);
    if (HasFatalFailure()) return;
    RestoreTheView({ZqTimestamp(static_cast<int64_t>(start)), ZqTimestamp(static_cast<int64_t>(end))});
  });
}

}  // namespace

}  // namespace zqlmain_window_saved_view_test
