// The order analysis window over a recording with a pulse sensor played by a session: the
// minimum stretch, the band changes restarted once after 200 ms of quiet on the "OrderAnalysis"
// queue, closing within those 200 ms, the finished state's dynamic range, the error alert and the
// close path, the selected source, the axis swap, the selection popover and the picture's export.
// The OpenGL view needs a display: the first test starts an Xvfb of its own and runs the others
// of this file again on it, one of them clicking with xdotool.
#include "ListeningPanelFixture.h"

#include "rpm/RpmTestFixture.h"
#include "shell/controls/ControlsGolden.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "support/ZqTestSetUp.h"
#include "support/ZqTestTools.h"
#include "support/ZqXvfbDisplay.h"

#include <shell/controls/ZQLProgressCameraView.h>
#include <shell/controls/ZQLRangedSlider.h>
#include <shell/listening/ZQLOrderAnalysisWindowController.h>
#include <shell/opengl/ZQLCocoaOpenGlView.h>

#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/rpm/RpmProcessing.h>
#include <core/rpm/RpmSessionResource.h>
#include <core/view/spectrogram/RpmSpectrogramView.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace zqlorder_analysis_window_test {

namespace {

// In an ordinary run the tests of OrderAnalysisWindowTest skip themselves, and this one does the
// work: it runs the same binary again as a child with the display and the real-window variable
// set. The child's filter names only the other suite, so this test is not started again inside it.
// The child's whole output is attached to each check, because it is the only place where a failed
// window test can be read.
TEST(OrderAnalysisRealDisplayTest, TheWindowTestsPassOnAnXServer) {
  if (listening_test::InRealWindow()) GTEST_SKIP() << "the window's own run";
  ZqXvfbDisplay display(1600, 1000, true);
  ZQ_REQUIRE_DISPLAY(display);
  // The link names the binary that is running now, so the child does not depend on the working
  // directory or on how the tests were started.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  const zqtest::CommandResult result =
      zqtest::Run("DISPLAY=" + display.Display() + " LIBGL_ALWAYS_SOFTWARE=1 ZQ_LISTENING_REAL_WINDOW=1 " +
                  zqtest::Quoted(program) + " --gtest_filter='OrderAnalysisWindowTest.*'");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // A skipped test still leaves gtest's exit code at 0, so a skip in the child has to be looked
  // for in its output.
  EXPECT_EQ(result.output.find("SKIPPED"), std::string::npos) << result.output;
  // The number is the count of TEST_F cases of the fixture below and must change with them. It
  // also catches a filter that matches fewer tests than it should, which the exit code would not
  // show.
  EXPECT_NE(result.output.find("[  PASSED  ] 9 tests"), std::string::npos) << result.output;
}

// The audio endpoint of the engine, as the audio engine fills that role.
class EndpointModule : public ZqEngineModule, public AudioEndpoint {
 public:
  EndpointModule() : AudioEndpoint(8000.0) {}
  std::string GetModuleId() override { return "com.brellix.test.OrderEndpoint"; }
  std::string GetModuleName() override { return "Endpoint"; }
  std::list<std::string> GetModuleRoles() override { return {"com.brellix.app.AudioEndpoint"}; }
  void OnModuleInstall(ZqEngine&) override {}
  void OnModuleRemove() override {}
};

// Each test gets a fresh engine, session and recording and an open window without an analysis;
// Start() then begins one. The controller is driven through its own methods and widgets, and the
// outcome is read from the widgets, from the rpm resource's current processing and from the count
// of close callbacks.
class OrderAnalysisWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body is not run, but gtest still calls TearDown.
    // The loaded flag, set just after, tells TearDown whether there is anything to undo.
    if (!listening_test::InRealWindow())
      GTEST_SKIP() << "runs on the display of OrderAnalysisRealDisplayTest.TheWindowTestsPassOnAnXServer";
    listening_test::Application();
    loaded = true;
    engine.RegisterModule(std::make_unique<EndpointModule>());
    engine.RegisterModule(std::make_unique<LiveSignalPathProvider>(nullptr));
    engine.LoadModule("com.brellix.test.OrderEndpoint");
    engine.LoadModule(LiveSignalPathProvider::kModuleId);
    auto group = recording->AddGroup(std::make_shared<FakeArrayStreamGroup>("A1"));
    group->AddStream("ArrayAudio");
    group->AddStream("ArraySensor", SensorKeys(1, "SensorTypeRpm", 1000.0, 0.1));
    // Built here and not with the other members, so that both engine modules are already loaded
    // when it is made.
    signalPath = std::make_shared<SignalPathSessionResource>(&engine);
    for (const std::shared_ptr<SessionResource>& resource :
         std::vector<std::shared_ptr<SessionResource>>{signalPath, file, rpm}) {
      session->AddSessionResource(resource);
    }
    signalPath->AddResource(file);
    // The rpm resource is set up after the loop has put all three resources into the session.
    rpm->SetupForSession(*session);
    file->SetStreamDataSynchronizer(StreamDataSynchronizer::Create({recording}));
    signalPath->SelectResource(FileSessionResource::kResourceKey, "*", nullptr);
    controller = ZQLOrderAnalysisWindowController::Create(nullptr);
    controller->window()->setGeometry(100, 80, 800, 520);
    controller->showWindow();
    // The callback captures the fixture, which is sound because TearDown releases the controller
    // while the fixture still exists.
    controller->setOnWindowClose([this] { ++closes; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
  }
  // Undoes SetUp from the outside in: first the window and its controller, then the analysis, then
  // the events still queued, and only then the engine modules, in the reverse order of loading.
  // performClose() may come here on a window that a test has already closed; the close callback
  // does not run again for it.
  void TearDown() override {
    if (!loaded) return;
    if (controller) controller->performClose();
    controller.reset();
    rpm->CancelRpmAnalysis();
    QApplication::processEvents();
    engine.UnloadModule(LiveSignalPathProvider::kModuleId);
    engine.UnloadModule("com.brellix.test.OrderEndpoint");
  }
  // The recording is 10 s long, so the stretches of 4.9 s and 5 s used by the tests lie well
  // inside it.
  void Start(double seconds) { controller->startAnalysis(session, start, start + seconds, recording->Sensor(), "A1"); }
  // The alert shown next, its informative text.
  std::string NextAlertText() {
    // qWaitFor runs the event loop, which lets an alert raised from the main queue appear. A
    // missing alert comes back as a text, so the comparison in the test fails readably and no null
    // pointer is followed.
    if (!QTest::qWaitFor([&] { return controller->currentAlert() != nullptr; })) return "(no alert)";
    return controller->currentAlert()->informativeText().toStdString();
  }
  // Sets both bounds first and then calls the change handler once, so one call stands for one
  // release of the slider and counts as one band change.
  void Band(double lower, double upper) {
    controller->frequencyRangeSlider()->setLowerBoundValue(lower);
    controller->frequencyRangeSlider()->setUpperBoundValue(upper);
    controller->frequencyRangeChanged();
  }

  // Declared before scopedQueue, which is built from it, and before the engine and the controller.
  // Members are destroyed in reverse order, so the queue outlives all of them.
  listening_test::QtMainQueue mainQueue;
  ZQLCocoaDispatch::ScopedMainQueue scopedQueue{mainQueue};
  ZqEngine engine{nullptr, false};
  ZqTimestamp start = AtSeconds(1000.0);
  std::shared_ptr<PulseRecording> recording =
      std::make_shared<PulseRecording>(start, start + 10.0, SpeedRamp{600.0, 1800.0, 8.0}, 1000.0);
  std::shared_ptr<Session> session = std::make_shared<Session>();
  std::shared_ptr<SignalPathSessionResource> signalPath;
  std::shared_ptr<FileSessionResource> file = std::make_shared<FileSessionResource>();
  std::shared_ptr<RpmSessionResource> rpm = std::make_shared<RpmSessionResource>(&engine);
  std::shared_ptr<ZQLOrderAnalysisWindowController> controller;
  int closes = 0;
  bool loaded = false;
};

TEST_F(OrderAnalysisWindowTest, FiveSecondsStartAndShorterStretchesAlert) {
  // The layout's first defaults.
  EXPECT_EQ(controller->frequencyRangeSlider()->minValue(), 20.0);
  EXPECT_EQ(controller->frequencyRangeSlider()->maxValue(), 20000.0);
  EXPECT_TRUE(controller->frequencyRangeSlider()->logarithmic());
  // 0.1 s below the minimum. A processing is still created and becomes the current one, but it
  // must stay in NotStarted; the shared pointer keeps it readable while the alert is up.
  Start(4.9);
  const std::shared_ptr<RpmProcessing> shortOne = rpm->GetCurrentProcessing();
  ASSERT_NE(shortOne, nullptr);
  EXPECT_EQ(NextAlertText(), "A minimum interval length of 5 seconds is required for order analysis.");
  EXPECT_EQ(controller->currentAlert()->text().toStdString(), ZQLOrderAnalysisWindowController::kErrorTitle);
  EXPECT_EQ(shortOne->GetCurrentState(), RpmProcessing::NotStarted);
  // The labels show the band of the analysis, 300 to 4000 Hz, and not the slider's limits of 20 to
  // 20000 Hz.
  EXPECT_EQ(controller->frequencyRangeLowFrequency()->text().toStdString(), "300.0 Hz");
  EXPECT_EQ(controller->frequencyRangeHighFrequency()->text().toStdString(), "4000.0 Hz");
  EXPECT_FALSE(controller->exportButton()->isEnabled());
  EXPECT_TRUE(controller->indicator()->isVisible());
  EXPECT_EQ(controller->indicator()->prefixText().toStdString(), "Processing:");
  // Dismissing the alert closes the window: the close callback runs once, the analysis is gone.
  controller->currentAlert()->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->window()->isVisible(); }));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(rpm->GetCurrentProcessing(), nullptr);
  // Closing a window that is already closed must not report a second close.
  controller->performClose();
  EXPECT_EQ(closes, 1);

  // Exactly 5 s, measured by its absolute length, starts.
  controller->showWindow();
  // The later time is passed first, so end minus start is -5 s; only the absolute length makes
  // this a valid stretch.
  controller->startAnalysis(session, start + 5.0, start, recording->Sensor(), "A1");
  const std::shared_ptr<RpmProcessing> started = rpm->GetCurrentProcessing();
  ASSERT_NE(started, nullptr);
  // Leaving NotStarted is enough here; whether the analysis then succeeds is left to other tests.
  EXPECT_TRUE(QTest::qWaitFor([&] { return started->GetCurrentState() != RpmProcessing::NotStarted; }));
}

