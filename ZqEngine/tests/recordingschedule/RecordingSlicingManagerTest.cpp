// The slicing manager's stored options, its timers driven by hand, its change signals, the live
// sources it follows, and its stop while a callback runs.
#include <core/recordingschedule/RecordingSlicingManager.h>
#include <core/store/keyvalue/ZqKeyValueAtomicStore.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include "recordingschedule/ScheduleTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqScopedXdgFolders.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace recording_slicing_manager_test {

namespace {

using Options = std::optional<ZqTimeInterval>;
// Both the key in the store and the name of the file in the store's folder. The tests use it to
// prepare or read the document without going through the manager.
constexpr const char* kSlicingKey = "recordingSlicingConfig";

// Returns the optional type rather than the plain interval, so the results of the getter and the
// expected values compare directly.
Options Seconds(double seconds) { return ZqTimeInterval::Seconds(seconds); }

// The override hands every timer a manager makes in these tests to the fixture as a ManualTimer,
// so time passes only when a test calls Fire. The managers are locals of the test bodies and are
// gone before the members they use.
class RecordingSlicingManagerTest : public ::testing::Test {
 protected:
  // Timers are numbered in the order they were made, whatever their source. An index not made yet
  // throws from at() instead of giving a null log.
  std::shared_ptr<schedtest::TimerLog> Timer(size_t index) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimers.at(index);
  }
  size_t TimerCount() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimers.size();
  }
  // The callback: the answers in turn (the last one again when they run out), each call noted.
  RecordingSlicingManager::SlicingCallback Answering(std::vector<Options> answers) {
    // The answers are copied into the callback, which outlives this call. It also holds `this`, so
    // a manager using it must not outlive the fixture.
    return [this, answers](StreamGroupSourceIdentifier source, ZqTimeInterval interval) -> Options {
      std::lock_guard<std::mutex> lock(mMutex);
      // std::to_string writes six decimals, so an interval of 900 s is noted as "a 900.000000".
      mAsked.push_back(source + " " + std::to_string(interval.GetSeconds()));
      // The call has just been noted, so size() - 1 is its own index. With four answers the fifth
      // call gets min(4, 3) = 3, the last answer again. `answers` needs at least one entry.
      const size_t index = std::min(mAsked.size() - 1, answers.size() - 1);
      return answers[index];
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while callbacks go on adding.
  std::vector<std::string> Asked() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mAsked;
  }

  ZqScopedXdgFolders mFolders;
  // Guards mTimers and mAsked, which the timer factory and the callback change, possibly on
  // another thread than the one that reads them.
  std::mutex mMutex;
  std::vector<std::shared_ptr<schedtest::TimerLog>> mTimers;
  std::vector<std::string> mAsked;
  // The log is kept before the timer is handed over, so Timer(n) is available as soon as the
  // manager has its timer.
  RecordingSlicingManager::ScopedTimerFactoryOverride mOverride{[this] {
    auto log = std::make_shared<schedtest::TimerLog>();
    std::lock_guard<std::mutex> lock(mMutex);
    mTimers.push_back(log);
    return std::make_unique<schedtest::ManualTimer>(log);
  }};
};

TEST_F(RecordingSlicingManagerTest, EachTimerWaitsForTheTimeTheCallbackReturnsOrTheWholeInterval) {
  // Nothing records: the whole interval; then 300 s left of a file; then a cut.
  RecordingSlicingManager slicing(nullptr, Answering({std::nullopt, std::nullopt, Seconds(300), std::nullopt}));
  slicing.SetSlicingOptionsForSource("a", Seconds(900));
  ASSERT_EQ(TimerCount(), 1u);
  // Setting the options already asks the callback once. Its first answer is empty, so the first
  // wait is the whole interval.
  EXPECT_EQ(Timer(0)->WaitSeconds(), std::vector<double>{900.0});
  EXPECT_TRUE(slicing.HasTimer("a"));
  EXPECT_EQ(slicing.GetSlicingOptionsForSource("a"), Seconds(900));
  Timer(0)->Fire();
  EXPECT_EQ(Timer(0)->WaitSeconds().back(), 900.0);
  Timer(0)->Fire();
  // The third answer is 300 s, which replaces the interval for this one wait. The next empty
  // answer brings back 900 s.
  EXPECT_EQ(Timer(0)->WaitSeconds().back(), 300.0);
  Timer(0)->Fire();
  EXPECT_EQ(Timer(0)->WaitSeconds().back(), 900.0);
  // Four calls: one from the set and one from each of the three fires. Each is given the
  // configured 900 s, also after the wait of 300 s.
  EXPECT_EQ(Asked(), std::vector<std::string>(4, "a 900.000000"));
  // The same interval again: cancelled and armed anew, no second timer.
  slicing.SetSlicingOptionsForSource("a", Seconds(900));
  EXPECT_EQ(TimerCount(), 1u);
  // Four waits so far and one from the repeated set. Setting an equal interval is not skipped.
  EXPECT_EQ(Timer(0)->WaitSeconds().size(), 5u);
  // Cleared: no entry and no timer.
  slicing.SetSlicingOptionsForSource("a", std::nullopt);
  EXPECT_FALSE(slicing.HasTimer("a"));
  EXPECT_FALSE(slicing.GetSlicingOptionsForSource("a"));
  EXPECT_FALSE(Timer(0)->Pending());
  // Clearing removes the entry of the source but leaves the document with an empty list.
  EXPECT_EQ(ZqValue(ZqKeyValueAtomicStore().Load(kSlicingKey)).ToJson(false), "{\"configs\":[]}");
}

