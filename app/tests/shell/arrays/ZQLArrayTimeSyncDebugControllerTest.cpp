/*
 * Checks the time synchronisation display from the single dial up to the utilities that open its
 * window. The window has four slots, each with a diff, an adjustment and a latency dial and a
 * serial label; pollOnce reads one ArrayTimeSynchronizationData and spreads its arrays over the
 * slots in order. One test feeds the window through setDataSource, while the last one lets it read
 * the debug module of a running demo engine. The tests poll by hand and do not wait for the
 * window's timer.
 */
#include <shell/arrays/ZQLArrayTimeSyncDebugController.h>

#include <shell/arrays/ZQLSensorView.h>

#include "ArraysTestSupport.h"
#include "session/HeadlessDemoSession.h"

#include <modules/arrayconnection/ArrayDebugModule.h>
#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zqlarray_time_sync_debug_controller_test {

namespace {

// Diff and transit time are in seconds here, while the dials show microseconds; the adjustment is
// a plain fraction.
ArrayTimeSynchronizationEntry Entry(const std::string& serial, double diff, double transit, double adjustment) {
  ArrayTimeSynchronizationEntry entry;
  entry.arraySerialNumber = serial;
  entry.diffInSeconds = diff;
  entry.currentTransitTimeInSeconds = transit;
  entry.normalizedAdjustment = adjustment;
  return entry;
}

TEST(ZQLSensorViewTest, TypeResetsTheSpanAndTheMaximumIsClamped) {
  arrays_test::Application();
  ZQLSensorView view;
  view.setSensorMin(-5);
  view.setSensorMax(50);
  // Setting the type discards the span set before it: -5 to 50 becomes 0 to 1. A caller that wants
  // a span of its own has to set it after the type.
  view.setSensorType(4);
  EXPECT_EQ(view.sensorMin(), 0.0);
  EXPECT_EQ(view.sensorMax(), 1.0);
  // The limits of the maximum are not symmetric: 2e7 is cut to 10'000'000 and -2e7 is raised to
  // -1'000'000.
  view.setSensorMax(2e7);
  EXPECT_EQ(view.sensorMax(), 10000000.0);
  view.setSensorMax(-2e7);
  EXPECT_EQ(view.sensorMax(), -1000000.0);
  // The earlier setters may have counted redraws already, so only the difference is checked: two
  // calls with 3 add one.
  const int before = view.valueRedraws();
  view.setSensorValue(3);
  view.setSensorValue(3);
  EXPECT_EQ(view.valueRedraws(), before + 1) << "an unchanged value draws nothing";
}

TEST(ZQLArrayTimeSyncDebugControllerTest, DialsStartDisabledAtZeroWithTheirSpans) {
  arrays_test::Application();
  ZQLArrayTimeSyncDebugController window;
  for (int slot = 0; slot < 4; ++slot) {
    struct Dial {
      ZQLSensorView* view;
      const char* unit;
      double minimum, maximum;
    };
    // The diff can have either sign and gets a span around zero. The adjustment is a fraction and
    // has no unit.
    for (const Dial& dial : {Dial{window.diffView(slot), "us", -200, 200}, Dial{window.adjustmentView(slot), "", 0, 1},
                             Dial{window.latencyView(slot), "us", 0, 1000}}) {
      EXPECT_EQ(dial.view->sensorType(), 4);
      EXPECT_EQ(dial.view->customUnitLine2(), dial.unit);
      EXPECT_EQ(dial.view->sensorMin(), dial.minimum);
      EXPECT_EQ(dial.view->sensorMax(), dial.maximum);
      EXPECT_FALSE(dial.view->isEnabled());
      EXPECT_EQ(dial.view->sensorValue(), 0.0);
    }
  }
  // Without a module a poll changes nothing.
  window.setupForDebugging(nullptr);
  window.pollOnce();
  EXPECT_TRUE(window.modeLabel()->text().isEmpty());
}

TEST(ZQLArrayTimeSyncDebugControllerTest, SlotsFollowTheArraysInSerialOrder) {
  arrays_test::Application();
  ZQLArrayTimeSyncDebugController window;
  ArrayTimeSynchronizationData data;
  data.mode = "ServerAutoSelect";
  data.state = "SyncingAndResponding";
  data.detectedServer = "10.1.2.3";
  data.arrays = {Entry("1001", 0.00005, 0.0002, 0.25), Entry("1002", 0.001, 0.0000125, 0.75)};
  // The source reads data by reference, so a later change to it reaches the window at the next
  // poll.
  window.setDataSource([&] { return data; });
  window.pollOnce();
  EXPECT_EQ(window.arraySerialLabel(0)->text(), "1001");
  EXPECT_EQ(window.arraySerialLabel(1)->text(), "1002");
  // 0.00005 s times 1'000'000 gives 50 us. The conversion may round, hence the tolerance; the
  // adjustment is handed on unconverted and can be compared exactly.
  EXPECT_NEAR(window.diffView(0)->sensorValue(), 50.0, 1e-9);
  EXPECT_NEAR(window.diffView(1)->sensorValue(), 1000.0, 1e-9) << "beyond the dial's span, handed on unchanged";
  EXPECT_NEAR(window.latencyView(0)->sensorValue(), 200.0, 1e-9);
  EXPECT_NEAR(window.latencyView(1)->sensorValue(), 12.5, 1e-9);
  EXPECT_EQ(window.adjustmentView(1)->sensorValue(), 0.75);
  // Two arrays for four slots: 0 and 1 are enabled, 2 and 3 stay disabled with empty labels.
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(window.diffView(slot)->isEnabled(), slot < 2) << slot;
    EXPECT_EQ(window.adjustmentView(slot)->isEnabled(), slot < 2) << slot;
    EXPECT_EQ(window.latencyView(slot)->isEnabled(), slot < 2) << slot;
  }
  EXPECT_TRUE(window.arraySerialLabel(2)->text().isEmpty());
  EXPECT_TRUE(window.arraySerialLabel(3)->text().isEmpty());
  EXPECT_EQ(window.modeLabel()->text(), "ServerAutoSelect");
  EXPECT_EQ(window.stateLabel()->text(), "SyncingAndResponding server detected at 10.1.2.3");

