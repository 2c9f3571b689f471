#pragma once

// The program's main window over its demo simulation, as ./run shows it, on an Xvfb display of
// the test's own with llvmpipe, with the engine the program loads, the equaliser's filter tables
// in the protected resources and the heard sound kept in a WAV file (the null output): the rig
// of the window tests that act through xdotool and measure what the window shows and plays.
#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/application/ZQLCocoaApplication.h>
#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/browser/panes/ZQLFileBrowserView.h>
#include <shell/browser/panes/ZQLFileListModel.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/RuvodezuCameraModule.h>
#include <shell/opengl/ZQLCocoaOpenGlView.h>
#include <shell/scenes/ZQLScenesController.h>
#include <shell/scenes/ZQLScenesPane.h>
#include <shell/services/ZQLTaskViews.h>

#include "DemoBeamformingConfigurations.h"
#include "DemoSimulationPlacement.h"
#include "WindowAnimations.h"
#include "WindowSteps.h"
#include "XdotoolPointer.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqScopedEnvironment.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpeedBounds.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestCache.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/session/Session.h>
#include <core/signalpath/SignalPath.h>
#include <core/simulation/live/ArraySimulatorImpl.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/task/TaskManager.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>
#include <modules/storage/StorageModule.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <zqf/crypto/ZqCryptoUtils.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/platform/ZqPlatform.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/thread/ZqRunningThreads.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace demowindow {

using window_steps::WhenShown;

// Where a point of the camera's frame (metres; x right, y up, z ahead) lies in the main view's
// read-back of that size (pixels, rows from the bottom): the demo's camera sees 60 degrees
// across.
struct Pixel {
  double x = 0;
  double y = 0;
};
inline Pixel PixelOf(double x, double y, double z, double width, double height) {
  const double halfFieldTangent = std::tan(30.0 * M_PI / 180.0);
  return {(x / z / halfFieldTangent + 1.0) * width / 2.0,
          (y / z / halfFieldTangent * width / height + 1.0) * height / 2.0};
}
// The demo's sources.
inline constexpr double kTone[3] = {-1.5, 0.5, 5.0};
inline constexpr double kSawtooth[3] = {2.0, -1.0, 6.0};

// The middle of the reddest pixels of the read-back, leaving out the columns left of left and
// the rows below bottom: the top of the heat map is red.
inline Pixel HottestPixel(const RawRgbImage& frame, int left = 0, int bottom = 0) {
  auto redness = [&](int x, int y) {
    const uint8_t* p =
        frame.Data() + static_cast<size_t>(y) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
    return int(p[0]) - int(p[1]);
  };
  int best = -1000;
  for (int y = bottom; y < frame.size.height; ++y) {
    for (int x = left; x < frame.size.width; ++x) best = std::max(best, redness(x, y));
  }
  double sumX = 0, sumY = 0, count = 0;
  for (int y = bottom; y < frame.size.height; ++y) {
    for (int x = left; x < frame.size.width; ++x) {
      if (redness(x, y) >= best - 4) {
        sumX += x;
        sumY += y;
        ++count;
      }
    }
  }
  return {sumX / count, sumY / count};
}

// Where the window draws its map controls, in view pixels at scale factor 1: the dB strip along
// the left edge and the frequency strip along the bottom.
struct ControlStrips {
  int left = 0;
  int bottom = 0;
};

// The share of pixels in the rectangle (top-down) darker than every colour of the demo's
// picture: the strips' translucent black background.
inline double DarkenedShare(const RawRgbImage& frame, int x0, int y0, int x1, int y1, bool bottomRowFirst) {
  long long dark = 0, all = 0;
  for (int y = std::max(0, y0); y < std::min(frame.size.height, y1); ++y) {
    const int row = bottomRowFirst ? frame.size.height - 1 - y : y;
    for (int x = std::max(0, x0); x < std::min(frame.size.width, x1); ++x) {
      const uint8_t* p =
          frame.Data() + static_cast<size_t>(row) * frame.rowStride + static_cast<size_t>(x) * frame.pixelSize;
      if (std::max({p[0], p[1], p[2]}) < 22) ++dark;
      ++all;
    }
  }
  return all == 0 ? 0.0 : double(dark) / double(all);
}