TEST_F(OrderAnalysisWindowTest, BandChangesRestartOnceWithTheLastBand) {
  Start(5.0);
  const std::shared_ptr<RpmProcessing> processing = rpm->GetCurrentProcessing();
  ASSERT_NE(processing, nullptr);
  // The slider released on the processing's own band changes nothing.
  Band(300.0, 4000.0);
  // 300 to 4000 Hz is the band the start has just set, so no timer is begun and the counter stays
  // at 0.
  EXPECT_EQ(controller->rangeUpdateCounter(), 0);
  Band(400.0, 3000.0);
  Band(500.0, 2500.0);
  Band(600.0, 2000.0);
  // The counter and the labels follow each change at once, one count for each of the three bands,
  // while the restart itself waits for the quiet time.
  EXPECT_EQ(controller->rangeUpdateCounter(), 3);
  EXPECT_EQ(controller->frequencyRangeLowFrequency()->text().toStdString(), "600.0 Hz");
  EXPECT_EQ(controller->frequencyRangeHighFrequency()->text().toStdString(), "2000.0 Hz");
  // The three timers come due in order; the last one's restart is the only one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller->bandRestarts() == 1; }, 5000));
  EXPECT_EQ(processing->GetDftMin(), 600.0f);
  EXPECT_EQ(processing->GetDftMax(), 2000.0f);
  // The restart gives the new band to the same processing object; it does not put another one in
  // its place.
  EXPECT_EQ(rpm->GetCurrentProcessing(), processing);
}