  // The arrays gone: dials disabled keeping their values, labels empty, the texts still updated.
  data.arrays.clear();
  // With no detected server the state label drops its "server detected at" part and shows the
  // state alone.
  data.detectedServer.clear();
  data.state = "CheckForSyncServer";
  window.pollOnce();
  EXPECT_FALSE(window.diffView(0)->isEnabled());
  EXPECT_NEAR(window.diffView(0)->sensorValue(), 50.0, 1e-9);
  EXPECT_TRUE(window.arraySerialLabel(0)->text().isEmpty());
  EXPECT_EQ(window.stateLabel()->text(), "CheckForSyncServer");
}

TEST(ZQLArrayTimeSyncDebugControllerTest, UtilitiesOpenOneWindowOverTheEnginesDebugModule) {
  arrays_test::Application();
  session_test::HeadlessDemoSession demo;
  // Set before Open, so that the demo can register the module while it sets up its engine; the
  // returned list holds the ids of the added modules.
  demo.addModules = [](ZqEngine& engine) {
    engine.RegisterModule(std::make_unique<ArrayDebugModule>());
    return std::vector<std::string>{ArrayDebugModule::kModuleId};
  };
  ZQ_REQUIRE_SET_UP(demo.Open());
  ZQLArrayLiveUtilsController utilities;
  utilities.setSession(nullptr, demo.engine.get());
  utilities.showArrayTimeSyncDebugWindow();
  // A QPointer turns null when its object is deleted, which lets the test see the first window go
  // after the second call.
  QPointer<ZQLArrayTimeSyncDebugController> first = utilities.timeSyncDebug();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->updateTimerPeriodMs(), 200);
  first->pollOnce();
  // The demo's simulated array does no timing: no slot, the synchroniser's mode shown.
  EXPECT_FALSE(first->modeLabel()->text().isEmpty());
  EXPECT_FALSE(first->diffView(0)->isEnabled());
  utilities.showArrayTimeSyncDebugWindow();
  // Qt deletes an object given to deleteLater only from a running event loop. None runs here, so
  // the test delivers the pending deletions itself.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull()) << "the first window is closed and gone";
  ASSERT_NE(utilities.timeSyncDebug(), nullptr);
  EXPECT_EQ(utilities.timeSyncDebug()->updateTimerPeriodMs(), 200);
  demo.engine->UnloadModule(ArrayDebugModule::kModuleId);
}

}  // namespace

}  // namespace zqlarray_time_sync_debug_controller_test
