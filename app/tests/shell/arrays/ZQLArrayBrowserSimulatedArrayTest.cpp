/*
 * Checks the array browser against a headless demo session instead of hand-made sources. One test
 * gives the view the live source directly and reads the page it builds. The other goes through the
 * pane controller, which gets the session and fills the view once an array is selected. Its
 * main-thread tasks land in a queue that the test thread must drain, and Qt's events must be
 * processed after that, before the strip shows anything.
 */
#include <shell/arrays/ZQLArrayBrowserView.h>

#include <shell/arrays/ZQLArrayBrowserPaneController.h>
#include <shell/glue/ZQLCocoaDispatch.h>

#include "ArraysTestSupport.h"
#include "session/HeadlessDemoSession.h"

#include <core/array/ArrayGroup.h>
#include <core/session/LiveSessionResource.h>
#include <core/session/Session.h>
#include <core/stream/block/StreamGroupSource.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zqlarray_browser_simulated_array_test {

namespace {

// The browser over the live source of the demo's simulated array, as the live details show it.
TEST(ZQLArrayBrowserSimulatedArrayTest, ShowsTheSimulatedArrayOfTheLiveSession) {
  arrays_test::Application();
  session_test::HeadlessDemoSession demo;
  ZQ_REQUIRE_SET_UP(demo.Open());
  // at(0) throws when the session has no synced source, so the test fails here instead of reading
  // past the end.
  const std::shared_ptr<StreamGroupSource> source = demo.live->GetSyncedSources().at(0).source;
  ASSERT_NE(source->GetArrayGroup(), nullptr);
  ZQLArrayBrowserView view;
  view.resize(400, 300);
  view.setSelectedArrayGroup(source->GetArrayGroup(), source);
  // The view builds its pages from posted work, so the strip is read only after the events have
  // run.
  QApplication::processEvents();
  ASSERT_EQ(view.groupLayers().size(), 1u);
  const ZQLArrayGroupLayer& layer = *view.groupLayers()[0];
  EXPECT_TRUE(layer.connected());
  const size_t arrays = source->GetArrayGroup()->GetNumberOfArrayGroupElements();
  // The page may hold more elements than the group has arrays, so the count is only a lower bound.
  // With the next check it also makes index 0 valid below.
  ASSERT_GE(layer.elements().size(), arrays);
  ASSERT_GE(arrays, 1u);
  EXPECT_EQ(layer.elements()[0].arraySerial, std::optional<std::string>(source->GetSortedArrayInputStreamGroups()
                                                                            .at(0)
                                                                            ->GetInputStreamGroupAttributes()
                                                                            .Get("ArraySerial")
                                                                            .GetString()));
  // One array in the middle of the page, 0.1 of the height above the centre.
  if (arrays == 1) {
    EXPECT_NEAR(layer.frames()[0].picture.center().x(), 200.0, 1e-3);
    // Layer y grows upwards: half of 300 is 150, and 0.1 of 300 adds 30, which gives 180.
    EXPECT_NEAR(layer.frames()[0].picture.center().y(), 180.0, 1e-3);
  }
  EXPECT_TRUE(view.nextArrow().hidden);
  EXPECT_TRUE(view.previousArrow().hidden);
}

}  // namespace

namespace {

// Collects the tasks handed to the main thread; the test runs them on its own thread.
struct CollectingQueue : ZQLCocoaDispatch::MainQueue {
  // May be called from any thread, so the list is changed only under the mutex.
  void Post(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
  }
  void Drain() {
    std::vector<std::function<void()>> run;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The tasks are swapped out under the lock and run after it is released. A task that posts
      // another would otherwise lock the same mutex twice; the new one waits for the next Drain.
      run.swap(tasks);
    }
    for (auto& task : run) {
      task();
    }
  }
  std::mutex mutex;
  std::vector<std::function<void()>> tasks;
};

TEST(ZQLArrayBrowserSimulatedArrayTest, PaneFollowsTheSignalPathsMainSource) {
  arrays_test::Application();
  CollectingQueue queue;
  // Declared after the queue and before the session, so it is in place while the session opens and
  // is removed before the queue is destroyed.
  ZQLCocoaDispatch::ScopedMainQueue scoped(queue);
  session_test::HeadlessDemoSession demo;
  ZQ_REQUIRE_SET_UP(demo.Open());
  ZQLArrayBrowserView view;
  view.resize(400, 300);
  auto pane = std::make_shared<ZQLArrayBrowserPaneController>(view);
  // This shared pointer owns nothing: the session belongs to demo, which is declared before the
  // pane and so outlives it.
  pane->setSession(std::shared_ptr<Session>(std::shared_ptr<Session>(), &demo.session), demo.engine.get());
  demo.SelectArray();
  ASSERT_TRUE(ZqWaitUntil(
      [&] {
        // Tasks first, events second: what a task posts to the view can then be delivered in the
        // same round.
        queue.Drain();
        QApplication::processEvents();
        return !view.groupLayers().empty();
      },
      std::chrono::seconds(30)));
  const std::shared_ptr<StreamGroupSource> shown = view.groupLayers()[0]->source();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->GetUniqueIdentifier(), demo.ArraySourceIdentifier());
  EXPECT_FALSE(view.groupLayers()[0]->elements().empty());
  pane->clearSession();
  QApplication::processEvents();
  EXPECT_TRUE(view.groupLayers().empty());
}

}  // namespace

}  // namespace zqlarray_browser_simulated_array_test
