// The arrays' windows in real windows on an X server without a screen: the test starts an Xvfb of
// its own and runs this program again on it, where the array browser, the live details pane and
// the sample-rate correction sheet are driven with xdotool.
#include <shell/arrays/ZQLArrayBrowserView.h>
#include <shell/arrays/ZQLArraySamplerateCorrectorController.h>
#include <shell/arrays/ZQLLiveDetailsPane.h>
#include <shell/glue/ZQLCocoaDispatch.h>

#include "ArraysTestSupport.h"
#include "modules/arrayconnection/ConnectionTestEngine.h"
#include "modules/arrayconnection/FakeServicedArray.h"
#include "support/ZqLogCapture.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"
#include "support/ZqXvfbDisplay.h"

#include <core/view/image/ZqImageUtil.h>

#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayFirmwareUpgrader.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zqlarrays_real_window_test {

namespace {

constexpr const char* kChildFilter = "ZQLArraysInRealWindow.*";

TEST(ZQLArraysRealWindowTest, TheArraysWindowsFollowXdotoolInRealWindows) {
  if (arrays_test::InRealWindow()) GTEST_SKIP() << "the windows' own run";
  ZQ_REQUIRE_TOOL("xdotool");
  ZqXvfbDisplay display(1000, 800);
  ZQ_REQUIRE_DISPLAY(display);
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const zqtest::CommandResult result = zqtest::Run("DISPLAY=" + display.Display() + " ZQ_ARRAYS_REAL_WINDOW=1 " +
                                                   zqtest::Quoted(program) + " --gtest_filter=" + kChildFilter);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_NE(result.output.find("[  PASSED  ] 3 tests"), std::string::npos) << result.output;
}

struct QtQueue : ZQLCocoaDispatch::MainQueue {
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(QApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

template <typename Condition>
bool Eventually(Condition condition) {
  return ZqWaitUntil([&] {
    QApplication::processEvents();
    return condition();
  });
}

// Clicks the widget's point (its centre by default) on the screen.
void Click(QWidget& widget, std::optional<QPointF> point = std::nullopt) {
  const QPoint global = widget.mapToGlobal(point ? point->toPoint() : widget.rect().center());
  const std::string command =
      "xdotool mousemove " + std::to_string(global.x()) + " " + std::to_string(global.y()) + " click 1";
  const zqtest::CommandResult result = zqtest::Run(command);
  EXPECT_EQ(result.exitCode, 0) << command << ": " << result.output;
}

bool Shown(QWidget& window) {
  window.show();
  if (!Eventually([&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); })) return false;
  window.raise();
  window.activateWindow();
  return Eventually([&] { return window.isActiveWindow(); });
}

class ZQLArraysInRealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!arrays_test::InRealWindow())
      GTEST_SKIP() << "runs on the display of ZQLArraysRealWindowTest.TheArraysWindowsFollowXdotoolInRealWindows";
    arrays_test::Application();
    if (!arrays_test::Pictures().empty()) images.emplace(arrays_test::Pictures());
  }

  QtQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue scoped{queue};
  std::optional<ZqImageUtil::ScopedImageFolder> images;
};

TEST_F(ZQLArraysInRealWindow, BrowserArrowsPageThroughGroups) {
  ZQLArrayBrowserView view;
  view.setWindowTitle("Arrays");
  view.setGeometry(60, 60, 400, 300);
  std::vector<std::shared_ptr<FakeStreamGroupSource>> sources;
  for (const char* serial : {"A1", "B1", "C1"}) {
    sources.push_back(arrays_test::SourceOf({{serial}}));
    view.appendGroupLayerForTesting(
        std::make_unique<ZQLArrayGroupLayer>(sources.back()->GetArrayGroup(), sources.back()));
  }
  view.updateArrowLayersVisibily();
  ASSERT_TRUE(Shown(view));
  const auto arrowCentre = [&](bool next) {
    const QRectF frame = next ? view.nextArrow().frame : view.previousArrow().frame;
    // Layer points run upwards.
    return QPointF(frame.center().x(), view.height() - frame.center().y());
  };
  ASSERT_FALSE(view.nextArrow().frame.isEmpty()) << "the arrow pictures were not drawn";
  Click(view, arrowCentre(true));
  EXPECT_TRUE(Eventually([&] { return view.selectedGroupLayer() == view.groupLayers()[1].get(); }));
  Click(view, arrowCentre(true));
  EXPECT_TRUE(Eventually([&] { return view.selectedGroupLayer() == view.groupLayers()[2].get(); }));
  EXPECT_EQ(view.nextArrow().opacity, 0.5);
  Click(view, arrowCentre(false));
  EXPECT_TRUE(Eventually([&] { return view.selectedGroupLayer() == view.groupLayers()[1].get(); }));
}

