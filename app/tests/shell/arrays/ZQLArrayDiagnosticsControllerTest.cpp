/*
 * Drives the array health check window against a headless demo session with one simulated array,
 * through four endings: no live array, a full run, closing while gathering, and a source change.
 * The fixture installs a main queue that hands tasks to Qt's event loop, so whatever the window
 * learns through that queue arrives only while a test pumps events with Settles. In the tests with
 * a live array, the microphone monitor is switched off before the run starts, which holds the
 * window in its gathering stage. The full run then switches it on again and changes the graph's
 * speed between gathering and computing.
 */
#include <shell/arrays/ZQLArrayDiagnosticsController.h>

#include <shell/glue/ZQLCocoaDispatch.h>

#include "ArraysTestSupport.h"
#include "dsp/fft/ZqSharedFftPlans.h"
#include "session/HeadlessDemoSession.h"
#include "support/ZqWaitUntil.h"

#include <core/array/ArrayConfiguration.h>
#include <core/health/MicrophoneMonitor.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/signalpath/SignalPath.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/view/image/ZqImageUtil.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zqlarray_diagnostics_controller_test {

namespace {

// The tests of this program start from the plans measured before.
const bool kSharedFftPlans = ZqSharedFftPlans::Install();

// The queued connection makes a task run from the event loop of the application's thread, even
// when Post is called on that same thread. A task therefore never runs inside Post, and it waits
// until events are processed.
struct QtQueue : ZQLCocoaDispatch::MainQueue {
  void Post(std::function<void()> task) override {
    QMetaObject::invokeMethod(QApplication::instance(), std::move(task), Qt::QueuedConnection);
  }
};

// Processes events before each check of the condition. Use it for results that come through the
// main queue; a bare ZqWaitUntil runs no events on this thread, so it suits only state that
// changes without them, such as the monitor's.
bool Settles(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  return ZqWaitUntil(
      [&] {
        QApplication::processEvents();
        return done();
      },
      timeout);
}

// The live graph paces the simulated array this many times faster than real time: the monitor
// counts its intervals in samples, so it turns stable after a fraction of the wall time.
constexpr double kFastForward = 16.0;
// While the health check computes on its own data, the live graph plays this slowly, leaving it
// the processor.
constexpr double kSlowMotion = 1.0 / 16.0;

class ZQLArrayDiagnosticsControllerTest : public ::testing::Test {
 protected:
  // The queue must be in place before a window or session posts to it, so it is installed here,
  // ahead of the body.
  ZQLArrayDiagnosticsControllerTest() : scoped(queue) {
    arrays_test::Application();
    // The check needs the array's audio only: no video is rendered for the gathering.
    demo.demoConfig = session_test::HeadlessDemoSession::kDemoWithoutCamera;
    // Stays unset when no picture folder is available; the tests then run without it.
    if (!arrays_test::Pictures().empty()) images.emplace(arrays_test::Pictures());
  }

  // Selects the simulated array and plays it fast forward.
  void SelectArrayFastForward() {
    // An ASSERT in this helper returns from the helper alone, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well. The wait comes first because the speed is
    // set on the graph that plays the selected array.
    demo.SelectArray();
    ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; }));
    const std::shared_ptr<SignalPath> graph = demo.signalPath->GetSignalPath();
    ASSERT_NE(graph, nullptr);
    graph->SetSpeedupFactor(kFastForward);
  }

  // Builds a shared pointer with an empty owner: it points at the fixture's session but neither
  // counts references nor deletes it. The session must therefore outlive every window given this
  // pointer, which holds because the windows are locals of the tests.
  std::shared_ptr<Session> SessionOf() { return std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session); }

  // The order of these members matters: the queue is built before the scope that refers to it, and
  // destruction runs in reverse, so the session goes first and the queue last.
  QtQueue queue;
  ZQLCocoaDispatch::ScopedMainQueue scoped;
  std::optional<ZqImageUtil::ScopedImageFolder> images;
  session_test::HeadlessDemoSession demo;
};

TEST_F(ZQLArrayDiagnosticsControllerTest, WithoutLiveArraysTheRunSaysTheArrayWasRemoved) {
  ZQ_REQUIRE_SET_UP(demo.Open());
  ZQLArrayDiagnosticsController window;
  window.setSession(SessionOf(), demo.engine.get());
  // No array has been selected in the session, so the selector stays empty and the run has nothing
  // to work on.
  EXPECT_EQ(window.arraySelector()->count(), 0);
  window.open();
  window.runAnalysisButton()->click();
  // Checked without pumping events: the refusal is shown within the click itself.
  EXPECT_EQ(window.progressLabel()->text(),
            "The array was removed, please reconnect and open this dialog again to retry.");
  EXPECT_EQ(window.runAnalysisButton()->text(), "Ok");
  EXPECT_TRUE(window.runAnalysisButton()->isEnabled());
  EXPECT_TRUE(window.cancelButton()->isHidden());
  // The same button now has the role of Ok, so a second click closes the window instead of
  // starting another run.
  window.runAnalysisButton()->click();
  EXPECT_FALSE(window.isVisible()) << "Ok closes the window";
}

