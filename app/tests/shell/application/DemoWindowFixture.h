#pragma once

// The program's engine over its demo simulation with the main window, on an Xvfb display of the
// test's own with llvmpipe: the modules the program loads, its main module playing the demo, and
// the application object whose event loop runs a test's body.
#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/application/ZQLCocoaApplication.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/RuvodezuCameraModule.h>
#include <shell/opengl/ZQLCocoaOpenGlView.h>

#include "DemoBeamformingConfigurations.h"
#include "DemoSimulationPlacement.h"
#include "WindowAnimations.h"
#include "WindowSteps.h"
#include "XdotoolPointer.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/signalpath/SignalPath.h>
#include <core/simulation/live/ArraySimulatorImpl.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/task/TaskManager.h>
#include <core/view/image/ZqImageUtil.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayFirmwareUpgraderModule.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>
#include <modules/audio/LinuxAudioEngine.h>
#include <modules/storage/StorageModule.h>
#include <modules/storagediscovery/ZqStorageDiscoveryModule.h>

#include <zqf/thread/ZqRunningThreads.h>

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QMainWindow>
#include <QOpenGLWidget>
#include <QPoint>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace demo_window_test {

class DemoWindowTest : public ::testing::Test {
 protected:
  DemoWindowTest(int screenWidth, int screenHeight) : display(screenWidth, screenHeight) {}

