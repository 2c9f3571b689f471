// The panels in their present forms: the source browser's start-up connection to the first live
// array, and the connected arrays and live entry that follow the live sources.
#include <shell/browser/controller/ZQLSourceBrowserViewController.h>
#include <shell/glue/ZQLCocoaDispatch.h>

#include "stream/block/StreamGroupTestFakes.h"

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zqlpanels_test {

namespace {

// A live source with a fixed identifier and the groups it is given. The groups go to the base
// class, and their types decide whether the source counts as a microphone array.
class Source : public StreamGroupSource {
 public:
  Source(std::string id, std::vector<std::shared_ptr<InputStreamGroup>> groups) : mId(std::move(id)) {
    for (auto& group : groups) AddInputStreamGroup(group);
  }
  StreamGroupSourceIdentifier GetUniqueIdentifier() const override { return mId; }
  ZqKeyValueList GetStreamGroupSourceAttributes() const override { return ZqKeyValueList(); }
  bool IsSeekable() const override { return false; }

 private:
  std::string mId;
};

// The live sources as the live resource holds them, announced on each change.
class LiveSources {
 public:
  std::vector<std::shared_ptr<StreamGroupSource>> Get() const {
    // The list is copied under the lock, because a test may replace it on another thread while the
    // browser reads it.
    std::lock_guard<std::mutex> lock(mutex);
    return sources;
  }
  void Set(std::vector<std::shared_ptr<StreamGroupSource>> list) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      sources = std::move(list);
    }
    // Signalled after the lock is released: listeners call Get, which takes the same mutex, and
    // would otherwise deadlock.
    changed();
  }

  mutable std::mutex mutex;
  // Public so that a test can fill the list before listening begins without sending a signal.
  std::vector<std::shared_ptr<StreamGroupSource>> sources;
  ZqSignal<void()> changed;
};

// The Type attribute is the only one given, and it is what separates arrays from cameras in these
// tests.
std::shared_ptr<InputStreamGroup> Group(const std::string& type) {
  return std::make_shared<FakeInputStreamGroup>(ZqKeyValueList().Add(ZqKeyValuePair("Type", ZqValue(type))));
}

TEST(ZQLSourceBrowserViewControllerTest, ConnectsOnceToTheFirstLiveArrayWhenItAppears) {
  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  std::vector<std::string> selected;
  browser->setLiveSourceSelection(
      [&](std::shared_ptr<StreamGroupSource> source) { selected.push_back(source->GetUniqueIdentifier()); });
  auto live = std::make_shared<LiveSources>();
  live->sources = {std::make_shared<Source>("camera", std::vector{Group("ExternalVideoFeed")})};
  // The function holds its own reference to the list, so the list lives as long as the browser may
  // ask for it.
  browser->listenForLiveSources([live] { return live->Get(); }, live->changed);
  EXPECT_TRUE(selected.empty()) << "no array yet";
  live->Set({std::make_shared<Source>("camera", std::vector{Group("ExternalVideoFeed")}),
             std::make_shared<Source>("demo", std::vector{Group("MicrophoneArray")}),
             std::make_shared<Source>("second", std::vector{Group("MicrophoneArray")})});
  // demo is second in the list but the first microphone array; the camera before it is passed over
  // and the array after it is not selected as well.
  EXPECT_EQ(selected, std::vector<std::string>{"demo"});
  live->Set({std::make_shared<Source>("other", std::vector{Group("MicrophoneArray")})});
  EXPECT_EQ(selected, std::vector<std::string>{"demo"}) << "once at start";
  browser->connectToLive();
  // An explicit choice is not bound by the once at start and takes the first array of the present
  // list, not the earlier demo.
  EXPECT_EQ(selected, (std::vector<std::string>{"demo", "other"})) << "choosing live connects again";
}