TEST_F(ZQLArrayDiagnosticsControllerTest, SimulatedArrayGathersThenShowsTheWideningOfAThirdOfOneSideOff) {
  ZQ_REQUIRE_SET_UP(demo.Open());
  const auto array = std::dynamic_pointer_cast<ArrayInputStreamGroup>(demo.ArrayGroup());
  ASSERT_NE(array, nullptr);
  const std::shared_ptr<const ArrayConfiguration> configuration = array->GetArrayConfiguration();
  const std::shared_ptr<MicrophoneMonitor> monitor = configuration->GetManagingMicrophoneMonitor();
  ASSERT_NE(monitor, nullptr);
  ASSERT_NO_FATAL_FAILURE(SelectArrayFastForward());
  // Held back, once it has seen the array, until the gathering has been watched.
  ASSERT_TRUE(ZqWaitUntil([&] { return monitor->GetNumberOfQaInstances() > 0; }));
  monitor->SetActive(false);
  ASSERT_FALSE(monitor->IsStable());
  // The third of the microphones furthest to one side falls silent: the monitor finds them dead
  // and switches them off.
  auto elements = configuration->GetMicrophoneElements();
  // Ten elements leave at least 10 / 3 = 3 to silence after the integer division below.
  ASSERT_GE(elements.size(), 10u);
  // The list is this test's own copy, so sorting and cutting it leaves the array's configuration
  // alone. After the cut it holds the third with the smallest x.
  std::sort(elements.begin(), elements.end(), [](const auto& a, const auto& b) { return a.position.x < b.position.x; });
  elements.resize(elements.size() / 3);
  const std::shared_ptr<ArraySimulatorDiscovery> simulators =
      demo.sources->GetSourceDiscovery()->GetArraySimulatorDiscovery();
  ASSERT_EQ(simulators->ListSimulators().size(), 1u);
  for (const auto& element : elements) {
    // The gain is addressed by the element's own index, since its place in the sorted list no
    // longer says which microphone it is.
    simulators->SetMicrophoneGain(simulators->ListSimulators().front(), static_cast<size_t>(element.index), 0.0f);
  }

  ZQLArrayDiagnosticsController window;
  window.setSession(SessionOf(), demo.engine.get());
  const std::string serial = array->GetInputStreamGroupAttributes().Get("ArraySerial").GetString();
  ASSERT_EQ(window.arraySelector()->count(), 1);
  EXPECT_EQ(window.arraySelector()->itemText(0).toStdString(), serial);
  EXPECT_EQ(window.arrayInfoTextField()->text().toStdString(), "Microphone array health check, " + serial);
  window.open();
  window.runAnalysisButton()->click();
  // With the monitor held back the run cannot get past gathering, so this state can be checked at
  // leisure.
  EXPECT_EQ(window.progressLabel()->text(), "Gathering data, do not touch the array");
  EXPECT_FALSE(window.runAnalysisButton()->isEnabled());
  EXPECT_FALSE(window.arraySelector()->isEnabled());
  EXPECT_FALSE(window.cancelButton()->isHidden());
  EXPECT_EQ(window.gatherTimerPeriodMs(), 300);
  // Each tick of the 0.3 s timer adds 0.1, up to 20.
  struct Tick {
    int ticks;
    double bar;
  };
  int ran = 0;
  // The tick counts are totals, not steps: ran carries over, so the rows make 1, 2, 197 and 50
  // further calls. 200 ticks reach 200 x 0.1 = 20, and the last 50 must not move the bar. No
  // events are processed here, so the real timer adds no ticks of its own.
  for (const Tick& tick : {Tick{1, 0.1}, Tick{3, 0.3}, Tick{200, 20.0}, Tick{250, 20.0}}) {
    while (ran < tick.ticks) {
      window.updateMicGather();
      ++ran;
    }
    EXPECT_NEAR(window.progressValue(), tick.bar, 1e-9) << tick.ticks;
  }

  // Stable with the fifth result of the monitor's slow instance, after about 43 s of audio
  // (played fast forward).
  monitor->SetActive(true);
  // At sixteen times real time, 43 s of audio pass in about 2.7 s, so the limit leaves ample room
  // for a slow machine. The graph must stay fast until this point: at the slow speed the same
  // audio would take over eleven minutes.
  ASSERT_TRUE(Settles([&] { return monitor->IsStable(); }, std::chrono::seconds(90)));
  // The health check computes on its own data.
  demo.signalPath->GetSignalPath()->SetSpeedupFactor(kSlowMotion);
  // The button reads Ok after a failed run too, so this shows only that the run ended; the label
  // and badge below tell how.
  ASSERT_TRUE(Settles([&] { return window.runAnalysisButton()->text() == "Ok"; }, std::chrono::seconds(90)))
      << window.progressLabel()->text().toStdString();
  // The front element is the outermost of the silenced ones, so its name must be among those the
  // monitor switched off.
  EXPECT_TRUE(monitor->GetDisabledMicrophones().contains(elements.front().name));
  EXPECT_EQ(window.gatherTimerPeriodMs(), 0);
  // The widening of the main lobe rates the array WARN or BAD.
  const std::string label = window.progressLabel()->text().toStdString();
  const std::string badge = window.statusImageName();
  // Either rating is accepted, but each must come with its own text; a badge other than these two
  // fails in the else branch.
  if (badge == "badge-warn") {
    EXPECT_EQ(label, "Array health condition: Reduced but usable");
  } else {
    EXPECT_EQ(badge, "badge-bad") << label;
    EXPECT_EQ(label, "Array health condition: Severely reduced performance, please contact support");
  }
  EXPECT_FALSE(window.statusImageView()->isHidden());
  EXPECT_NEAR(window.progressValue(), 100.0, 1e-9) << "the calculator's last report";
  EXPECT_TRUE(window.arraySelector()->isEnabled());
  EXPECT_TRUE(window.cancelButton()->isHidden());
  simulators->SetMicrophoneGain(simulators->ListSimulators().front(), 0, 1.0f);
}