TEST_F(OrderAnalysisWindowTest, ClosingWithinTheQuietTimeRestartsNothing) {
  Start(5.0);
  Band(700.0, 1500.0);
  controller->performClose();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(rpm->GetCurrentProcessing(), nullptr);
  // Waits until the pending timer has really come due and been counted as skipped. Without this
  // wait the check for no restarts would pass merely because the 200 ms were not over yet.
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller->bandRestartsSkipped() == 1; }, 5000));
  EXPECT_EQ(controller->bandRestarts(), 0);
}

TEST_F(OrderAnalysisWindowTest, TheFinishedStateShowsTheFullDynamicRange) {
  Start(5.0);
  // The range is 20 * log10(max / min): 100 / 0.01 is 10000, which gives 80 dB. In the call below
  // 3 / 0.001 is 3000, which gives 69.54 dB, shown as 69.5.
  EXPECT_FLOAT_EQ(ZQLOrderAnalysisWindowController::FullRange(0.01f, 100.0f), 80.0f);
  // The state handler is called directly, so the outcome does not hang on how long the real
  // analysis takes. Its second argument becomes the slider's value, the text and the range of the
  // current processing.
  controller->processingStateOnMainThread(RpmProcessing::Finished,
                                          ZQLOrderAnalysisWindowController::FullRange(0.001f, 3.0f));
  EXPECT_NEAR(controller->dynamicRangeValue(), 69.5, 0.05);
  EXPECT_EQ(controller->dynamicRangeSliderText()->text().toStdString(), "69.5 dB");
  EXPECT_NEAR(rpm->GetCurrentProcessing()->GetSpectrogramRange(), 69.5f, 0.05f);
  EXPECT_TRUE(controller->exportButton()->isEnabled());
  EXPECT_TRUE(controller->flipAxisButton()->isEnabled());
  EXPECT_FALSE(controller->indicator()->isVisible());
  // Going back to a calculating state must lock the controls that Finished has just released.
  controller->processingStateOnMainThread(RpmProcessing::CalculatingSpectrogram, 0.0f);
  EXPECT_FALSE(controller->dynamicRangeSlider()->isEnabled());
  // Command 3 reports too little data.
  controller->rpmProcessingCommandCallback(3);
  EXPECT_EQ(NextAlertText(), "Insufficient data for order analysis.");
}