TEST_F(RecordingSlicingManagerTest, TheOptionsAreStoredPerSourceAndReadAsWholeSeconds) {
  ZQ_REQUIRE_TOOL("jq");
  RecordingSlicingManager slicing(nullptr, Answering({std::nullopt}));
  // "b" is stored before "a" so that the output shows the entries in the order of storing and not
  // sorted by identifier.
  slicing.SetSlicingOptionsForSource("b", Seconds(1800));
  slicing.SetSlicingOptionsForSource("a", Seconds(900));
  const std::string file = ZqKeyValueAtomicStore().GetFolder() + kSlicingKey;
  const auto shape = zqtest::Run(
      "jq -e -c '[.configs[] | [(keys_unsorted | join(\",\")), .sourceIdentifier, "
      ".intervalInSeconds]]' " +
      zqtest::Quoted(file));
  EXPECT_EQ(
      shape.output,
      "[[\"sourceIdentifier,intervalInSeconds\",\"b\",1800],[\"sourceIdentifier,intervalInSeconds\",\"a\",900]]\n");
  // Two entries for one source: the first is read; the next store drops both and appends one.
  ZqKeyValueAtomicStore().Store(
      kSlicingKey,
      ZqKeyValueList{
          {"configs", ZqValueList{ZqValue(ZqKeyValueList{{"sourceIdentifier", "a"}, {"intervalInSeconds", 900.4}}),
                                  ZqValue(ZqKeyValueList{{"sourceIdentifier", "b"}, {"intervalInSeconds", 60.0}}),
                                  ZqValue(ZqKeyValueList{{"sourceIdentifier", "a"}, {"intervalInSeconds", 3600.0}})}}});
  // 900.4 from the first entry is rounded to 900. The 3600 of the second entry plays no part.
  EXPECT_EQ(slicing.GetSlicingOptionsForSource("a"), Seconds(900));
  // Goes to the store directly, past the manager. The manager sees the change on its next read, so
  // it does not answer from a copy taken earlier.
  RecordingSlicing::Storing::StoreSlicingOptionsForSource("c", Seconds(900.5), kSlicingKey);
  // Half a second rounds up: 900.5 is read as 901.
  EXPECT_EQ(slicing.GetSlicingOptionsForSource("c"), Seconds(901));
  slicing.SetSlicingOptionsForSource("a", Seconds(3600));
  const auto order = zqtest::Run("jq -e -c '[.configs[].sourceIdentifier]' " + zqtest::Quoted(file));
  // The list was a, b, a, c. Setting "a" takes out both of its entries and appends the new one,
  // which leaves b, c, a.
  EXPECT_EQ(order.output, "[\"b\",\"c\",\"a\"]\n");
  // A restart reads them back.
  RecordingSlicingManager again(nullptr, Answering({std::nullopt}));
  // Nothing was set through this second manager, so the value can only come from the store.
  EXPECT_EQ(again.GetSlicingOptionsForSource("a"), Seconds(3600));
  EXPECT_FALSE(again.GetSlicingOptionsForSource("nobody"));
}