// Whether the frame holds none of the map's control strips where they lie at its scale: neither
// the dB strip nor the band strip, up to the column bandEnd, is darker than the picture.
inline ::testing::AssertionResult ShowsNoControlStrips(const RawRgbImage& frame, ControlStrips strips, int scale,
                                                       bool bottomRowFirst, int bandEnd) {
  const int w = frame.size.width;
  const int h = frame.size.height;
  const int left = strips.left * scale;
  const int bottom = strips.bottom * scale;
  const double dB = DarkenedShare(frame, 2, 10, left - 2, h - bottom - 10, bottomRowFirst);
  const double band = DarkenedShare(frame, left + 2, h - bottom + 2, bandEnd, h - 2, bottomRowFirst);
  const double picture = DarkenedShare(frame, left + 20, 20, w - 20, h - bottom - 20, bottomRowFirst);
  if (dB > picture + 0.05 || band > picture + 0.05) {
    return ::testing::AssertionFailure() << "the strips are darkened: dB strip " << dB << ", band strip " << band
                                         << ", picture " << picture;
  }
  return ::testing::AssertionSuccess();
}

// Waits, letting the window run, until the condition holds.
inline bool Settles(const std::function<bool()>& condition, std::chrono::seconds guard = std::chrono::seconds(90)) {
  return ZqWaitUntil(
      [&] {
        QApplication::processEvents();
        return condition();
      },
      guard);
}

class DemoWindowTest : public ::testing::Test {
 protected:
  DemoWindowTest() : display(1920, 1200) {}

  void SetUp() override {
    ZQ_REQUIRE_DISPLAY(display);
    ZQ_REQUIRE_PROVIDED(QApplication::instance() == nullptr,
                        "a process of its own, as the test launcher gives each test: another application runs here");
    ZQ_REQUIRE_TOOL("xdotool");
    ZQ_REQUIRE_PYTHON_MODULE("scipy");
    ZQ_REQUIRE_PYTHON_MODULE("cryptography");
    if (!RestoreStore()) {
      ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
      std::string output;
      ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("", &output)) << output;
    }
    demo_beamforming_configurations::Restore();
    worksBeforeEngine = ZqRunningThreadNames();
    ::setenv("DISPLAY", display.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    heard = folders.Path() / "heard.wav";
    audioOutput.emplace("ZQ_AUDIO_OUTPUT", "null:" + heard.string());
    // The program's library registers the simulation folder reader; the test program does it here.
    MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                              [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
    engine = std::make_unique<ZqEngine>(
        std::make_unique<RuvodezuCameraModule>(Simulator(), std::filesystem::path(ZQ_APP_DATA_DIR)), false);
    engine->RegisterModule(std::make_unique<TaskManager>());
    engine->RegisterModule(std::make_unique<SourceDiscoveryModule>());
    engine->RegisterModule(std::make_unique<ArrayFirmwareUpgraderModule>());
    engine->RegisterModule(std::make_unique<ArrayDebugModule>());
    engine->RegisterModule(std::make_unique<StorageModule>());
    engine->RegisterModule(std::make_unique<ZqStorageDiscoveryModule>());
    engine->RegisterModule(std::make_unique<LinuxAudioEngine>(nullptr, PresetFolders()));
    engine->RegisterModule(std::make_unique<CocoaApplicationUiModule>());
    ZqEngine::GetMainModule().Setup(&product);
    engine->LoadModules("");
    stopAnimations = window_animations::StopAllWhenTheApplicationEnds(*FindModule<CocoaApplicationUiModule>(*engine));
  }

  // What the command line asks of the simulated array: the demo simulation.
  virtual SimulatorOptions Simulator() { return {}; }
  // Where the audio engine finds the equaliser presets; none: the test program's own folders,
  // which hold no factory presets.
  virtual std::optional<AudioEngine::EqualizerPresetFolders> PresetFolders() { return std::nullopt; }

  // Puts the demo array's description and the equaliser's filter tables into the empty store as
  // the two writers above put them there, from the build's copy of a store they wrote
  // (ZqTestCache, made once for these scripts and key): the tables' writer adds to a store that
  // has an index in a Python process of its own. False when there is no copy to be had; the
  // writers then write the store.
  static bool RestoreStore() {
    const std::filesystem::path store =
        ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::ArrayProcessing);
    std::error_code error;
    if (std::filesystem::exists(store, error) && !std::filesystem::is_empty(store, error)) return false;
    const std::filesystem::path scripts = std::filesystem::path(ZQ_SOURCE_DIR) / "scripts";
    std::string inputs =
        ZqTestCache::FilesText(scripts, {"make-array-descriptions.py", "binary_kvl.py", "make-eq-filter-tables.py",
                                         "write-resource-store.py", "resource_store.py"});
    inputs.append(ZqCryptoUtils::GetCryptoString());
    bool written = false;
    const std::optional<std::filesystem::path> entry =
        ZqTestCache::Entry("demo-window-store-" + ZqTestCache::Hash(inputs), [&](const std::filesystem::path& into) {
          written = ZqSpiral64Resources::WriteStore(true) && ZqEqualizerFilterTables::WriteStore("");
          return written && ZqTestCache::CopyInto(store, into);
        });
    if (!entry) return written;
    return written || ZqTestCache::CopyInto(*entry, store);
  }