TEST_F(OrderAnalysisWindowTest, AFailedRunAlertsWithItsErrorAndClosesOnce) {
  // Has to be set before Start(), because the analysis reads the recording from then on.
  recording->idle = true;  // no pulses: no speed to analyse
  Start(5.0);
  const std::shared_ptr<RpmProcessing> processing = rpm->GetCurrentProcessing();
  ASSERT_NE(processing, nullptr);
  // The analysis really runs until it fails, hence the long limit of 20 s.
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller->currentAlert() != nullptr; }, 20000));
  EXPECT_EQ(processing->GetCurrentState(), RpmProcessing::Error);
  EXPECT_EQ(controller->currentAlert()->informativeText().toStdString(), processing->GetErrorDescription());
  controller->currentAlert()->button(QMessageBox::Ok)->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return closes == 1; }));
  EXPECT_EQ(rpm->GetCurrentProcessing(), nullptr);
  // One more round of events gives a second close callback, if one were queued, the chance to show
  // up before the count is checked again.
  QApplication::processEvents();
  EXPECT_EQ(closes, 1);
}

TEST_F(OrderAnalysisWindowTest, OnlySourceNoneClosesTheWindow) {
  Start(5.0);
  signalPath->SourceChanged(ZqKeyValueList{{"selectedsource", ZqValue("com.brellix.session.LiveSessionResource")}});
  // Queued work is run first; otherwise the window could still be visible only because a close had
  // not been carried out yet.
  QApplication::processEvents();
  EXPECT_TRUE(controller->window()->isVisible());
  EXPECT_EQ(closes, 0);
  signalPath->SourceChanged(ZqKeyValueList{{"selectedsource", ZqValue("SourceNone")}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return closes == 1; }));
  EXPECT_FALSE(controller->window()->isVisible());
}

