// The scenes of a recording in the main window over the program's demo simulation, on an Xvfb
// display of the test's own at a laptop's 1280 x 768, driven with xdotool: the left panel shows
// the recording's and the scenes' names whole and every button of it without scrolling, and
// says which scenes could not be read; a movie export from a scene's export panel is a task of
// the task bar, quitting while it runs asks first, the task list's whole cancel button stops it
// and leaves no movie; the save dialog proposes the scene's whole name, dots and all, with the
// entry's ending (and adds the ending when it is typed off); each export writes exactly the files
// its entry names (ffprobe and soxi read them) and its notice names every file written; an export
// left to finish is as long as its scene in ffprobe, a rename is stored by a task the bar
// announces, a scene that holds nothing is not exported, and "Quit" while an export runs ends the
// program and the export with it.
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
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The entries of the export panel that write a movie.
const QString kMovieEntry = "Video (with the beams' sound)";
const QString kMovieAndWavEntry = "Video and WAV files";

// The short scene, named as a capture at that time names it: its dots are the name's own.
const std::string kShort = "2027-01-03T09.56.36UTC";

// The names in the folder (not recursively).
std::set<std::string> Listed(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The names that came into the folder since `before` was listed.
std::set<std::string> Added(const std::filesystem::path& folder, const std::set<std::string>& before) {
  std::set<std::string> added;
  for (const std::string& name : Listed(folder)) {
    if (!before.contains(name)) added.insert(name);
  }
  return added;
}

// The streams of the movie as ffprobe lists them: "video h264" and "audio aac 2" (codec type,
// codec, channels), one per line.
std::string MovieStreams(const std::filesystem::path& movie) {
  return zqtest::Run("ffprobe -v error -show_entries stream=codec_type,codec_name,channels -of csv=p=0 " +
                     zqtest::Quoted(movie.string()))
      .output;
}

// Whether the widget shows whole where it lies: every corner and its centre are the widget's
// own on the screen (nothing covers it, no scroll area cuts it), and it lies on the screen.
::testing::AssertionResult ShownWhole(QWidget& widget) {
  const QRect global(widget.mapToGlobal(QPoint(0, 0)), widget.size());
  const QRect screen = widget.screen()->geometry();
  if (!screen.contains(global)) {
    return ::testing::AssertionFailure() << widget.objectName().toStdString() << " " << widget.metaObject()->className()
                                         << " at " << global.x() << "," << global.y() << " " << global.width() << "x"
                                         << global.height() << " leaves the screen";
  }
  for (const QPoint point :
       {global.topLeft() + QPoint(1, 1), global.topRight() + QPoint(-1, 1), global.bottomLeft() + QPoint(1, -1),
        global.bottomRight() + QPoint(-1, -1), global.center()}) {
    QWidget* shown = QApplication::widgetAt(point);
    if (shown != &widget && !widget.isAncestorOf(shown)) {
      return ::testing::AssertionFailure()
             << widget.metaObject()->className() << " \"" << widget.property("text").toString().toStdString()
             << "\" at " << global.x() << "," << global.y() << " " << global.width() << "x" << global.height()
             << ": its point " << point.x() << "," << point.y() << " shows "
             << (shown != nullptr ? shown->metaObject()->className() : "nothing");
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the label has the height its whole text needs at its width.
::testing::AssertionResult TextWhole(const ZQLWrappingLabel& label) {
  if (label.height() >= label.neededHeight(label.width())) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << label.text().toStdString() << "\" needs "
                                       << label.neededHeight(label.width()) << " pixels at " << label.width()
                                       << " and has " << label.height();
}

class ZQLMainWindowScenesTest : public demo_window_test::DemoWindowTest {
 protected:
  // A laptop's screen.
  ZQLMainWindowScenesTest() : DemoWindowTest(1280, 768) {}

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
  // The row's export panel, its entry of that title (the first without one), then its Export
  // button; the save dialog proposes `proposed` (the scene's whole name with the entry's ending),
  // and its Export button takes it in the recording's folder, or what is left of it once
  // `typedOff` characters are taken off its end with the keyboard.
  void ExportFromThePanel(ZQLScenesPane& scenes, int row, const QString& entry, const std::string& proposed,
                          int typedOff = 0) {
    ASSERT_GE(row, 0);
    scenes.rowView(row)->exportAction()->trigger();
    ClickWhenShown([&]() -> QPushButton* {
      QWidget* panel = scenes.exportPanel();
      if (panel == nullptr || !panel->isVisible()) return nullptr;
      if (!entry.isEmpty()) {
        auto* formats = panel->findChild<QComboBox*>();
        const int index = formats != nullptr ? formats->findText(entry) : -1;
        EXPECT_GE(index, 0) << entry.toStdString() << " is offered";
        if (index >= 0) formats->setCurrentIndex(index);
      }
      return ButtonIn(*panel, "Export");
    });
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(Settles([&] {
      dialog = ShownWindow<QFileDialog>("sceneExportSaveDialog");
      return dialog != nullptr && dialog->isActiveWindow();
    }));
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text().toStdString(), proposed) << "the proposed name";
    if (typedOff > 0) {
      ClickAt(*name, name->rect().center());
      ASSERT_TRUE(Settles([&] { return name->hasFocus(); }));
      std::string keys = "key End";
      for (int key = 0; key < typedOff; ++key) keys += " BackSpace";
      Xdotool(keys);
      const std::string left = proposed.substr(0, proposed.size() - static_cast<size_t>(typedOff));
      ASSERT_TRUE(Settles([&] { return name->text().toStdString() == left; })) << name->text().toStdString();
    }
    ClickWhenShown([&]() -> QPushButton* {
      auto* shown = ShownWindow<QFileDialog>("sceneExportSaveDialog");
      return shown != nullptr ? ButtonIn(*shown, "Export") : nullptr;
    });
  }
  // Waits for the export's notice, which names every file written, one a line, and gives the
  // window back with its Ok.
  void ExpectTheNoticeNaming(const std::vector<std::filesystem::path>& written) {
    std::string files;
    for (const std::filesystem::path& file : written) files += (files.empty() ? "" : "\n") + file.string();
    ClickWhenShown([&]() -> QPushButton* {
      auto* notice = ShownWindow<QMessageBox>("exportDoneNotice");
      if (notice == nullptr) return nullptr;
      EXPECT_EQ(notice->informativeText().toStdString(), "The scene was exported to " + files);
      return ButtonIn(*notice, "Ok");
    });
    ASSERT_TRUE(Settles([&] { return ShownWindow<QMessageBox>("exportDoneNotice") == nullptr; }));
  }
  // The left panel at this screen's size, playing the recording with its scenes: no scrolling,
  // every button shown whole, the recording's and the scenes' names whole.
  void ExpectTheLeftPanelWhole(ZQLSourceBrowserPane& pane) {
    auto* scroll = pane.findChild<QScrollArea*>("sourceBrowserScrollArea");
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(Settles([&] { return !scroll->verticalScrollBar()->isVisible(); }, std::chrono::seconds(10)))
        << "the panel needs no scrolling: " << scroll->widget()->height() << " in " << scroll->viewport()->height();
    ZQLFileDetailsPane* details = pane.fileDetailsPane();
    QTableView* list = details->scenesPane()->table();
    for (QAbstractButton* button : pane.findChildren<QAbstractButton*>()) {
      // The rows' own buttons scroll with the scene list; a panel slid shut holds no button.
      bool shut = button->width() == 0 || button->height() == 0;
      for (QWidget* up = button->parentWidget(); up != nullptr && up != &pane; up = up->parentWidget()) {
        shut = shut || up->height() == 0;
      }
      if (!button->isVisible() || shut || list->isAncestorOf(button)) continue;
      EXPECT_TRUE(ShownWhole(*button));
    }
    if (ZQLSceneView* first = details->scenesPane()->rowView(0)) {
      list->scrollToTop();
      EXPECT_TRUE(ShownWhole(*first->actionSegment())) << "the first row's actions";
    }
    EXPECT_TRUE(TextWhole(*details->fileName()));
    EXPECT_TRUE(TextWhole(*details->detailsField()));
    ZQLScenesPane& scenes = *details->scenesPane();
    QTableView* table = list;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
      ZQLSceneView* view = scenes.rowView(row);
      ASSERT_NE(view, nullptr);
      EXPECT_GE(table->rowHeight(row), view->heightForWidth(table->viewport()->width()))
          << view->sceneNameField()->text().toStdString();
      EXPECT_TRUE(TextWhole(*view->sceneNameField()));
    }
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
  ZQ_REQUIRE_TOOL("soxi");
  std::filesystem::path folder;
  RunWindow([&](ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    const auto browser = std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController);
    ASSERT_TRUE(browser);
    folder = browser->recordingFolder();
    const std::string recording = demo_window_test::PlaceDemoSimulation(folder).string();
    browser->openFile(recording);
    ASSERT_TRUE(Settles([&] { return pane->fileDetailsPane() != nullptr && pane->fileDetailsPane()->isVisible(); }));
    ZQLScenesPane* scenes = pane->fileDetailsPane()->scenesPane();
    ZQLScenesController& controller = scenes->controller();
    ASSERT_TRUE(Settles([&] { return controller.state() == ZQLScenesController::List; }));

    // Three scenes stored beside the recording, listed when it is opened again: one of a second,
    // one of 28 seconds and one that holds nothing; beside them a fourth cut short behind its
    // information and a file of the scenes' ending that holds no scene.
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
      for (const auto& [name, seconds] : {std::make_pair(kShort.c_str(), 1.0), std::make_pair("long", 28.0),
                                          std::make_pair("nothing", 1.0), std::make_pair("cut short", 1.0)}) {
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
    std::filesystem::path scenesFolder;
    {
      SceneManager listing(recording);
      listing.LoadScenesInformation();
      scenesFolder = listing.GetScenesFolder();
      for (const auto& information : listing.Scenes()) {
        if (information->name != "cut short") continue;
        std::ifstream in(information->filePath, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::ofstream(information->filePath, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 10);
      }
    }
    std::ofstream(scenesFolder / "garbage.zqscene") << "not a scene";
    browser->selectNoSource();
    ASSERT_TRUE(Settles([&] { return !browser->detailsViewIsShown(); }));
    browser->openFile(recording);
    ASSERT_TRUE(Settles([&] {
      const auto& rows = controller.scenes();
      return controller.state() == ZQLScenesController::List && rows.size() == 3 &&
             std::all_of(rows.begin(), rows.end(), [](const ZQLScenesController::Row& row) { return row.loaded; }) &&
             controller.unreadableScenes().size() == 2;
    }));
    // The pane says which scenes it could not read.
    ZQLWrappingLabel* unreadable = scenes->unreadableLabel();
    const std::string said = unreadable->text().toStdString();
    EXPECT_EQ(said, "Scene file \"garbage.zqscene\" could not be read.\nScene \"cut short\" could not be read.");
    EXPECT_TRUE(Settles([&] { return unreadable->isVisible() && TextWhole(*unreadable); }, std::chrono::seconds(10)))
        << TextWhole(*unreadable).message();
    // At a laptop's size the panel shows all of it.
    ExpectTheLeftPanelWhole(*pane);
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
    ExportFromThePanel(*scenes, RowOf(controller, "long"), QString(), "long.mp4");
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

    // The bar's list, shown without scrolling under the panel's commands, then the task's cancel
    // button, whole in a list as large as its rows.
    auto* list = bar->view()->findChild<QToolButton*>();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(ShownWhole(*list)) << "the Tasks button";
    ClickAt(*list, list->rect().center());
    ASSERT_TRUE(Settles([&] { return bar->moreTasksPopoverShown(); }));
    QListWidget* rows = bar->taskList();
    ASSERT_TRUE(Settles([&] {
      return bar->moreTasksPopover()->windowHandle() != nullptr && bar->moreTasksPopover()->windowHandle()->isExposed();
    }));
    ASSERT_EQ(rows->count(), 1);
    EXPECT_GE(rows->viewport()->width(), rows->item(0)->sizeHint().width()) << "the row's width";
    EXPECT_GE(rows->viewport()->height(), rows->item(0)->sizeHint().height()) << "the row's height";
    QPushButton* cancel = bar->rows().empty() ? nullptr : ButtonIn(*bar->rows().front()->view(), "✕");
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(Settles([&] { return ShownWhole(*cancel); }, std::chrono::seconds(10)))
        << ShownWhole(*cancel).message();
    const QRect whole(cancel->mapTo(rows->viewport(), QPoint(0, 0)), cancel->size());
    EXPECT_TRUE(rows->viewport()->rect().contains(whole)) << "the cancel button lies inside the list";
    ClickWhenShown(
        [&]() -> QPushButton* { return bar->rows().empty() ? nullptr : ButtonIn(*bar->rows().front()->view(), "✕"); });
    ASSERT_TRUE(Settles([&] { return !controller.exporting() && tasks->GetActiveTasks().empty(); }))
        << "the cancelled export ends";
    EXPECT_FALSE(std::filesystem::exists(folder / "long.mp4"));
    EXPECT_FALSE(std::filesystem::exists(folder / "long.mp4.tmp"));
    EXPECT_TRUE(Settles([&] { return !bar->view()->isVisible(); })) << "no task, no bar";

    // The export panel's movie entries say what they write; the first is chosen.
    scenes->rowView(RowOf(controller, kShort))->exportAction()->trigger();
    ASSERT_TRUE(Settles([&] { return scenes->exportPanel() != nullptr && scenes->exportPanel()->isVisible(); }));
    {
      auto* formats = scenes->exportPanel()->findChild<QComboBox*>();
      ASSERT_NE(formats, nullptr);
      EXPECT_EQ(formats->itemText(0), kMovieEntry);
      EXPECT_EQ(formats->itemText(1), kMovieAndWavEntry);
      EXPECT_EQ(formats->currentIndex(), 0);
      scenes->exportPanel()->close();
    }

    // The short scene's movie, left to finish, is as long as the scene and is the one file
    // written, with the beams' stereo sound as its track; its name is the scene's whole.
    std::set<std::string> before = Listed(folder);
    ExportFromThePanel(*scenes, RowOf(controller, kShort), kMovieEntry, kShort + ".mp4");
    ASSERT_TRUE(Settles([&] { return tasks->HasRunningTasks() || !controller.exporting(); }));
    ASSERT_TRUE(Settles([&] { return !controller.exporting() && tasks->GetActiveTasks().empty(); }))
        << "the export ends";
    const std::filesystem::path movie = folder / (kShort + ".mp4");
    ASSERT_NO_FATAL_FAILURE(ExpectTheNoticeNaming({movie}));
    EXPECT_EQ(Added(folder, before), std::set<std::string>{kShort + ".mp4"});
    EXPECT_EQ(MovieStreams(movie), "h264,video\naac,audio,2\n");
    const zqtest::CommandResult probed =
        zqtest::Run("ffprobe -v error -select_streams v:0 -show_entries stream=duration -of default=nw=1:nk=1 " +
                    zqtest::Quoted(movie.string()));
    ASSERT_EQ(probed.exitCode, 0) << probed.output;
    EXPECT_NEAR(std::stod(probed.output), 1.0, 1.0 / kFramesPerSecond) << probed.output;
    std::filesystem::rename(movie, folder / "first.mp4");

    // "Video and WAV files": the movie and the stereo WAV file beside it, and nothing else.
    before = Listed(folder);
    ExportFromThePanel(*scenes, RowOf(controller, kShort), kMovieAndWavEntry, kShort + ".mp4");
    ASSERT_TRUE(Settles([&] { return !controller.exporting() && tasks->GetActiveTasks().empty(); }))
        << "the export ends";
    ASSERT_NO_FATAL_FAILURE(ExpectTheNoticeNaming({movie, folder / (kShort + ".wav")}));
    EXPECT_EQ(Added(folder, before), (std::set<std::string>{kShort + ".mp4", kShort + ".wav"}));
    EXPECT_EQ(MovieStreams(movie), "h264,video\naac,audio,2\n");
    const std::string wavFile = zqtest::Quoted((folder / (kShort + ".wav")).string());
    const zqtest::CommandResult wav =
        zqtest::Run("soxi -c " + wavFile + " && soxi -r " + wavFile + " && soxi -D " + wavFile);
    ASSERT_EQ(wav.exitCode, 0) << wav.output;
    double channels = 0, rate = 0, seconds = 0;
    ASSERT_EQ(std::sscanf(wav.output.c_str(), "%lf %lf %lf", &channels, &rate, &seconds), 3) << wav.output;
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 44100);
    EXPECT_NEAR(seconds, 1.0, 0.1);

    // The raw int16 channel file, its ending taken off the proposal: its notice names the folder
    // written, which is the one added, of the scene's whole name.
    before = Listed(folder);
    ExportFromThePanel(*scenes, RowOf(controller, kShort), "RAW int16 channel file", kShort + ".zqraw", 6);
    ASSERT_TRUE(Settles([&] { return !controller.exporting() && tasks->GetActiveTasks().empty(); }))
        << "the export ends";
    const std::filesystem::path int16 = folder / (kShort + ".zqlint16");
    ASSERT_NO_FATAL_FAILURE(ExpectTheNoticeNaming({int16}));
    EXPECT_TRUE(std::filesystem::is_directory(int16));
    EXPECT_EQ(Added(folder, before), std::set<std::string>{kShort + ".zqlint16"});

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
    scenes->rowView(RowOf(controller, kShort))->renameAction()->trigger();
    ASSERT_TRUE(Settles([&] { return bar->addedTaskText() == "Saving scene: 'renamed'"; })) << bar->addedTaskText();
    ASSERT_TRUE(Settles([&] { return !controller.backgroundWorkRunning() && tasks->GetActiveTasks().empty(); }));
    SceneManager stored(recording);
    stored.LoadScenesInformation();
    std::vector<std::string> names;
    for (const auto& information : stored.Scenes()) names.push_back(information->name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"cut short", "long", "nothing", "renamed"}))
        << "the scene cut short keeps its file";
    const std::string exportingShort = "Exporting scene: '" + kShort + "'";
    EXPECT_EQ(started, (std::vector<std::string>{"Exporting scene: 'long'", exportingShort, exportingShort,
                                                 exportingShort, "Saving scene: 'renamed'"}));

    // "Quit" while the long movie is exported again: the program ends, the export with it.
    ExportFromThePanel(*scenes, RowOf(controller, "long"), QString(), "long.mp4");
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
