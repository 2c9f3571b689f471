// The scenes of a recording in the main window over the program's demo simulation, on an Xvfb
// display of the test's own, driven with xdotool: a movie export from a scene's export panel is
// a task of the task bar, quitting while it runs asks first, the task bar's cancel button stops
// it and leaves no movie, an export left to finish is as long as its scene in ffprobe, a rename
// is stored by a task the bar announces, a scene that holds nothing is not exported, and
// "Quit" while an export runs ends the program and the export with it.
#include <shell/application/ZQLCocoaAppWindow.h>
#include <shell/arrays/ZQLFileDetailsPane.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/scenes/ZQLSceneView.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/scenes/ZQLScenesPane.h>
#include <shell/services/ZQLTaskViews.h>

#include "DemoWindowFixture.h"
#include "dsp/fft/ZqSharedFftPlans.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/scenemodel/SceneManager.h>
#include <core/scenemodel/ZqScene.h>
#include <core/session/FileSessionResource.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/StreamIdentifier.h>
#include <core/task/TaskManager.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zqlmain_window_scenes_test {

namespace {

// The window tests of this program start from the plans measured before.
const bool kSharedFftPlans = ZqSharedFftPlans::Install();

// The movie's frame rate.
constexpr double kFramesPerSecond = 25.0;

template <typename T>
T* ShownWindow(const char* name) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* found = window->objectName() == name ? qobject_cast<T*>(window) : window->findChild<T*>(name);
    if (found != nullptr && found->isVisible() && found->windowHandle() != nullptr &&
        found->windowHandle()->isExposed()) {
      return found;
    }
  }
  return nullptr;
}

QPushButton* ButtonIn(QWidget& parent, const QString& text) {
  for (QPushButton* button : parent.findChildren<QPushButton*>()) {
    if (button->text().remove('&') == text && button->isVisible()) return button;
  }
  return nullptr;
}

class ZQLMainWindowScenesTest : public demo_window_test::DemoWindowTest {
 protected:
  ZQLMainWindowScenesTest() : DemoWindowTest(1920, 1200) {}

  // Clicks the button once it shows where the window system has put it.
  void ClickWhenShown(const std::function<QPushButton*()>& button) {
    QPushButton* shown = nullptr;
    ASSERT_TRUE(Settles(
        [&] {
          shown = button();
          return shown != nullptr && QApplication::widgetAt(shown->mapToGlobal(shown->rect().center())) == shown;
        },
        std::chrono::seconds(20)));
    ClickAt(*shown, shown->rect().center());
  }
  // The row's export panel, then its Export button, then the save dialog's Export button, which
  // takes the proposed name (the scene's) in the recording's folder.
  void ExportFromThePanel(ZQLScenesPane& scenes, int row) {
    ASSERT_GE(row, 0);
    scenes.rowView(row)->exportAction()->trigger();
    ClickWhenShown([&]() -> QPushButton* {
      QWidget* panel = scenes.exportPanel();
      return panel != nullptr && panel->isVisible() ? ButtonIn(*panel, "Export") : nullptr;
    });
    ClickWhenShown([&]() -> QPushButton* {
      auto* dialog = ShownWindow<QFileDialog>("sceneExportSaveDialog");
      return dialog != nullptr ? ButtonIn(*dialog, "Export") : nullptr;
    });
  }
};

int RowOf(ZQLScenesController& controller, const std::string& name) {
  const auto& rows = controller.scenes();
  for (size_t index = 0; index < rows.size(); ++index) {
    if (rows[index].information->name == name) return static_cast<int>(index);
  }
  return -1;
}

