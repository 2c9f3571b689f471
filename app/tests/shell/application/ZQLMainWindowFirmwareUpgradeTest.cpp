// The program started as ./run --array-network starts it, with its window on an Xvfb display of
// the test's own, inside a private network whose array side holds a generation-2 array with
// outdated firmware: the window reports the array as a system error with its upgrade button and
// does not use it; the Arrays menu's entry opens the firmware upgrade sheet (cancelled), and so
// does a click on the event's button (xdotool), after which the sheet's upgrade runs to its end;
// the array reboots with the new firmware, the sheet closes itself, and the array is connected
// and shown as the live source.
#include <shell/application/ZQLArraysMenu.h>
#include <shell/application/ZQLCocoaApplication.h>
#include <shell/arrays/ZQLArrayFirmwareUpgradeController.h>
#include <shell/browser/panes/ZQLSourceBrowserPane.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLCocoaControlViewController.h>
#include <shell/mainview/ZQLRuvodezuCameraController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/services/ZQLSystemEventsView.h>

#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/version/ZqVersion.h>

#include "NetworkArrayWindow.h"
#include "RecordingServerWindow.h"
#include "XdotoolPointer.h"
#include "dsp/fft/ZqSharedFftPlans.h"
#include "modules/arrayconnection/OutdatedNetworkArray.h"
#include "support/ZqPrivateNetwork.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"
#include "support/ZqXvfbDisplay.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zqlmain_window_firmware_upgrade_test {

namespace {

using namespace recording_server_window;

const bool kSharedFftPlans = ZqSharedFftPlans::Install();

constexpr const char* kSerial = OutdatedNetworkArray::kSerial;

QMainWindow* MainWindow() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* main = qobject_cast<QMainWindow*>(window)) return main;
  }
  return nullptr;
}

std::shared_ptr<ZQLCocoaControlViewController> MainView(ZQLCocoaApplication& application) {
  const auto root = std::dynamic_pointer_cast<ZQLRuvodezuCameraController>(application.productController());
  return root ? std::dynamic_pointer_cast<ZQLCocoaControlViewController>(root->cocoaController) : nullptr;
}

// The shown row of the system events list whose title is the text, or none. (A row is a plain
// widget class: no meta-object to find it by.)
ZQLSystemEvent* EventRow(QWidget& window, const std::string& title) {
  for (QWidget* widget : window.findChildren<QWidget*>()) {
    auto* row = dynamic_cast<ZQLSystemEvent*>(widget);
    if (row != nullptr && row->isVisible() && row->titleText() == title) return row;
  }
  return nullptr;
}

void Click(const std::string& display, const QWidget& widget) {
  xdotool_pointer::XdotoolPointer(display).Click(widget.mapToGlobal(widget.rect().center()));
}