TEST_F(ZQLArrayDiagnosticsControllerTest, ClosingDuringGatheringLeavesNoTimerAndNoSlot) {
  ZQ_REQUIRE_SET_UP(demo.Open());
  const auto array = std::dynamic_pointer_cast<ArrayInputStreamGroup>(demo.ArrayGroup());
  ASSERT_NE(array, nullptr);
  const std::shared_ptr<MicrophoneMonitor> monitor = array->GetArrayConfiguration()->GetManagingMicrophoneMonitor();
  ASSERT_NE(monitor, nullptr);
  ASSERT_NO_FATAL_FAILURE(SelectArrayFastForward());
  ASSERT_TRUE(ZqWaitUntil([&] { return monitor->GetNumberOfQaInstances() > 0; }));
  monitor->SetActive(false);
  // Held by pointer so that the window can be destroyed in the middle of the test, before the
  // monitor turns stable.
  auto window = std::make_unique<ZQLArrayDiagnosticsController>();
  window->setSession(SessionOf(), demo.engine.get());
  window->open();
  window->runAnalysis();
  ASSERT_EQ(window->gatherTimerPeriodMs(), 300);
  window->cancelButton()->click();
  EXPECT_FALSE(window->isVisible());
  // Cancel must stop the timer at once, before the window is destroyed; a period of 0 means that
  // it is not running.
  EXPECT_EQ(window->gatherTimerPeriodMs(), 0);
  window.reset();
  // The monitor turning stable afterwards reaches nothing.
  monitor->SetActive(true);
  ASSERT_TRUE(ZqWaitUntil([&] { return monitor->IsStable(); }, std::chrono::seconds(90)));
  // The wait above ran no events, so tasks posted meanwhile are still queued. Running them now,
  // with the window gone, would expose a callback that still refers to it.
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
}

TEST_F(ZQLArrayDiagnosticsControllerTest, ASourceChangeDuringTheRunEndsIt) {
  ZQ_REQUIRE_SET_UP(demo.Open());
  const auto array = std::dynamic_pointer_cast<ArrayInputStreamGroup>(demo.ArrayGroup());
  ASSERT_NE(array, nullptr);
  const std::shared_ptr<MicrophoneMonitor> monitor = array->GetArrayConfiguration()->GetManagingMicrophoneMonitor();
  ASSERT_NE(monitor, nullptr);
  // Played at normal speed, since this test never waits for the monitor to turn stable.
  demo.SelectArray();
  ASSERT_TRUE(ZqWaitUntil([&] { return demo.signalPath->GetMainStreamGroupSource() != nullptr; }));
  ASSERT_TRUE(ZqWaitUntil([&] { return monitor->GetNumberOfQaInstances() > 0; }));
  // An inactive monitor cannot complete the gathering, so the Ok awaited below has to come from
  // the source change.
  monitor->SetActive(false);
  ZQLArrayDiagnosticsController window;
  window.setSession(SessionOf(), demo.engine.get());
  window.open();
  window.runAnalysis();
  ASSERT_EQ(window.gatherTimerPeriodMs(), 300);
  // Takes the source away while the window is gathering. The window hears of it through the event
  // loop, hence Settles rather than a direct check.
  demo.signalPath->HandleCommand("SetResource", ZqKeyValueList{{"resource", SignalPathSessionResource::kSourceNone}});
  ASSERT_TRUE(Settles([&] { return window.runAnalysisButton()->text() == "Ok"; }));
  EXPECT_EQ(window.progressLabel()->text(),
            "The source changed during processing, please reconnect and open this dialog again to retry.");
  EXPECT_EQ(window.gatherTimerPeriodMs(), 0);
  EXPECT_TRUE(window.cancelButton()->isHidden());
  monitor->SetActive(true);
}

}  // namespace

}  // namespace zqlarray_diagnostics_controller_test