TEST_F(OrderAnalysisWindowTest, TheSwapButtonTurnsTheAxesAndAClickWithXdotoolReachesIt) {
  Start(5.0);
  const std::shared_ptr<RpmSpectrogramView> picture = controller->rpmSpectrogramView();
  ASSERT_NE(picture, nullptr);
  // The axes begin switched while the button is unchecked, so checking it must turn the flag to
  // false and a second click must turn it back to true.
  EXPECT_TRUE(picture->GetSwitchAxes());
  // The analysis's own states would disable the button again while it runs.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto processing = rpm->GetCurrentProcessing();
        // Relies on the order of the state enum: Finished and the states after it count as ended.
        // No current processing counts as ended too.
        return !processing || processing->GetCurrentState() >= RpmProcessing::Finished;
      },
      60000));
  // Runs the state changes still queued, so that none of them can disable the button after the
  // forced Finished below.
  QApplication::processEvents();
  // Enables the button however the real analysis ended.
  controller->processingStateOnMainThread(RpmProcessing::Finished, 60.0f);
  QPushButton* flip = controller->flipAxisButton();
  ASSERT_TRUE(flip->isEnabled());
  ZQ_REQUIRE_TOOL("xdotool");
  controller->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(controller->window()));
  // The click goes once the button has seen the pointer arrive: on a busy machine the window may
  // take its place on the screen after it became active.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // The position is worked out anew on each try, since the window may have moved between two
        // tries. The inner wait runs the event loop for up to 1 s so that Qt can handle the
        // pointer's arrival; then the pointer is sent again, for 30 s at most.
        const QPoint at = flip->mapToGlobal(flip->rect().center());
        const zqtest::CommandResult moved =
            zqtest::Run("xdotool mousemove " + std::to_string(at.x()) + " " + std::to_string(at.y()));
        return moved.exitCode == 0 && QTest::qWaitFor([&] { return flip->underMouse(); }, 1000);
      },
      30000))
      << "the pointer reaches the swap button";
  const zqtest::CommandResult clicked = zqtest::Run("xdotool click 1");
  ASSERT_EQ(clicked.exitCode, 0) << clicked.output;
  ASSERT_TRUE(QTest::qWaitFor([&] { return flip->isChecked(); }, 30000));
  EXPECT_FALSE(picture->GetSwitchAxes());
  // A click from code, without the X server, turns the axes back.
  flip->click();
  EXPECT_TRUE(picture->GetSwitchAxes());
}

TEST_F(OrderAnalysisWindowTest, TheSelectionPopoverAndThePictureExport) {
  Start(5.0);
  const std::shared_ptr<RpmSpectrogramView> picture = controller->rpmSpectrogramView();
  ASSERT_NE(picture, nullptr);
  controller->createSelectionPopover();
  EXPECT_TRUE(controller->selectionPopover()->isVisible());
  controller->closeSelectionPopoverClick();
  EXPECT_FALSE(controller->selectionPopover()->isVisible());
  EXPECT_FALSE(picture->IsSelectionActive());

  // The export reads its picture from the OpenGL view, so the test waits until that view exists.
  ASSERT_TRUE(QTest::qWaitFor([&] { return picture->GetOpenGlView() != nullptr; }));
  const std::filesystem::path file = controls_test::GoldenOutputFolder("listening") / "order-analysis.png";
  // Removes the picture of an earlier run, so the checks below can only pass on a file written
  // now.
  std::filesystem::remove(file);
  std::vector<std::string> opened;
  // Both hooks are replaced so that the export opens no file dialog and no outside program. The
  // vector also shows that the opener is called exactly once, with the chosen path.
  controller->setFileOpener([&](const std::string& path) { opened.push_back(path); });
  controller->setSavePathChooser([&] { return file.string(); });
  controller->exportButtonClick();
  ASSERT_EQ(opened, std::vector<std::string>{file.string()});
  controls_test::ExpectPngcheckPasses(file);
  const QImage image(QString::fromStdString(file.string()));
  // The picture must have the size of the view in device pixels, which differs from the widget's
  // own size on a scaled display.
  EXPECT_EQ(image.width(), controller->spectrogramView()->viewWidthInPixels());
  EXPECT_EQ(image.height(), controller->spectrogramView()->viewHeightInPixels());
}

TEST_F(OrderAnalysisWindowTest, TheSensorPanelsOpenerShowsOneWindowAndClosesIt) {
  const std::shared_ptr<ZQLOrderAnalysisOpener> opener =
      ZQLOrderAnalysisWindowController::CreateOpener(nullptr, nullptr);
  int closed = 0;
  opener->openAnalysis(session, start, start + 5.0, recording->Sensor(), "A1", [&] { ++closed; });
  const std::shared_ptr<RpmProcessing> processing = rpm->GetCurrentProcessing();
  ASSERT_NE(processing, nullptr);
  QWidget* shown = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    // The fixture's own window is open as well, so it is left out by its address; what remains is
    // the window made by the opener.
    if (window->objectName() == "orderAnalysisWindow" && window->isVisible() && window != controller->window()) {
      shown = window;
    }
  }
  ASSERT_NE(shown, nullptr);
  opener->closeAnalysis();
  // The callback has run by the time closeAnalysis() returns; no event loop is needed in between.
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(shown->isVisible());
  EXPECT_EQ(rpm->GetCurrentProcessing(), nullptr);
}

}  // namespace

}  // namespace zqlorder_analysis_window_test