TEST(ZQLMainWindowFirmwareUpgradeTest, AnArrayWithOutdatedFirmwareIsUpgradedFromItsEventAndThenUsed) {
  ZQ_REQUIRE_TOOL("xdotool");
  ZQ_REQUIRE_TOOL("srec_cat");
  const auto skipped = ZqRunInPrivateNetwork({}, [](ZqPrivateNetwork& network) {
    ASSERT_TRUE(kSharedFftPlans);
    const ZqScopedXdgFolders folders;
    ZQ_REQUIRE_PROVIDED(OutdatedNetworkArray::WriteResources(), OutdatedNetworkArray::kNotWritten);
    OutdatedNetworkArray array(network, "10.0.0.201");
    array.StartAudio(network);

    ZqXvfbDisplay display(1600, 1000);
    ASSERT_TRUE(display.Started()) << display.Reason();
    const NetworkArrayWindow window(display);

    EXPECT_TRUE(RunProgram([&](ZqEngine& engine, ZQLCocoaApplication& application) {
      QMainWindow* main = MainWindow();
      ASSERT_NE(main, nullptr);
      ASSERT_TRUE(Settles([&] { return main->windowHandle() != nullptr && main->windowHandle()->isExposed(); }));
      QListWidget* arrays = application.sourceBrowserPane()->arrayBrowserContainerView();

      // The outdated array is an error with the upgrade button, and no source. (The list makes
      // its rows anew when it changes: a row is looked up again before each use.)
      const auto firmwareRow = [&] { return EventRow(*main, "Firmware upgrade required"); };
      ASSERT_TRUE(Settles([&] { return firmwareRow() != nullptr; })) << "the firmware event is listed";
      EXPECT_EQ(firmwareRow()->descriptionText(), "The firmware in QRA670-00001 needs to be updated.");
      EXPECT_EQ(firmwareRow()->iconName(), "error");
      ASSERT_TRUE(firmwareRow()->actionButton()->isVisible());
      EXPECT_EQ(arrays->count(), 0) << "the array is not used";

      // The sheet, once open over the main window, names the array.
      ZQLArrayFirmwareUpgradeController* sheet = nullptr;
      const auto sheetOpens = [&] {
        const bool open = Settles([&] {
          sheet = Visible<ZQLArrayFirmwareUpgradeController>("ZQLArrayFirmwareUpdateController");
          return sheet != nullptr && sheet->windowHandle() != nullptr && sheet->windowHandle()->isExposed();
        });
        return open && sheet->parentWidget() == main &&
               sheet->descriptionField()->text().toStdString() ==
                   "The array: 'QRA670-00001' needs firmware upgrade. Please do not disconnect or turn off the "
                   "array during firmware upgrade. ";
      };

      // The Arrays menu's entry opens the sheet; its Cancel closes it with nothing done.
      auto* menu = main->findChild<ZQLArraysMenu*>("arraysMenu");
      ASSERT_NE(menu, nullptr);
      QMenuBar* bar = main->menuBar();
      xdotool_pointer::XdotoolPointer pointer(display.Display());
      pointer.Click(bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).center()));
      ASSERT_TRUE(Settles([&] { return menu->isVisible(); }));
      ASSERT_TRUE(menu->firmwareUpgradeMenuItem()->isEnabled());
      pointer.Click(menu->mapToGlobal(menu->actionGeometry(menu->firmwareUpgradeMenuItem()).center()));
      ASSERT_TRUE(sheetOpens()) << "the menu's entry opens the sheet";
      const QPointer<ZQLArrayFirmwareUpgradeController> fromMenu = sheet;
      Click(display.Display(), *sheet->cancelButton());
      ASSERT_TRUE(Settles([&] { return fromMenu.isNull() || !fromMenu->isVisible(); })) << "Cancel closes it";
      EXPECT_EQ(array.Reboots(), 0u);

      // The event's button opens it as well.
      ZQLSystemEvent* row = firmwareRow();
      ASSERT_NE(row, nullptr);
      Click(display.Display(), *row->actionButton());
      ASSERT_TRUE(sheetOpens()) << "the event's button opens the sheet";
      std::vector<int> progress;
      QObject::connect(sheet->progressIndicator(), &QProgressBar::valueChanged,
                       [&progress](int value) { progress.push_back(value); });
      const QPointer<ZQLArrayFirmwareUpgradeController> open = sheet;
      Click(display.Display(), *sheet->upgradeButton());

      // The upgrade runs to its end, the array reboots with its new firmware and the sheet ends.
      ASSERT_TRUE(Settles([&] { return open.isNull() || !open->isVisible(); }, std::chrono::seconds(90)))
          << "the sheet closes once the array needs no upgrade";
      ASSERT_FALSE(progress.empty()) << "the upgrade ran";
      EXPECT_EQ(progress.back(), 100);
      EXPECT_EQ(array.Reboots(), 1u);
      EXPECT_EQ(array.Firmware(), ZqVersion(OutdatedNetworkArray::kUpgradedFirmware));

      // The array is found again and used: listed, shown as the live source, its spectrum live.
      EXPECT_TRUE(Settles([&] { return firmwareRow() == nullptr; })) << "the event is cleared";
      ASSERT_TRUE(Settles([&] { return arrays->count() == 1; }, std::chrono::seconds(90))) << "the array is listed";
      EXPECT_NE(arrays->item(0)->text().toStdString().find(kSerial), std::string::npos)
          << arrays->item(0)->text().toStdString();
      const std::shared_ptr<Session> session = FindModule<RuvodezuCameraModule>(engine)->GetSession();
      ASSERT_NE(session, nullptr);
      const auto signalPath = session->GetSessionResource<SignalPathSessionResource>();
      EXPECT_TRUE(Settles([&] {
        return signalPath->GetSelectedResourceKey() == LiveSessionResource::kResourceKey &&
               signalPath->GetMainStreamGroupSource() != nullptr;
      })) << "the live source is shown";
      std::shared_ptr<PlottingControllerLayer> plotting;
      ASSERT_TRUE(Settles([&] {
        const auto view = MainView(application);
        const auto record = view && view->videoController ? view->videoController->mainView() : nullptr;
        plotting = record ? record->GetPlottingControllerLayer() : nullptr;
        return plotting != nullptr;
      }));
      std::atomic<int> maps{0};
      const ZqScopedConnection counted = plotting->ConnectToPlotSignal([&](std::shared_ptr<const IntensityPlot> plot) {
        if (plot) ++maps;
      });
      EXPECT_TRUE(Settles([&] { return maps.load() >= 5; })) << "sound maps of the array's audio";
    }));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace zqlmain_window_firmware_upgrade_test