  // After a passed test the session's beamforming configurations stay for the next tests.
  void TearDown() override {
    if (!HasFailure() && !IsSkipped() && !engine) demo_beamforming_configurations::Keep();
  }

  // Runs the application with its main window; the body runs inside its event loop, which ends
  // after it. The engine is gone afterwards, with every work it started, and the heard sound's
  // file is complete.
  void RunWindow(const std::function<void(ZQLCocoaApplication&)>& body) {
    static int argc = 1;
    static char name[] = "demo-window-test";
    static char* argv[] = {name, nullptr};
    ZQLCocoaApplication application(argc, argv, engine.get(), [this] { engine.reset(); });
    QTimer::singleShot(0, &application, [&] {
      body(application);
      application.quitNow();
    });
    application.run();
    EXPECT_EQ(ZqRunningThreadNames(), worksBeforeEngine) << "works that outlive the window's shutdown";
  }

  static std::shared_ptr<ZQLCocoaControlViewController> Main(ZQLCocoaApplication& application) {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    return root ? std::dynamic_pointer_cast<ZQLCocoaControlViewController>(root->cocoaController) : nullptr;
  }
  static std::shared_ptr<ZQLSourceBrowserViewController> Browser(ZQLCocoaApplication& application) {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    return root ? std::dynamic_pointer_cast<ZQLSourceBrowserViewController>(root->sourceController) : nullptr;
  }
  static std::shared_ptr<VideoSourceView> MainRecord(ZQLCocoaApplication& application) {
    const auto main = Main(application);
    return main && main->videoController ? main->videoController->mainView() : nullptr;
  }
  static ZQLCocoaOpenGlView* MainVideoView() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* view = window->findChild<ZQLCocoaOpenGlView*>("mainVideoOpenGlView")) return view;
    }
    return nullptr;
  }
  // Where the main view's map control strips lie.
  static ControlStrips StripsOf(ZQLCocoaApplication& application) {
    const auto plotting = MainRecord(application)->GetPlottingControllerLayer();
    return {plotting->selectors.GetPlotRangeSelectorWidth(), plotting->selectors.GetFrequencyRangeSelectorHeight()};
  }
  std::shared_ptr<Session> GetSession() { return FindModule<RuvodezuCameraModule>(*engine)->GetSession(); }
  std::shared_ptr<SignalPath> Listening() { return FindModule<RuvodezuCameraModule>(*engine)->GetSignalPath(); }

  // Widens the window by its side panels, so that the video area has the picture's shape.
  static void WidenToThePicturesShape(ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView();
    const auto main = Main(application);
    ASSERT_TRUE(view && main && main->audioStackController && main->audioStackController->view());
    view->window()->resize(view->window()->width() + main->audioStackController->view()->width() +
                               application.sourceBrowserPane()->width(),
                           view->window()->height());
  }

  // Leaves the live details for the recordings panel, puts the demo simulation into the
  // recording folder as a recording and returns where its picture lies on the screen.
  QPoint ShowTheDemoRecording(ZQLCocoaApplication& application) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    EXPECT_TRUE(Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }));
    QPushButton* close = pane->liveDetailsPane()->closeButton();
    Click(close->mapToGlobal(close->rect().center()));
    EXPECT_TRUE(Settles([&] { return pane->fileBrowserContainerView()->isVisible(); }));
    const std::string folder = Browser(application)->recordingFolder();
    demo_window_test::PlaceDemoSimulation(folder);
    ZQLFileBrowserView* view = pane->fileBrowserView();
    QRect row;
    EXPECT_TRUE(Settles([&] {
      row = view->fileListModel()->rowCount() == 1 ? view->visualRect(view->fileListModel()->index(0)) : QRect();
      return row.isValid() && !row.isEmpty();
    })) << "the folder watch lists it";
    // On its picture: a double click on its name renames it.
    return view->viewport()->mapToGlobal(QPoint(row.center().x(), row.top() + view->iconSize().height() / 2));
  }

  // Waits, letting the window run, until the main view's sound map has published this many more
  // plots.
  bool WaitForPlots(ZQLCocoaApplication& application, int more) {
    // The main view gets its plotting layer once the live source is connected, which may come
    // after the window's first turn.
    std::shared_ptr<PlottingControllerLayer> plotting;
    if (!Settles([&] {
          const auto record = MainRecord(application);
          plotting = record ? record->GetPlottingControllerLayer() : nullptr;
          return plotting != nullptr;
        })) {
      return false;
    }
    std::atomic<int> plots{0};
    const ZqScopedConnection counted = plotting->ConnectToPlotSignal([&](std::shared_ptr<const IntensityPlot> plot) {
      if (plot) ++plots;
    });
    return Settles([&] { return plots.load() >= more; });
  }

  // Waits, letting the window run, until the main view's plots have covered this much more of
  // the stream's time. Plots that queued up while the main thread was busy (an xdotool drag) come
  // in a burst; their count says nothing of how long the sound after an action has played.
  bool WaitForPlotTime(ZQLCocoaApplication& application, double seconds) {
    const auto record = MainRecord(application);
    const auto plotting = record ? record->GetPlottingControllerLayer() : nullptr;
    if (!plotting) return false;
    std::mutex mutex;
    std::optional<ZqTimestamp> first;
    ZqTimestamp last;
    const ZqScopedConnection counted = plotting->ConnectToPlotSignal([&](std::shared_ptr<const IntensityPlot> plot) {
      if (!plot) return;
      const std::lock_guard<std::mutex> lock(mutex);
      if (!first) first = plot->Timestamp();
      last = std::max(last, plot->Timestamp());
    });
    return Settles([&] {
      const std::lock_guard<std::mutex> lock(mutex);
      return first && (last - *first).GetSeconds() >= seconds;
    });
  }

  // Records the live demo with the live details' record button while the main view's plots cover
  // `seconds` of it; the new recording's file in the recordings folder once it is closed (".vel"),
  // or an empty path after the step that failed, which the test is told of.
  std::filesystem::path RecordTheLiveDemo(ZQLCocoaApplication& application, double seconds) {
    ZQLSourceBrowserPane* pane = application.sourceBrowserPane();
    const std::filesystem::path folder(Browser(application)->recordingFolder());
    const auto recordings = [&] {
      std::set<std::filesystem::path> found;
      std::error_code ignored;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        if (entry.path().extension() == ".vel") found.insert(entry.path());
      }
      return found;
    };
    const std::set<std::filesystem::path> before = recordings();
    if (!Settles([&] { return pane->liveDetailsPane() != nullptr && pane->liveDetailsPane()->isVisible(); }) ||
        !WaitForPlots(application, 2)) {
      ADD_FAILURE() << "the live details and the live map";
      return {};
    }
    ZQLLiveDetailsPane* live = pane->liveDetailsPane();
    QPushButton* record = live->recordControls();
    Click(record->mapToGlobal(record->rect().center()));
    if (!Settles([&] { return live->controller()->recordingState() == 3; }) || !WaitForPlotTime(application, seconds)) {
      ADD_FAILURE() << "the recording of the live demo";
      return {};
    }
    Click(record->mapToGlobal(record->rect().center()));
    std::filesystem::path recording;
    const auto closed = [&] {
      if (live->controller()->recordingState() != 2) return false;
      for (const std::filesystem::path& path : recordings()) {
        if (before.count(path) == 0) recording = path;
      }
      return !recording.empty();
    };
    if (!Settles(closed)) ADD_FAILURE() << "the recording is closed in " << folder;
    return recording;
  }

  // Runs xdotool on the test's display with the arguments; the window takes the events before
  // the next step.
  void Xdotool(const std::string& arguments) {
    const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + display.Display() + " xdotool " + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  }
  // Drags with the left button from one screen point to another in steps; each step waits until
  // the window has taken its event.
  void Drag(QPoint from, QPoint to, int steps = 4) {
    xdotool_pointer::XdotoolPointer(display.Display()).Drag(from, to, steps);
  }
  void Click(QPoint at) { xdotool_pointer::XdotoolPointer(display.Display()).Click(at); }
  // A click on an item of the main window's menu, through the menu bar as a user opens it.
  void ClickMenuItem(const QString& menuTitle, const QString& itemText) {
    QMainWindow* window = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* main = qobject_cast<QMainWindow*>(top); main != nullptr && main->isVisible()) window = main;
    }
    ASSERT_NE(window, nullptr);
    QMenu* menu = nullptr;
    for (QAction* action : window->menuBar()->actions()) {
      if (action->menu() != nullptr && action->text().remove('&') == menuTitle) menu = action->menu();
    }
    ASSERT_NE(menu, nullptr) << menuTitle.toStdString();
    QAction* item = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == itemText) item = action;
    }
    ASSERT_NE(item, nullptr) << itemText.toStdString();
    QMenuBar* bar = window->menuBar();
    Click(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).center()));
    ASSERT_TRUE(Settles([&] { return menu->isVisible() && !menu->actionGeometry(item).isEmpty(); }));
    Click(menu->mapToGlobal(menu->actionGeometry(item).center()));
  }
  // Types a whole path into a file panel's name field, once the panel has the keyboard, and
  // accepts it with Return.
  void TypeIntoPanel(QFileDialog& panel, const std::string& path) {
    window_steps::TypeIntoPanel(display.Display(), panel, path);
  }

  // Clicks the playback bar's range editor button and returns the editor's popover once it shows,
  // or null.
  QWidget* OpenTheRangeEditor(QWidget& editButton) {
    Click(editButton.mapToGlobal(editButton.rect().center()));
    QWidget* popover = nullptr;
    Settles([&] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->objectName() == "selectionEditPopover" && top->isVisible()) popover = top;
      }
      return popover != nullptr;
    });
    return popover;
  }

  // Clicks the button where the window shows it: the pointer goes onto the button until the
  // button has it, aimed again where a layout still moving the window's panes has put it.
  void ClickWhereShown(QWidget& button) {
    xdotool_pointer::XdotoolPointer pointer(display.Display());
    ASSERT_TRUE(Settles([&] {
      pointer.MoveTo(button.mapToGlobal(button.rect().center()));
      return button.underMouse();
    })) << "the pointer reaches the button";
    Click(button.mapToGlobal(button.rect().center()));
  }

  // Chooses the format in the scene's export panel (opened with the scenes' "Export..." button
  // unless it shows), clicks "Export" and answers the save dialog with the path by typing it;
  // returns once the dialog has gone and the export has started (or already ended, done or failed).
  void StartSceneExport(ZQLCocoaApplication& application, ZQLScenesPane& scenes, const std::string& format,
                        const std::filesystem::path& path) {
    if (scenes.exportPanel() == nullptr || !scenes.exportPanel()->isVisible()) {
      QPushButton* button = scenes.exportButton();
      ASSERT_TRUE(Settles([&] { return button->isEnabled(); })) << "a scene is chosen";
      ClickWhereShown(*button);
    }
    ASSERT_TRUE(Settles([&] { return scenes.exportPanel() != nullptr && scenes.exportPanel()->isVisible(); }));
    QWidget* panel = scenes.exportPanel();
    QComboBox* formats = panel->findChildren<QComboBox*>().front();
    const int index = formats->findText(QString::fromStdString(format));
    ASSERT_GE(index, 0) << format << " is offered";
    formats->setCurrentIndex(index);
    QPushButton* exportButton = nullptr;
    for (QPushButton* button : panel->findChildren<QPushButton*>()) {
      if (button->text() == "Export") exportButton = button;
    }
    ASSERT_NE(exportButton, nullptr);
    // The save dialog, a sheet of the main window, is answered from a timer of the event loop.
    // The path is typed once the dialog has the keyboard (keys sent before go to the main
    // window); Return goes once the name field holds it, and again while the dialog stays (a
    // completion list may take the first). The path is typed again only when the field has
    // stood still for 2 s without it (the keys went elsewhere), never while the window is still
    // taking the keys. Answered once the dialog has gone.
    enum class Step { Waiting, Typed, Returned };
    Step step = Step::Waiting;
    int ticks = 0;
    QString typed;
    bool answered = false;
    QTimer answer;
    answer.setInterval(20);
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QFileDialog* dialog = nullptr;
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (dialog == nullptr) dialog = window->findChild<QFileDialog*>("sceneExportSaveDialog");
      }
      if (step == Step::Returned) {
        if (dialog == nullptr || !dialog->isVisible()) {
          answer.stop();
          answered = true;
        } else if (++ticks % 25 == 0) {
          Xdotool("key Return");
        }
        return;
      }
      if (dialog == nullptr || dialog->windowHandle() == nullptr || !dialog->windowHandle()->isExposed() ||
          !dialog->isActiveWindow()) {
        return;
      }
      QLineEdit* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name == nullptr) return;
      if (step == Step::Waiting) {
        xdotool_pointer::XdotoolPointer(display.Display()).Click(name->mapToGlobal(name->rect().center()));
        Xdotool("key ctrl+a");
        Xdotool("type --delay 1 " + zqtest::Quoted(path.string()));
        step = Step::Typed;
        ticks = 0;
        typed = name->text();
      } else if (name->text().toStdString() == path.string()) {
        Xdotool("key Return");
        step = Step::Returned;
        ticks = 0;
      } else if (name->text() != typed) {
        typed = name->text();
        ticks = 0;
      } else if (++ticks > 100) {
        step = Step::Waiting;  // the keys went elsewhere: typed again
      }
    });
    answer.start();
    Click(exportButton->mapToGlobal(exportButton->rect().center()));
    ASSERT_TRUE(Settles([&] { return answered; }, ZqSpeedBound(std::chrono::seconds(30))))
        << "the save dialog takes the path";
    // A short export may start and end within one turn of the event loop here.
    const auto failed = [&] {
      const ZQLTaskManagerController* bar = application.taskManagerController();
      if (bar == nullptr) return false;
      return std::any_of(bar->rows().begin(), bar->rows().end(), [](const auto& row) { return row->errorShown(); });
    };
    ASSERT_TRUE(Settles([&] { return scenes.controller().exporting() || ShownExportNotice() != nullptr || failed(); },
                        std::chrono::seconds(30)))
        << "the export starts";
  }
  static QMessageBox* ShownExportNotice() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      auto* notice = window->findChild<QMessageBox*>("exportDoneNotice");
      if (notice != nullptr && notice->isVisible()) return notice;
    }
    return nullptr;
  }
  // Waits until the export has ended and its task has left the task bar, which gives its room
  // back to the source browser's panes; answers the text of the notice that says where the files
  // went, and gives the window back with the notice's Ok.
  std::string SceneExportNotice(ZQLCocoaApplication& application, ZQLScenesPane& scenes) {
    const auto ended = Settles([&] { return !scenes.controller().exporting(); }, std::chrono::seconds(240));
    EXPECT_TRUE(ended) << "the export ends";
    ZQLTaskManagerController* bar = application.taskManagerController();
    EXPECT_NE(bar, nullptr);
    if (!ended || bar == nullptr) return {};
    EXPECT_TRUE(Settles([&] { return !bar->view()->isVisible(); })) << "the task bar goes with the export's task";
    QMessageBox* notice = nullptr;
    EXPECT_TRUE(Settles([&] { return (notice = ShownExportNotice()) != nullptr; })) << "the export says it is done";
    if (notice == nullptr) return {};
    const std::string text = notice->informativeText().toStdString();
    QPushButton* ok = nullptr;
    for (QPushButton* button : notice->findChildren<QPushButton*>()) {
      if (button->text() == "Ok") ok = button;
    }
    EXPECT_NE(ok, nullptr);
    if (ok == nullptr) return text;
    const QPointer<QMessageBox> shown(notice);
    ClickWhereShown(*ok);
    EXPECT_TRUE(Settles([&] { return shown.isNull() || !shown->isVisible(); })) << "the notice goes";
    return text;
  }

  // The level in dB (full scale) of the heard sound's left channel at frequencyHz, in windows of
  // windowSeconds from the start of the file, measured by numpy; empty when it cannot be.
  std::vector<double> HeardLevels(double frequencyHz, double windowSeconds) const {
    const std::string script =
        "import sys, numpy\n"
        "from scipy.io import wavfile\n"
        "rate, data = wavfile.read(sys.argv[1])\n"
        "left = data[:, 0].astype(numpy.float64)\n"
        "n = int(rate * float(sys.argv[3]))\n"
        "t = numpy.arange(n) / rate\n"
        "probe = numpy.exp(-2j * numpy.pi * float(sys.argv[2]) * t) * numpy.hanning(n)\n"
        "for start in range(0, len(left) - n + 1, n):\n"
        "    a = 2 * abs(numpy.dot(left[start:start + n], probe)) / numpy.sum(numpy.hanning(n))\n"
        "    print(20 * numpy.log10(max(a, 1e-12)))\n";
    const std::filesystem::path file = folders.Path() / "levels.py";
    FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) return {};
    std::fputs(script.c_str(), out);
    std::fclose(out);
    const zqtest::CommandResult result = zqtest::RunForOutput(
        "/usr/bin/python3 " + zqtest::Quoted(file.string()) + " " + zqtest::Quoted(heard.string()) + " " +
        std::to_string(frequencyHz) + " " + std::to_string(windowSeconds));
    std::vector<double> levels;
    if (result.exitCode != 0) return levels;
    size_t begin = 0;
    while (begin < result.output.size()) {
      const size_t end = result.output.find('\n', begin);
      const std::string line = result.output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
      if (!line.empty()) levels.push_back(std::stod(line));
      if (end == std::string::npos) break;
      begin = end + 1;
    }
    return levels;
  }

  ZqXvfbDisplay display;
  ZqScopedXdgFolders folders;
  // The server discovery's browsing finds no recording servers: nothing goes to the network.
  const ZqScopedNetServiceBrowserBackend noServers{std::make_shared<ZqFakeNetServices>()};
  std::filesystem::path heard;
  std::optional<ZqScopedEnvironment> audioOutput;
  const ZqImageUtil::ScopedImageFolder images{std::filesystem::path(ZQ_APP_DATA_DIR) / "images"};
  // The demo array buffers as the program's does (app/program/main.cpp).
  const ArraySimulatorImpl::ScopedContiguousPacing contiguousDemo;
  RuvodezuCameraProduct product;
  std::unique_ptr<ZqEngine> engine;
  ZqScopedConnection stopAnimations;
  std::vector<std::string> worksBeforeEngine;
};

}  // namespace demowindow