  void SetUp() override {
    ZQ_REQUIRE_DISPLAY(display);
    ZQ_REQUIRE_PROVIDED(QApplication::instance() == nullptr,
                        "a process of its own, as the test launcher gives each test: another application runs here");
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
    demo_beamforming_configurations::Restore();
    worksBeforeEngine = ZqRunningThreadNames();
    ::setenv("DISPLAY", display.Display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    // The program's library registers the simulation folder reader; the test program does it here.
    MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                              [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
    engine = std::make_unique<ZqEngine>(
        std::make_unique<RuvodezuCameraModule>(SimulatorOptions{}, std::filesystem::path(ZQ_APP_DATA_DIR)), false);
    engine->RegisterModule(std::make_unique<TaskManager>());
    engine->RegisterModule(std::make_unique<SourceDiscoveryModule>());
    engine->RegisterModule(std::make_unique<ArrayFirmwareUpgraderModule>());
    engine->RegisterModule(std::make_unique<ArrayDebugModule>());
    engine->RegisterModule(std::make_unique<StorageModule>());
    engine->RegisterModule(std::make_unique<ZqStorageDiscoveryModule>());
    engine->RegisterModule(std::make_unique<LinuxAudioEngine>());
    engine->RegisterModule(std::make_unique<CocoaApplicationUiModule>());
    ZqEngine::GetMainModule().Setup(&product);
    engine->LoadModules("");
    stopAnimations = window_animations::StopAllWhenTheApplicationEnds(*FindModule<CocoaApplicationUiModule>(*engine));
  }

  // After a passed test the session's beamforming configurations stay for the next tests.
  void TearDown() override {
    if (!HasFailure() && !IsSkipped() && !engine) demo_beamforming_configurations::Keep();
  }

  // The moves, resizes and layout requests, while it lives, of a view, its ancestors and their
  // children: those that can move the view, unlike the ones within a panel beside it.
  class GeometryEvents : public QObject {
   public:
    explicit GeometryEvents(QWidget& view) : mView(view) { QCoreApplication::instance()->installEventFilter(this); }
    ~GeometryEvents() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override {
      const QEvent::Type type = event->type();
      if (type != QEvent::Move && type != QEvent::Resize && type != QEvent::LayoutRequest) return false;
      auto* widget = qobject_cast<QWidget*>(object);
      if (widget == nullptr) return false;
      const QWidget* parent = widget->parentWidget();
      if (widget == &mView || widget->isAncestorOf(&mView) || (parent != nullptr && parent->isAncestorOf(&mView)))
        ++count;
      return false;
    }
    int count = 0;

   private:
    QWidget& mView;
  };

  // Notes where the main picture stands when the window draws its first frame.
  void WatchTheFirstFrame(ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView(application);
    if (view == nullptr) return;
    auto first = std::make_shared<QMetaObject::Connection>();
    *first = QObject::connect(view, &QOpenGLWidget::frameSwapped, view, [this, view, first] {
      firstFrameView = OnTheScreen(*view);
      QObject::disconnect(*first);
    });
  }

  // Runs the application with its main window; the body runs inside its event loop, which ends
  // after it. The window's shutdown, which deletes the engine, ends every work the engine started.
  void RunWindow(const std::function<void(ZQLCocoaApplication&)>& body) {
    static int argc = 1;
    static char name[] = "demo-window-test";
    static char* argv[] = {name, nullptr};
    ZQLCocoaApplication application(argc, argv, engine.get(), [this] { engine.reset(); });
    QTimer::singleShot(0, &application, [&] {
      WatchTheFirstFrame(application);
      // The body starts at the window's final geometry: points it computes stay where they were.
      EXPECT_TRUE(WindowLaidOut(application)) << "the main window's layout comes to rest";
      body(application);
      application.quitNow();
    });
    application.run();
    EXPECT_EQ(ZqRunningThreadNames(), worksBeforeEngine) << "works that outlive the window's shutdown";
  }

  // The main picture's place on the screen.
  static QRect OnTheScreen(const QWidget& view) { return {view.mapToGlobal(QPoint(0, 0)), view.size()}; }
  // Lets the window run until its layout has come to rest: twice in a row, the main picture, the
  // widgets that hold it and those beside them were not moved, resized or asked to lay out, the
  // window's layout had nothing left to do and the picture stayed in its place. True at once
  // without a main window.
  static bool WindowLaidOut(ZQLCocoaApplication& application) {
    ZQLCocoaOpenGlView* view = MainVideoView(application);
    if (view == nullptr) return true;
    QWidget* window = view->window();
    GeometryEvents events(*view);
    QRect last = OnTheScreen(*view);
    int quiet = 0;
    auto* main = qobject_cast<QMainWindow*>(window);
    QWidget* content = main != nullptr ? main->centralWidget() : nullptr;
    return Settles([&] {
      bool still = events.count == 0;
      for (QWidget* holder : {window, content}) {
        if (holder != nullptr && holder->layout() != nullptr && holder->layout()->activate()) still = false;
      }
      const QRect now = OnTheScreen(*view);
      still = still && now == last;
      events.count = 0;
      last = now;
      quiet = still ? quiet + 1 : 0;
      return quiet >= 2;
    });
  }
  static ZQLCocoaOpenGlView* MainVideoView(ZQLCocoaApplication&) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (auto* view = window->findChild<ZQLCocoaOpenGlView*>("mainVideoOpenGlView")) return view;
    }
    return nullptr;
  }
  static std::shared_ptr<ZQLCocoaControlViewController> Main(ZQLCocoaApplication& application) {
    const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
    return root ? std::dynamic_pointer_cast<ZQLCocoaControlViewController>(root->cocoaController) : nullptr;
  }
  static std::shared_ptr<VideoSourceView> MainRecord(ZQLCocoaApplication& application) {
    const auto main = Main(application);
    return main && main->videoController ? main->videoController->mainView() : nullptr;
  }
  ZqSoundVisualization& Visualization() {
    return *FindModule<RuvodezuCameraModule>(*engine)
                ->GetSession()
                ->GetSessionResource<PlottingResource>()
                ->GetSoundVisualization();
  }
  std::shared_ptr<ZqBeam> FirstBeam() {
    const auto module = FindModule<RuvodezuCameraModule>(*engine);
    const auto path = module ? module->GetSignalPath() : nullptr;
    if (!path || path->BeamCount() == 0) return nullptr;
    return path->GetBeams().begin()->second;
  }
  // Lets the window run until the condition holds.
  static bool Settles(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(90)) {
    return ZqWaitUntil(
        [&] {
          QApplication::processEvents();
          return condition();
        },
        timeout);
  }
  static void Spin() {
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
  }
  // Runs xdotool on the test's display; the window takes the event before the next step.
  void Xdotool(const std::string& arguments) {
    const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + display.Display() + " xdotool " + arguments);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    Spin();
  }
  // A click at a point of the view (points from its top-left corner); returns once the window has
  // taken the press and the release.
  void ClickAt(QWidget& view, QPoint point) {
    xdotool_pointer::XdotoolPointer pointer(display.Display());
    pointer.MoveTo(view.mapToGlobal(point));
    pointer.Click(view.mapToGlobal(point));
  }
  // A left-button drag in four steps between two points of the view; each step waits until the
  // window has taken its event.
  void DragFromTo(QWidget& view, QPoint from, QPoint to) {
    xdotool_pointer::XdotoolPointer(display.Display()).Drag(view.mapToGlobal(from), view.mapToGlobal(to), 4);
  }
  // The same drag by one xdotool run: the window takes all of it at once, before any of its
  // timers runs again (a drag that must land within a countdown of the window's).
  void DragAtOnceFromTo(QWidget& view, QPoint from, QPoint to) {
    xdotool_pointer::XdotoolPointer(display.Display()).DragAtOnce(view.mapToGlobal(from), view.mapToGlobal(to), 4);
  }

  // The main picture's place on the screen when the window drew its first frame, watched from
  // the event loop's first round.
  std::optional<QRect> firstFrameView;

  ZqXvfbDisplay display;
  ZqScopedXdgFolders folders;
  // The server discovery's browsing finds no recording servers: nothing goes to the network.
  const ZqScopedNetServiceBrowserBackend noServers{std::make_shared<ZqFakeNetServices>()};
  const ZqImageUtil::ScopedImageFolder images{std::filesystem::path(ZQ_APP_DATA_DIR) / "images"};
  // The demo array buffers as the program's does (app/program/main.cpp).
  const ArraySimulatorImpl::ScopedContiguousPacing contiguousDemo;
  RuvodezuCameraProduct product;
  std::unique_ptr<ZqEngine> engine;
  ZqScopedConnection stopAnimations;
  std::vector<std::string> worksBeforeEngine;
};

}  // namespace demo_window_test
