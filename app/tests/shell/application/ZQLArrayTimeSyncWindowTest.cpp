// The program started as ./run starts it, with its window on an Xvfb display of the test's own:
// the Arrays menu, opened and clicked with xdotool, opens the array time-synchronisation window
// over the engine's array debug module, which polls it five times a second. The demo's array
// keeps no time with a server: the window shows the mode and state and four empty slots.
#include <shell/application/RuvodezuCameraProduct.h>
#include <shell/arrays/ZQLArrayTimeSyncDebugController.h>
#include <shell/arrays/ZQLSensorView.h>
#include <shell/module/CocoaApplicationUiModule.h>
#include <shell/module/RuvodezuCameraModule.h>
#include <shell/module/SimulatorOptions.h>

#include <core/engine/ZqEngine.h>
#include <core/recording/format/FileVersion.h>
#include <core/recording/format/MultiplexedInputStreamsRegistry.h>
#include <core/simulation/recording/SimulatedMultiplexedInputStreams.h>
#include <core/view/image/ZqImageUtil.h>
#include <modules/arrayconnection/ArrayDebugModule.h>

#include "DemoBeamformingConfigurations.h"
#include "WindowAnimations.h"
#include "XdotoolPointer.h"
#include "dsp/fft/ZqSharedFftPlans.h"
#include "network/dnssd/ZqFakeNetServices.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace zqlarray_time_sync_window_test {

namespace {

const bool kSharedFftPlans = ZqSharedFftPlans::Install();

// The program's main module, noting its engine.
class NotingMainModule : public RuvodezuCameraModule {
 public:
  using RuvodezuCameraModule::RuvodezuCameraModule;
  void OnModuleInstall(ZqEngine& installer) override {
    engine = &installer;
    RuvodezuCameraModule::OnModuleInstall(installer);
  }
  ZqEngine* engine = nullptr;
};

// The program's product whose run also runs the test's body on the main thread, inside the
// application's event loop once it has started; the body's end ends the run.
class CheckedProduct : public RuvodezuCameraProduct {
 public:
  CheckedProduct(const NotingMainModule& main, std::function<void()> body) : mMain(main), mBody(std::move(body)) {}

  void Run() override {
    ASSERT_NE(mMain.engine, nullptr);
    auto* ui = FindModule<CocoaApplicationUiModule>(*mMain.engine);
    ASSERT_NE(ui, nullptr);
    const ZqScopedConnection started = ZqScopedConnection::Create(ui->GetApplicationStartedSignal().connect([this] {
      QTimer::singleShot(0, [this] {
        mBody();
        HandleSignal(SIGTERM);
      });
    }));
    const ZqScopedConnection stopAnimations = window_animations::StopAllWhenTheApplicationEnds(*ui);
    RuvodezuCameraProduct::Run();
  }

 private:
  const NotingMainModule& mMain;
  std::function<void()> mBody;
};

bool Settles(const std::function<bool()>& condition) {
  return ZqWaitUntil(
      [&] {
        QApplication::processEvents();
        return condition();
      },
      std::chrono::seconds(90));
}

template <typename Widget>
Widget* TopLevel() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* found = qobject_cast<Widget*>(window)) return found;
  }
  return nullptr;
}

TEST(ZQLArrayTimeSyncWindowTest, TheArraysMenuOpensTheTimeSynchronisationWindowOverTheDebugModule) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZqXvfbDisplay display(1600, 1000);
  ZQ_REQUIRE_DISPLAY(display);
  const ZqScopedXdgFolders folders;
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(true), ZqSpiral64Resources::kNotWritten);
  demo_beamforming_configurations::Restore();
  ::setenv("DISPLAY", display.Display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  // The program's library registers the simulation folder reader; the test program does it here.
  MultiplexedInputStreamsRegistry::Register(FileVersion::Storage_Version_ZqSimulation,
                                            [] { return std::make_shared<SimulatedMultiplexedInputStreams>(); });
  const ZqImageUtil::ScopedImageFolder images{std::filesystem::path(ZQ_APP_DATA_DIR) / "images"};
  // The server discovery's browsing finds no recording servers: nothing goes to the network.
  const ZqScopedNetServiceBrowserBackend noServers(std::make_shared<ZqFakeNetServices>());

  auto module = std::make_unique<NotingMainModule>(SimulatorOptions{}, std::filesystem::path(ZQ_APP_DATA_DIR));
  NotingMainModule* main = module.get();
  bool ran = false;
  CheckedProduct product(*main, [&] {
    ran = true;
    ASSERT_NE(main->engine->GetModule(ArrayDebugModule::kModuleId), nullptr) << "the program loads the debug module";
    QMainWindow* window = TopLevel<QMainWindow>();
    ASSERT_NE(window, nullptr);
    auto* menu = window->findChild<QMenu*>("arraysMenu");
    ASSERT_NE(menu, nullptr);
    QAction* timeSync = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->text() == "Array Time Synchronisation...") timeSync = action;
    }
    ASSERT_NE(timeSync, nullptr);
    ASSERT_TRUE(Settles([&] { return window->windowHandle() != nullptr && window->windowHandle()->isExposed(); }));

    // The menu opens on a click on its title, and the item opens the window.
    xdotool_pointer::XdotoolPointer pointer(display.Display());
    QMenuBar* bar = window->menuBar();
    pointer.Click(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).center()));
    ASSERT_TRUE(Settles([&] { return menu->isVisible() && !menu->actionGeometry(timeSync).isEmpty(); }));
    EXPECT_TRUE(timeSync->isEnabled()) << "the debug module is loaded";
    pointer.Click(menu->mapToGlobal(menu->actionGeometry(timeSync).center()));
    ZQLArrayTimeSyncDebugController* debug = nullptr;
    ASSERT_TRUE(Settles([&] {
      debug = TopLevel<ZQLArrayTimeSyncDebugController>();
      return debug != nullptr && debug->isVisible();
    })) << "the time synchronisation window opens";
    EXPECT_EQ(debug->windowTitle().toStdString(), "Array time synchronisation");
    EXPECT_EQ(debug->updateTimerPeriodMs(), 200) << "five polls a second";

    // The first poll fills the mode and state; the demo's array keeps no time with a server.
    EXPECT_TRUE(Settles([&] { return !debug->modeLabel()->text().isEmpty(); })) << "the window was polled";
    EXPECT_EQ(debug->modeLabel()->text().toStdString(), "Disabled");
    EXPECT_EQ(debug->stateLabel()->text().toStdString(), "Idle");
    for (int slot = 0; slot < 4; ++slot) {
      SCOPED_TRACE(slot);
      EXPECT_TRUE(debug->arraySerialLabel(slot)->text().isEmpty());
      EXPECT_FALSE(debug->diffView(slot)->isEnabled());
      EXPECT_FALSE(debug->adjustmentView(slot)->isEnabled());
      EXPECT_FALSE(debug->latencyView(slot)->isEnabled());
    }
    debug->close();
  });
  const char* argv[] = {"Velmark-Ruvodezu-Camera", nullptr};
  EXPECT_EQ(product.Main(1, argv, std::move(module)), 0);
  EXPECT_TRUE(ran) << "the body ran once the application had started";
}

}  // namespace

}  // namespace zqlarray_time_sync_window_test
