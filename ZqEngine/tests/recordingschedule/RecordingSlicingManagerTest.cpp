// The slicing manager's timers, driven by hand, and its stop while a callback runs.
#include <core/recordingschedule/RecordingSlicingManager.h>

#include <gtest/gtest.h>

#include "recordingschedule/ScheduleTestSupport.h"
#include "support/ZqWaitUntil.h"

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class RecordingSlicingManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<schedtest::TimerLog> Timer(size_t index) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mTimers.at(index);
  }

  std::mutex mMutex;
  std::vector<std::shared_ptr<schedtest::TimerLog>> mTimers;
  RecordingSlicingManager::ScopedTimerFactoryOverride mOverride{[this] {
    auto log = std::make_shared<schedtest::TimerLog>();
    std::lock_guard<std::mutex> lock(mMutex);
    mTimers.push_back(log);
    return std::make_unique<schedtest::ManualTimer>(log);
  }};
};

TEST_F(RecordingSlicingManagerTest, EachSourceWaitsForTheTimeTheCallbackReturnsOrTheWholeInterval) {
  struct Answer {
    const char* what;
    std::optional<ZqTimeInterval> answer;
    bool throws;
    double nextWait;
  };
  const std::vector<Answer> answers = {
      {"time left", ZqTimeInterval::Seconds(12.0), false, 12.0},
      {"sliced", std::nullopt, false, 30.0},
      {"failed", std::nullopt, true, 30.0},
      {"time left again", ZqTimeInterval::Seconds(1.0), false, 1.0},
  };
  size_t next = 0;
  std::vector<std::string> asked;
  RecordingSlicingManager slicing(nullptr,
                                  [&](const StreamGroupSourceIdentifier& source, const ZqTimeInterval& interval) {
                                    asked.push_back(source + " " + std::to_string(interval.GetSeconds()));
                                    const Answer& answer = answers.at(next++);
                                    if (answer.throws) throw std::runtime_error("no recordings");
                                    return answer.answer;
                                  });
  slicing.SetSlicingInterval("a", ZqTimeInterval::Seconds(30.0));
  slicing.SetSlicingInterval("b", ZqTimeInterval::Seconds(10.0));
  EXPECT_EQ(slicing.GetSlicingInterval("a"), ZqTimeInterval::Seconds(30.0));
  EXPECT_EQ(Timer(0)->WaitSeconds(), std::vector<double>{30.0});
  EXPECT_EQ(Timer(1)->WaitSeconds(), std::vector<double>{10.0});
  for (const Answer& answer : answers) {
    Timer(0)->Fire();
    EXPECT_EQ(Timer(0)->WaitSeconds().back(), answer.nextWait) << answer.what;
  }
  EXPECT_EQ(asked, std::vector<std::string>(4, "a 30.000000"));
  // Ending a source's slicing leaves the others armed.
  slicing.SetSlicingInterval("b", std::nullopt);
  EXPECT_FALSE(slicing.GetSlicingInterval("b"));
  Timer(1)->Fire();
  EXPECT_EQ(asked.size(), 4u);
  EXPECT_TRUE(Timer(0)->Pending());
}

TEST_F(RecordingSlicingManagerTest, StopWaitsForARunningCallbackAndNoneBeginsAfterIt) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  auto slicing = std::make_shared<RecordingSlicingManager>(
      nullptr, [&](const StreamGroupSourceIdentifier&, const ZqTimeInterval&) -> std::optional<ZqTimeInterval> {
        if (calls++ == 0) {
          entered.set_value();
          released.wait();
        }
        return std::nullopt;
      });
  slicing->SetSlicingInterval("a", ZqTimeInterval::Seconds(5.0));
  std::thread timerThread([&] { Timer(0)->Fire(); });
  entered.get_future().wait();
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    slicing->Stop();
    stopped = true;
  });
  // Stop is still waiting for the callback.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped.load());
  release.set_value();
  stopper.join();
  timerThread.join();
  EXPECT_TRUE(stopped.load());
  // The callback that ran re-armed nothing, and later intervals are ignored.
  slicing->SetSlicingInterval("a", ZqTimeInterval::Seconds(5.0));
  Timer(0)->Fire();
  EXPECT_EQ(calls.load(), 1);
}

TEST(RecordingSlicingManagerPoolTest, WithoutAnOverrideTheTimersRunOnThePool) {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  RecordingSlicingManager slicing(
      nullptr, [&](const StreamGroupSourceIdentifier&, const ZqTimeInterval&) -> std::optional<ZqTimeInterval> {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        return ZqTimeInterval::Seconds(0.01);
      });
  slicing.SetSlicingInterval("a", ZqTimeInterval::Seconds(0.01));
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return threads.size() >= 3;
  }));
  slicing.Stop();
  std::lock_guard<std::mutex> lock(mutex);
  for (const std::thread::id thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

}  // namespace