TEST_F(ZQLMainWindowScenesTest, SceneExportsAndStoresAreTasksOfTheTaskBar) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("ffprobe");
  std::filesystem::path folder;
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController);
    ASSERT_TRUE(browser);
    folder = browser->recordingFolder();
    ASSERT_EQ(std::system(
                  ("cp -r '" + std::string(ZQ_APP_DATA_DIR) + "/Demo.zqsimulation' '" + folder.string() + "'").c_str()),
              0);
    const std::string recording = (folder / "Demo.zqsimulation").string();
    browser->openFile(recording);
    ASSERT_TRUE(Settles([&] { return pane->fileDetailsPane() != nullptr && pane->fileDetailsPane()->isVisible(); }));
    ZQLScenesPane* scenes = pane->fileDetailsPane()->scenesPane();
    ZQLScenesController& controller = scenes->controller();
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::List; }));

    // Three scenes stored beside the recording, listed when it is opened again: one of a second,
    // one of 28 seconds and one that holds nothing.
    const auto file =
        FindModule<RuvodezuCameraModule>(*engine)->GetSession()->GetSessionResource<FileSessionResource>();
    const std::string source =
        file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source->GetUniqueIdentifier();
    const auto played = file->GetStreamDataSynchronizer()->GetSyncedSources().at(0).source;
    const std::set<StreamIdentifier> cameras = played->GetIdentifiersForStreamsOfType("VideoStream");
    ASSERT_FALSE(cameras.empty());
    // The camera view as a capture keeps it: the demo's camera alone.
    ZqVideoLayoutState::VideoSource camera;
    camera.uniqueIdentifier = source;
    camera.streamGroupIndex = cameras.begin()->groupIndex;
    camera.streamIndex = cameras.begin()->streamIndex;
    const auto layout = std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                                             std::vector<ZqVideoLayoutState::VideoSource>{camera});
    const auto [start, stop, current] = file->GetStartStopCurrentTimestamp();
    (void)current;
    ASSERT_GT((stop - start).GetSeconds(), 29.5);
    {
      SceneManager seeding(recording);
      seeding.LoadScenesInformation();
      for (const auto& [name, seconds] :
           {std::make_pair("short", 1.0), std::make_pair("long", 28.0), std::make_pair("nothing", 1.0)}) {
        const ZqTimestamp from = start + 1.0;
        auto information = std::make_shared<ZqScene::ZqSceneInformation>(name, "", from, from + seconds, "");
        information->scene = ZqScene::CreateEmpty();
        information->scene->SetName(name);
        information->scene->CreateAndAddSource(ZqSourceIdentifier{ZqSourceIdentifier::MicrophoneArray, source}, from,
                                               from + seconds);
        if (std::string(name) != "nothing") {
          information->scene->AddState(layout);
          information->scene->AddState(std::make_shared<ZqTemperatureState>(15.0));
        }
        seeding.AddScene(information);
      }
    }
    browser->selectNoSource();
    ASSERT_TRUE(Settles([&] { return !browser->detailsViewIsShown(); }));
    browser->openFile(recording);
    ASSERT_TRUE(Settles([&] {
      const auto& rows = controller.scenes();
      return controller.state() == ZQLScenesController::List && rows.size() == 3 &&
             std::all_of(rows.begin(), rows.end(), [](const ZQLScenesController::Row& row) { return row.loaded; });
    }));
    TaskManager* tasks = FindModule<TaskManager>(*engine);
    ASSERT_NE(tasks, nullptr);
    ZQLTaskManagerController* bar = application.taskManagerController();
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> started;
    const ZqScopedConnection added = ZqScopedConnection::Create(tasks->mTaskAddedSignal.connect(
        [&](const TaskManager::ManagedTask& task) { started.push_back(task.GetLocalizedName()); }));

    // The scene that holds nothing: an error line, no save dialog, no task.
    {
      ZqLogCapture log;
      scenes->rowView(RowOf(controller, "nothing"))->exportAction()->trigger();
      ClickWhenShown([&]() -> QPushButton* {
        QWidget* panel = scenes->exportPanel();
        return panel != nullptr && panel->isVisible() ? ButtonIn(*panel, "Export") : nullptr;
      });
      ASSERT_TRUE(Settles([&] { return log.Count("Tried to export scene with no keyframes.") == 1; }));
      Spin();
      EXPECT_EQ(ShownWindow<QFileDialog>("sceneExportSaveDialog"), nullptr);
      EXPECT_TRUE(started.empty());
    }

    // The long scene's movie: a task of the bar.
    ExportFromThePanel(*scenes, RowOf(controller, "long"));
    ASSERT_TRUE(Settles([&] { return bar->view()->isVisible() && bar->rows().size() == 1; }));
    EXPECT_EQ(bar->rows().front()->taskName(), "Exporting scene: 'long'");
    EXPECT_EQ(bar->rows().front()->iconName(), "scene");
    EXPECT_EQ(bar->descriptionText().rfind("Running 1 task", 0), 0u) << bar->descriptionText();
    ASSERT_TRUE(Settles([&] { return std::filesystem::exists(folder / "long.mp4.tmp"); }))
        << "the movie is being written";

    // Quitting asks first; "Cancel" goes on exporting.
    application.appWindow()->activateWindow();
    Xdotool("key ctrl+q");
    ClickWhenShown([&]() -> QPushButton* {
      auto* question = ShownWindow<QMessageBox>("cancelJobsDialog");
      return question != nullptr ? ButtonIn(*question, "Cancel") : nullptr;
    });
    ASSERT_TRUE(Settles([&] { return ShownWindow<QMessageBox>("cancelJobsDialog") == nullptr; }));
    EXPECT_FALSE(application.quitRequested());
    EXPECT_TRUE(controller.exporting());

    // The bar's list, then the task's cancel button.
    auto* list = bar->view()->findChild<QToolButton*>();
    ASSERT_NE(list, nullptr);
    ClickAt(*list, list->rect().center());
    ASSERT_TRUE(Settles([&] { return bar->moreTasksPopoverShown(); }));
    ClickWhenShown(
        [&]() -> QPushButton* { return bar->rows().empty() ? nullptr : ButtonIn(*bar->rows().front()->view(), "✕"); });
    ASSERT_TRUE(Settles([&] { return !controller.exporting() && tasks->GetActiveTasks().empty(); }))
        << "the cancelled export ends";
    EXPECT_FALSE(std::filesystem::exists(folder / "long.mp4"));
    EXPECT_FALSE(std::filesystem::exists(folder / "long.mp4.tmp"));
    EXPECT_TRUE(Settles([&] { return !bar->view()->isVisible(); })) << "no task, no bar";

    // The short scene's movie, left to finish, is as long as the scene.
    ExportFromThePanel(*scenes, RowOf(controller, "short"));
    ASSERT_TRUE(Settles([&] { return tasks->HasRunningTasks(); }));
    ASSERT_TRUE(Settles([&] { return !controller.exporting() && tasks->GetActiveTasks().empty(); }))
        << "the export ends";
    const std::filesystem::path movie = folder / "short.mp4";
    ASSERT_TRUE(std::filesystem::is_regular_file(movie));
    // The notice says where the movie went; its Ok gives the window back.
    ClickWhenShown([&]() -> QPushButton* {
      auto* notice = ShownWindow<QMessageBox>("exportDoneNotice");
      if (notice == nullptr) return nullptr;
      EXPECT_NE(notice->informativeText().toStdString().find(movie.string()), std::string::npos)
          << notice->informativeText().toStdString();
      return ButtonIn(*notice, "Ok");
    });
    ASSERT_TRUE(Settles([&] { return ShownWindow<QMessageBox>("exportDoneNotice") == nullptr; }));
    const zqtest::CommandResult probed =
        zqtest::Run("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of default=nw=1:nk=1 " +
                    zqtest::Quoted(movie.string()));
    ASSERT_EQ(probed.exitCode, 0) << probed.output;
    EXPECT_NEAR(std::stod(probed.output), 1.0, 1.0 / kFramesPerSecond) << probed.output;

    // A rename: its store task is announced by the bar and ends.
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      auto* alert = ShownWindow<QInputDialog>("renameSceneAlert");
      if (alert == nullptr) return;
      answer.stop();
      alert->setTextValue("renamed");
      if (QPushButton* rename = ButtonIn(*alert, "Rename")) ClickAt(*rename, rename->rect().center());
    });
    answer.start();
    scenes->rowView(RowOf(controller, "short"))->renameAction()->trigger();
    ASSERT_TRUE(Settles([&] { return bar->addedTaskText() == "Saving scene: 'renamed'"; })) << bar->addedTaskText();
    ASSERT_TRUE(Settles([&] { return !controller.backgroundWorkRunning() && tasks->GetActiveTasks().empty(); }));
    SceneManager stored(recording);
    stored.LoadScenesInformation();
    std::vector<std::string> names;
    for (const auto& information : stored.Scenes()) names.push_back(information->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"long", "nothing", "renamed"}));
    EXPECT_EQ(started, (std::vector<std::string>{"Exporting scene: 'long'", "Exporting scene: 'short'",
                                                 "Saving scene: 'renamed'"}));

    // "Quit" while the long movie is exported again: the program ends, the export with it.
    ExportFromThePanel(*scenes, RowOf(controller, "long"));
    ASSERT_TRUE(Settles([&] { return std::filesystem::exists(folder / "long.mp4.tmp"); }));
    application.appWindow()->activateWindow();
    Xdotool("key ctrl+q");
    ClickWhenShown([&]() -> QPushButton* {
      auto* question = ShownWindow<QMessageBox>("cancelJobsDialog");
      return question != nullptr ? ButtonIn(*question, "Quit") : nullptr;
    });
    EXPECT_TRUE(Settles([&] { return application.quitRequested(); }));
  });
  // The task was cancelled as the program ended: no movie is left, whole or begun.
  EXPECT_FALSE(std::filesystem::exists(folder / "long.mp4"));
  EXPECT_FALSE(std::filesystem::exists(folder / "long.mp4.tmp"));
}

}  // namespace

}  // namespace zqlmain_window_scenes_test
