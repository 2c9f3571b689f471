#include <gtest/gtest.h>
#include <modules/node/WduState.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A dispatcher that queues what it is handed; the test runs the queue.
struct QueuedDispatcher {
  std::mutex mutex;
  std::deque<std::function<void()>> queue;

  WduState::Dispatcher Function() {
    return [this](std::function<void()> function) {
      std::lock_guard<std::mutex> lock(mutex);
      queue.push_back(std::move(function));
    };
  }
  size_t RunAll() {
    size_t ran = 0;
    while (true) {
      std::function<void()> next;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty()) return ran;
        next = std::move(queue.front());
        queue.pop_front();
      }
      next();
      ++ran;
    }
  }
};

struct WduStateTest : ::testing::Test {
  QueuedDispatcher dispatcher;
  WduState state{dispatcher.Function(), {"unit-7", ZqVersion()}, 1000};
  int updates = 0;
  ZqScopedConnection connection{state.ConnectToStateUpdated([this] { ++updates; })};
};

TEST_F(WduStateTest, StartsWithTheInitialValues) {
  EXPECT_EQ(state.GetSystemStatus().severity, 0);
  EXPECT_EQ(state.GetSystemStatus().title, "Status ok");
  EXPECT_EQ(state.GetSystemStatus().message, "The system is working normally");
  EXPECT_EQ(state.GetFormatStatus().progress, -1.0);
  EXPECT_FALSE(state.GetFormatStatus().inProgress);
  EXPECT_EQ(state.GetRecordOnBootState(), WduState::RecordOnBoot::Disabled);
  EXPECT_EQ(state.GetRestrictedUserInterfaceState(), WduState::RestrictedUserInterface::Disabled);
  EXPECT_EQ(state.GetHapticFeedbackStatus(), WduState::HapticFeedbackStatus::NotSupported);
  EXPECT_EQ(state.GetTimezone(), 0);
  EXPECT_TRUE(state.GetConnectedSources().empty());
  EXPECT_FALSE(state.GetBatteryStatus());
  EXPECT_TRUE(WduRecordingState::IsNotRecording(state.GetRecordingState()));
  EXPECT_EQ(state.GetServerInformation().hostName, "unit-7");
}

// Every setter fires once through the dispatcher, also with the value already stored; nothing
// is emitted before the dispatcher runs it.
TEST_F(WduStateTest, EverySetterFiresStateUpdatedThroughTheDispatcherOnly) {
  const std::vector<std::function<void()>> setters = {
      [&] { state.SetConnectedSources({}); },
      [&] { state.SetStorageStatus({}); },
      [&] { state.SetRecordingState(WduRecordingState::NotRecording{}); },
      [&] { state.SetSystemStatus({}); },
      [&] { state.SetRecordOnBootState(WduState::RecordOnBoot::Disabled); },
      [&] { state.SetRestrictedUserInterfaceState(WduState::RestrictedUserInterface::Disabled); },
      [&] { state.SetFormatStatus({}); },
      [&] { state.SetBatteryStatus({}); },
      [&] { state.SetTimezone(0); },
      [&] { state.SetWifiStatus(WduState::WifiStatus::NotSupported); },
      [&] { state.SetHapticFeedbackStatus(WduState::HapticFeedbackStatus::NotSupported); },
  };
  for (size_t i = 0; i < setters.size(); ++i) {
    setters[i]();
    EXPECT_EQ(updates, int(i)) << "not before the dispatcher runs it";
    EXPECT_EQ(dispatcher.RunAll(), 1u);
    EXPECT_EQ(updates, int(i) + 1);
  }
  EXPECT_TRUE(state.GetBatteryStatus()) << "engaged from the first report on";
}

TEST_F(WduStateTest, EnoughSpaceNeedsAReportOfAtLeastTheMinimum) {
  EXPECT_FALSE(state.IsEnoughSpaceToStartRecording()) << "no report yet";
  struct Case {
    int64_t available;
    bool enough;
  };
  for (const Case c : {Case{1000, true}, Case{999, false}, Case{5000, true}, Case{-1, false}}) {
    StorageStatus status;
    status.bytesFree = c.available;
    state.SetStorageStatus(status);
    EXPECT_EQ(state.IsEnoughSpaceToStartRecording(), c.enough) << c.available;
  }
}

TEST_F(WduStateTest, RecordingPredicatesAndActions) {
  state.SetRecordingState(WduRecordingState::Recording{std::chrono::nanoseconds(1234567)});
  const auto recording = WduRecordingState::IsRecording(state.GetRecordingState());
  ASSERT_TRUE(recording);
  EXPECT_EQ(recording->elapsed.count(), 1234567);
  EXPECT_FALSE(WduRecordingState::IsRecording(WduRecordingState::StoppingRecording{}));
  EXPECT_TRUE(WduRecordingState::IsStoppingRecording(WduRecordingState::StoppingRecording{}));

  std::vector<std::pair<int, WduState::Action>> seen;
  ZqScopedConnection first = state.ConnectToActionTriggered([&](WduState::Action a) { seen.emplace_back(1, a); });
  ZqScopedConnection second = state.ConnectToActionTriggered([&](WduState::Action a) { seen.emplace_back(2, a); });
  dispatcher.RunAll();
  const int before = updates;
  state.RunAction(WduState::Action::StartRecording);
  EXPECT_EQ(seen.size(), 2u) << "both slots ran before RunAction returned";
  EXPECT_EQ(seen[0].second, WduState::Action::StartRecording);
  EXPECT_EQ(dispatcher.RunAll(), 0u) << "an action changes nothing";
  EXPECT_EQ(updates, before);
}

TEST(WduState, AnEmptyDispatcherStoresTheValueAndThrows) {
  WduState state({}, {}, 0);
  EXPECT_THROW(state.SetTimezone(-60), std::bad_function_call);
  EXPECT_EQ(state.GetTimezone(), -60);
}

// Setters on several threads at once; the emissions reach the listener only where the
// dispatcher runs them (here on the test's thread).
TEST(WduState, SettersFromSeveralThreadsEmitThroughTheDispatcherOnly) {
  QueuedDispatcher dispatcher;
  WduState state(dispatcher.Function(), {}, 0);
  const std::thread::id main = std::this_thread::get_id();
  std::atomic<int> updates{0};
  std::atomic<bool> elsewhere{false};
  ZqScopedConnection connection = state.ConnectToStateUpdated([&] {
    ++updates;
    if (std::this_thread::get_id() != main) elsewhere = true;
  });
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&state, t] {
      for (int i = 0; i < kPerThread; ++i) {
        if (t == 0) state.SetTimezone(i);
        if (t == 1) state.SetSystemStatus({i, "Warning", "Something"});
        if (t == 2) state.SetStorageStatus({});
        if (t == 3) {
          state.SetWifiStatus(WduState::WifiStatus::Enabled);
          (void)state.GetSystemStatus();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(updates.load(), 0);
  EXPECT_EQ(dispatcher.RunAll(), size_t(4 * kPerThread));
  EXPECT_EQ(updates.load(), 4 * kPerThread);
  EXPECT_FALSE(elsewhere.load());
  EXPECT_EQ(state.GetTimezone(), kPerThread - 1);
}

}  // namespace