TEST(ZQLSourceBrowserViewControllerTest, TheConnectedArraysFollowTheLiveSourcesWhileListening) {
  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  std::vector<std::string> selected;
  browser->setLiveSourceSelection(
      [&](std::shared_ptr<StreamGroupSource> source) { selected.push_back(source->GetUniqueIdentifier()); });
  int changes = 0;
  // Declared after the counter it refers to, so it disconnects before the counter goes.
  ZqScopedConnection counting =
      ZqScopedConnection::Create(browser->liveArraysChangedSignal().connect([&] { ++changes; }));
  auto live = std::make_shared<LiveSources>();
  browser->stopListeningForArrays();
  EXPECT_EQ(changes, 0) << "stopping while not listening sends nothing";

  live->sources = {std::make_shared<Source>("camera", std::vector{Group("ExternalVideoFeed")})};
  browser->listenForLiveSources([live] { return live->Get(); }, live->changed);
  browser->listenForLiveSources([live] { return live->Get(); }, live->changed);
  // The first call announces the list it finds, which makes one change; the second call must add
  // neither a change nor a second connection.
  EXPECT_EQ(changes, 1) << "listening twice connects once";
  EXPECT_TRUE(browser->liveEnabled());
  EXPECT_TRUE(browser->arrayBrowserShown()) << "a synchronised camera is a connected source";
  EXPECT_TRUE(browser->liveMenuItemEnabled());
  browser->connectToLive();
  // The camera is enough to show the array browser and enable the menu item, but it cannot be
  // selected as the live source.
  EXPECT_TRUE(selected.empty()) << "without a microphone array choosing live changes nothing";

  live->Set({std::make_shared<Source>("array", std::vector{Group("MicrophoneArray")})});
  // Exactly one more change for one signal; a doubled connection would have made it three.
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(browser->connectedArrays(), std::vector<std::string>{"array"});
  live->Set({});
  EXPECT_FALSE(browser->arrayBrowserShown()) << "the last array went";
  EXPECT_FALSE(browser->liveMenuItemEnabled());
  EXPECT_TRUE(browser->connectedArrays().empty());

  live->Set({std::make_shared<Source>("array", std::vector{Group("MicrophoneArray")})});
  browser->stopListeningForArrays();
  EXPECT_FALSE(browser->liveEnabled());
  EXPECT_FALSE(browser->arrayBrowserShown()) << "not listening hides the arrays";
  // Counted after stopping, so that what stopping itself announces does not enter the check below.
  const int stopped = changes;
  live->Set({std::make_shared<Source>("second", std::vector{Group("MicrophoneArray")})});
  EXPECT_EQ(changes, stopped) << "and disconnects";
  EXPECT_FALSE(browser->liveMenuItemEnabled());
}

// A change of the live sources signalled on another thread waits for the main thread; one
// signalled there meanwhile is handled at once. The late one must not bring back the list it was
// signalled with.
TEST(ZQLSourceBrowserViewControllerTest, AChangeHandledAfterANewerOneLeavesTheNewerList) {
  // Holds what other threads post until the test runs it on this thread.
  class PostedLater : public ZQLCocoaDispatch::MainQueue {
   public:
    // Called on the discovery's thread while the test's thread may call Run, hence the lock.
    void Post(std::function<void()> task) override {
      const std::lock_guard<std::mutex> lock(mutex);
      tasks.push_back(std::move(task));
    }
    // The tasks are swapped out under the lock and run without it, so a task that posts again does
    // not deadlock; its post waits for the next Run. Returns how many ran.
    size_t Run() {
      std::deque<std::function<void()>> ran;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        ran.swap(tasks);
      }
      for (auto& task : ran) task();
      return ran.size();
    }

   private:
    std::mutex mutex;
    std::deque<std::function<void()>> tasks;
  } queue;
  // Declared after the queue, so it is uninstalled before the queue is destroyed.
  const ZQLCocoaDispatch::ScopedMainQueue mainThread(queue);

  auto browser = std::make_shared<ZQLSourceBrowserViewController>();
  auto live = std::make_shared<LiveSources>();
  const auto array = std::make_shared<Source>("array", std::vector{Group("MicrophoneArray")});
  live->sources = {array};
  browser->listenForLiveSources([live] { return live->Get(); }, live->changed);
  ASSERT_TRUE(browser->arrayBrowserShown());

  // The array goes, on the discovery's thread; it is back before the main thread gets there.
  std::thread([&] { live->Set({}); }).join();
  // The join has finished the posting by now, and this change, made on the test's own thread, is
  // handled at once, ahead of the posted one.
  live->Set({array});
  EXPECT_EQ(queue.Run(), 1u) << "the change from the other thread was posted";
  // The posted task was caused by an empty list. It must read the live sources again when it runs;
  // carrying that old list along would hide the array here.
  EXPECT_TRUE(browser->arrayBrowserShown()) << "the array is there";
  EXPECT_EQ(browser->connectedArrays(), std::vector<std::string>{"array"});

  // And the other way round: the late change finds the array gone.
  std::thread([&] { live->Set({array}); }).join();
  live->Set({});
  queue.Run();
  // Here a carried list would do the opposite and bring back an array that has gone.
  EXPECT_FALSE(browser->arrayBrowserShown());
  EXPECT_TRUE(browser->connectedArrays().empty());
}

}  // namespace

}  // namespace zqlpanels_test