// Manual recordings whose start fails as a missing storage location does.
struct FailingRecordings : ZQLManualRecordings {
  void StartManualRecording(const std::string&) override { throw std::runtime_error("No recording partition"); }
  void StopManualRecording(const std::string&) override {}
};

TEST_F(ZQLArraysInRealWindow, DetailsRecordButtonShowsTheStartFailureInASheet) {
  auto source = arrays_test::SourceOf({{"A1"}});
  ZQLLiveDetailsController::Services services;
  services.manualRecordings = [] { return std::make_shared<FailingRecordings>(); };
  services.mainSource = [source] { return source; };
  ZQLLiveDetailsPane pane(services);
  pane.setWindowTitle("Live details");
  pane.setGeometry(60, 60, 420, 360);
  ASSERT_TRUE(Shown(pane));
  Click(*pane.recordControls());
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(Eventually([&] {
    for (QMessageBox* box : pane.findChildren<QMessageBox*>("alert")) {
      if (box->isVisible()) alert = box;
    }
    return alert != nullptr;
  }));
  EXPECT_EQ(alert->text(), "Storage location problem");
  EXPECT_EQ(alert->informativeText(), "No recording partition");
  EXPECT_EQ(pane.controller()->recordingState(), 2);
  ASSERT_EQ(alert->buttons().size(), 1);
  Eventually([&] { return alert->windowHandle() != nullptr && alert->windowHandle()->isExposed(); });
  Click(*alert->buttons().at(0));
  EXPECT_TRUE(Eventually([&] { return pane.findChildren<QMessageBox*>("alert").empty() || !alert->isVisible(); }));
}

TEST_F(ZQLArraysInRealWindow, SampleRateSheetWritesOnClick) {
  ConnectionTestEngine engine;
  FakeArraySettings settings;
  settings.identifier = "array-1";
  FakeServiceSettings service;
  service.productionView = true;
  service.factorySettings = {{"Samplerate", "16537.5 Hz"}};
  auto array = std::make_shared<FakeServicedArray>(settings, service);
  std::vector<std::shared_ptr<InputStreamGroup>> connections{std::make_shared<ArrayConnection>(array)};
  ArrayFirmwareUpgrader::Discovery discovery;
  discovery.connections = [&] { return connections; };
  auto upgrader = std::make_shared<ArrayFirmwareUpgrader>(std::move(discovery));
  ZQLLiveDetailsPane pane;
  pane.setGeometry(60, 60, 420, 360);
  ASSERT_TRUE(Shown(pane));
  pane.openSamplerateCorrection(
      std::make_shared<FakeInputStreamGroup>(
          ZqKeyValueList{{"Type", std::string("MicrophoneArray")}, {"ArrayIdentifier", std::string("array-1")}}),
      upgrader);
  ZQLArraySamplerateCorrectorController* sheet = pane.samplerateCorrector();
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(Eventually([&] { return sheet->windowHandle() != nullptr && sheet->windowHandle()->isExposed(); }));
  Click(*sheet->okButton());
  ASSERT_TRUE(Eventually([&] { return !sheet->rebootInstructions()->isHidden(); }));
  EXPECT_EQ(array->writtenSettings, (std::vector<std::map<std::string, std::string>>{{{"Samplerate", "44100 Hz"}}}));
  EXPECT_FALSE(sheet->okButton()->isEnabled());
  EXPECT_FALSE(sheet->ignoreButton()->isEnabled());
}

}  // namespace

}  // namespace zqlarrays_real_window_test