// A stored interval below 1 s would make a timer expire back to back: it counts as none.
TEST_F(RecordingSlicingManagerTest, AStoredIntervalBelowASecondIsNotSliced) {
  // Written straight to the store, as a document that already holds such an interval when the
  // manager starts.
  ZqKeyValueAtomicStore().Store(
      kSlicingKey,
      ZqKeyValueList{
          {"configs", ZqValueList{ZqValue(ZqKeyValueList{{"sourceIdentifier", "a"}, {"intervalInSeconds", 0.0}})}}});
  auto live = std::make_shared<schedtest::LiveSources>(
      std::vector<std::shared_ptr<StreamGroupSource>>{std::make_shared<schedtest::NetworkSource>("a")});
  RecordingSlicingManager slicing(live, Answering({std::nullopt}));
  ZqLogCapture log;
  EXPECT_FALSE(slicing.GetSlicingOptionsForSource("a"));
  // Sets the same list again, since it is the update that makes the manager look at the options of
  // its live sources.
  live->Set(live->GetStreamGroupSources());
  EXPECT_FALSE(slicing.HasTimer("a"));
  // The getter and the update both meet the short interval, yet there is one log line between
  // them.
  EXPECT_EQ(log.Count("is below 1 s: the source is not sliced"), 1u) << "logged once";
  slicing.SetSlicingOptionsForSource("a", Seconds(0.5));
  EXPECT_FALSE(slicing.HasTimer("a"));
  // A short interval set through the manager is refused a timer as well. The factory was not
  // called at all, so no timer was made and then dropped.
  EXPECT_EQ(TimerCount(), 0u);
}

TEST_F(RecordingSlicingManagerTest, SubscribersHearEverySetWithTheStoredOptions) {
  RecordingSlicingManager slicing(nullptr, Answering({std::nullopt}));
  // Set before anyone subscribes, so that an initial call, if there were one, would have a value
  // to deliver.
  slicing.SetSlicingOptionsForSource("a", Seconds(900));
  std::vector<Options> heard;
  // The subscription lasts as long as this object. It is declared after `heard`, so it ends before
  // the vector the handler writes to is destroyed.
  const ZqScopedConnection connection =
      slicing.ConnectToSlicingOptionsForSourceChanged("a", [&](Options options) { heard.push_back(options); });
  EXPECT_TRUE(heard.empty()) << "no initial call";
  slicing.SetSlicingOptionsForSource("a", Seconds(900));
  slicing.SetSlicingOptionsForSource("b", Seconds(900));
  slicing.SetSlicingOptionsForSource("a", std::nullopt);
  // Three sets but two calls: the unchanged 900 s is signalled again, the set for "b" is not heard
  // here, and clearing arrives as an empty optional.
  EXPECT_EQ(heard, (std::vector<Options>{Seconds(900), std::nullopt}));
}

TEST_F(RecordingSlicingManagerTest, LiveSourcesGetTheTimersOfTheirStoredOptionsAtEachUpdate) {
  RecordingSlicing::Storing::StoreSlicingOptionsForSource("a", Seconds(900), kSlicingKey);
  const auto a = std::make_shared<schedtest::NetworkSource>("a");
  const auto b = std::make_shared<schedtest::NetworkSource>("b");
  const auto fake = std::make_shared<FakeStreamGroupSource>("fake-with-options");
  RecordingSlicing::Storing::StoreSlicingOptionsForSource("fake-with-options", Seconds(900), kSlicingKey);
  auto live = std::make_shared<schedtest::LiveSources>(std::vector<std::shared_ptr<StreamGroupSource>>{a, b, fake});
  RecordingSlicingManager slicing(live, Answering({std::nullopt}));
  // The sources and the options were there when the manager was made. Timers come from the update
  // signal, not from the construction.
  EXPECT_FALSE(slicing.HasTimer("a")) << "nothing before the first update";
  live->Set({a, b, fake});
  EXPECT_TRUE(slicing.HasTimer("a"));
  EXPECT_FALSE(slicing.HasTimer("b"));
  // This source has stored options like "a", so the missing timer is due to the kind of the source
  // and not to a lack of options.
  EXPECT_FALSE(slicing.HasTimer("fake-with-options")) << "not a live source";
  // Leaving keeps the timer; coming back re-evaluates it.
  live->Set({b});
  EXPECT_TRUE(slicing.HasTimer("a"));
  live->Set({a, b});
  EXPECT_EQ(TimerCount(), 1u);
  // One wait from the first update and one from the return of "a". The update without "a" in
  // between armed nothing and removed nothing.
  EXPECT_EQ(Timer(0)->WaitSeconds().size(), 2u);
  // A live source whose options were cleared loses its timer at the next update.
  RecordingSlicing::Storing::StoreSlicingOptionsForSource("a", std::nullopt, kSlicingKey);
  // The direct store above does not touch the timer. It goes when the manager next evaluates the
  // source, which this call does for "a" alone.
  slicing.UpdateTimers({"a"});
  EXPECT_FALSE(slicing.HasTimer("a"));
}

TEST(RecordingSlicingTasksTest, ATimerIsMadeOnceAndUpdatedOnlyWhenItExists) {
  const ZqScopedXdgFolders folders;
  const auto log = std::make_shared<schedtest::TimerLog>();
  auto tasks = std::make_shared<RecordingSlicingTasks>(
      [](StreamGroupSourceIdentifier, ZqTimeInterval) -> Options { return std::nullopt; });
  // Can only be set from outside, once the shared pointer exists. It is done before any timer is
  // made.
  tasks->self = tasks;
  EXPECT_EQ(ZqThrownText([&] { tasks->UpdateTimer("a", ZqTimeInterval::Seconds(5.0)); }),
            "runtime_error: RecordingSlicingTasks::UpdateTimer - Timer does not exist for source");
  tasks->CreateTimer("a", {ZqTimeInterval::Seconds(5.0), std::make_shared<schedtest::ManualTimer>(log)});
  // A second create for the same source throws instead of replacing the timer; changing one is the
  // task of UpdateTimer.
  EXPECT_EQ(ZqThrownText([&] {
              tasks->CreateTimer("a", {ZqTimeInterval::Seconds(5.0), std::make_shared<schedtest::ManualTimer>(log)});
            }),
            "runtime_error: RecordingSlicingTasks::CreateTimer - Timer already exists for source");
  tasks->RemoveTimer("a");
  // Removing a timer that is already gone is no error, so callers need not ask HasTimer first.
  tasks->RemoveTimer("a");
  EXPECT_FALSE(tasks->HasTimer("a"));
}

// Three threads take part: one sits inside the callback, one calls Stop, and the test thread lets
// the callback go. The promises fix the order of these steps, so just the check that Stop is still
// waiting depends on time.
TEST_F(RecordingSlicingManagerTest, StopWaitsForARunningCallbackAndNoneBeginsAfterIt) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  auto slicing =
      std::make_shared<RecordingSlicingManager>(nullptr, [&](StreamGroupSourceIdentifier, ZqTimeInterval) -> Options {
        // True for the second call alone. The first is made by the set below on the test thread
        // and would block it for good; a third would set the promise twice, which throws.
        if (calls++ == 1) {
          entered.set_value();
          released.wait();
        }
        return std::nullopt;
      });
  slicing->SetSlicingOptionsForSource("a", Seconds(5));
  std::thread timerThread([&] { Timer(0)->Fire(); });
  // Without this wait Stop could come before the callback has begun, and there would be nothing
  // for it to wait for.
  entered.get_future().wait();
  std::promise<void> stoppedPromise;
  std::future<void> stopped = stoppedPromise.get_future();
  std::thread stopper([&] {
    slicing->Stop();
    stoppedPromise.set_value();
  });
  // Stop is still waiting for the callback.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Must come before the joins: the callback waits for it, and Stop waits for the callback.
  release.set_value();
  stopper.join();
  timerThread.join();
  // A wait of zero just reads the state. The stopper thread is joined, so the promise has been
  // set.
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  // The callback that ran re-armed nothing, and later sets make no timers.
  slicing->SetSlicingOptionsForSource("a", Seconds(5));
  Timer(0)->Fire();
  // One call from the first set and one from the fire on the thread. Neither the set nor the fire
  // after Stop asked the callback.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_FALSE(slicing->HasTimer("a"));
}

TEST(RecordingSlicingManagerPoolTest, WithoutAnOverrideTheTimersRunOnThePool) {
  const ZqScopedXdgFolders folders;
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  const std::thread::id self = std::this_thread::get_id();
  RecordingSlicingManager slicing(nullptr, [&](StreamGroupSourceIdentifier, ZqTimeInterval) -> Options {
    std::lock_guard<std::mutex> lock(mutex);
    // The set asks the callback on the calling thread. That call is left out, so the vector holds
    // just the calls made by the timers.
    if (std::this_thread::get_id() != self) threads.push_back(std::this_thread::get_id());
    // The lower limit of 1 s is for the configured interval. A shorter time returned by the
    // callback is waited as it is, which keeps the test quick.
    return ZqTimeInterval::Seconds(0.01);
  });
  slicing.SetSlicingOptionsForSource("a", Seconds(1));
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    // Three calls from other threads show that the timer is armed again after each expiry, not
    // just once.
    return threads.size() >= 3;
  }));
  // The callback uses the mutex and the vector by reference, so it has to be at rest before they
  // go.
  slicing.Stop();
}

}  // namespace

}  // namespace recording_slicing_manager_test
