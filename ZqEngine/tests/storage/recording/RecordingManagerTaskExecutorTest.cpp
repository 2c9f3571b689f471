// The recording task executor: operations one at a time on "RecordingManagerTasks", nested calls
// at once, notifications in order on "RecordingManagerSignals", and a writer failure handled as
// the recording manager handles it.
#include <core/storage/recording/RecordingManagerTaskExecutor.h>
#include <core/storage/recording/RecordingPreBufferStore.h>
#include <zqf/thread/ZqThisThread.h>

#include <gtest/gtest.h>

#include "storage/recording/RecordingTasksTestSupport.h"
#include "storage/recording/RecordingTestSupport.h"
#include "support/ZqErrorText.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqSpiral64Resources.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqWaitUntil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace recording_manager_task_executor_test {

namespace {

using rectest::DemoSource;
using rectest::DemoSourceWithSmallPictures;
using rectest::ManagerSignals;
using rectest::ReadIdentifiers;

using Strings = std::vector<std::string>;
// Compared in full with the name of the running thread, so renaming a queue breaks these tests.
constexpr const char* kTaskThread = "CQ:RecordingManagerTasks (Processing)";
constexpr const char* kSignalThread = "CQ:RecordingManagerSignals (Processing)";

// Sets handlers that do nothing, so that a recording can raise these signals in tests that do not
// look at them. A test replaces just the one it needs.
RecordingSignalHandler QuietRecordings() {
  RecordingSignalHandler recordings;
  recordings.AddRecordingAttributesSignal = [](ZqKeyValueList&) {};
  recordings.MediaFileExceptionSignal = [](const std::exception&) {};
  recordings.WriteStatusChangedSignal = [](const StreamGroupSourceIdentifier&, WriteStatus) {};
  return recordings;
}

// Returns a pointer so that a test can keep the executor's address for use inside handlers and can
// destroy it at a moment of its choosing.
std::unique_ptr<RecordingManagerTaskExecutor> MakeExecutor(RecordingManagerSignalHandler handler,
                                                           RecordingSignalHandler recordings = QuietRecordings()) {
  return std::make_unique<RecordingManagerTaskExecutor>(std::move(handler), 1ULL << 30,
                                                        Recording::Options{false, false}, std::move(recordings));
}

// Notified sources with the thread each came on.
class Deliveries {
 public:
  // The handler captures this, so a Deliveries object has to be declared before the executor that
  // calls it. Source and thread name are added under one lock, which keeps equal indexes in the
  // two lists together.
  RecordingManagerSignalHandler Handler() {
    RecordingManagerSignalHandler handler;
    handler.SourceStateChangedSignal = [this](const RecordingSourceState& state, std::vector<RecordingSourceState>) {
      std::lock_guard<std::mutex> lock(mMutex);
      mSources.push_back(state.sourceIdentifier);
      mThreads.push_back(ZqThisThread::GetName());
    };
    return handler;
  }
  // Returns a copy made under the lock, since the signal thread may still be adding.
  Strings Sources() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mSources;
  }
  Strings Threads() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mThreads;
  }

 private:
  mutable std::mutex mMutex;
  Strings mSources;
  Strings mThreads;
};

class RecordingManagerTaskExecutorTest : public ::testing::Test {
 protected:
  writertest::EngineWithEvents mEngine;
  ZqTestTempFolder mFolder;
};

// Only the order within one dispatching thread is fixed; how "a" and "b" operations interleave
// depends on timing. The test therefore checks each prefix by itself.
TEST_F(RecordingManagerTaskExecutorTest, OperationsFromTwoThreadsRunInTheOrderQueuedAndNotifyOnTheSignalQueue) {
  Deliveries deliveries;
  auto executor = MakeExecutor(deliveries.Handler());
  constexpr int kEach = 50;
  auto dispatch = [&executor](const std::string& prefix) {
    std::vector<std::future<void>> done;
    for (int index = 0; index < kEach; ++index) {
      done.push_back(
          executor->Execute(&RecordingManagerTasks::FireRecordingChangedEvent, prefix + std::to_string(index)));
    }
    // Waits for every operation and rethrows an error if one failed. All 50 are queued before the
    // first wait.
    for (auto& future : done) future.get();
  };
  std::thread other(dispatch, "b");
  dispatch("a");
  other.join();
  // A finished future means that the operation ran, not that its notification has arrived: that
  // one still has to pass through the signal queue.
  ASSERT_TRUE(ZqWaitUntil([&] { return deliveries.Sources().size() == 2 * kEach; }));
  for (const std::string prefix : {"a", "b"}) {
    Strings seen;
    for (const std::string& source : deliveries.Sources()) {
      // rfind with position 0 matches only at the start, so this is a test for the prefix.
      if (source.rfind(prefix, 0) == 0) seen.push_back(source);
    }
    Strings expected;
    for (int index = 0; index < kEach; ++index) expected.push_back(prefix + std::to_string(index));
    EXPECT_EQ(seen, expected);
  }
  const Strings threads = deliveries.Threads();
  EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [](const std::string& name) {
    return name == kSignalThread;
  })) << threads.front();
}

TEST_F(RecordingManagerTaskExecutorTest, AnOperationCalledFromInsideAnOperationRunsAtOnceAheadOfTheQueue) {
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  const std::filesystem::path partition = mFolder / "internal";
  std::filesystem::create_directories(partition);
  // The queue is what counts here, not the pictures: small ones.
  DemoSourceWithSmallPictures demo(mFolder.Path());
  Deliveries deliveries;
  // The handler needs the executor before it exists. The pointer is filled in after construction
  // and before the first operation is queued, which is early enough because the handler runs only
  // within an operation.
  RecordingManagerTaskExecutor* self = nullptr;
  std::string thread;
  bool readyAtOnce = false;
  std::vector<RecordingInfo> seenInside;
  RecordingSignalHandler recordings = QuietRecordings();
  // Raised on the task queue while the recording opens.
  recordings.AddRecordingAttributesSignal = [&](ZqKeyValueList&) {
    thread = ZqThisThread::GetName();
    // This already runs on the task thread. If the nested call were queued, the get() below would
    // wait for a thread that is itself waiting.
    auto nested = self->Execute(&RecordingManagerTasks::GetActiveRecordings);
    // A wait of zero seconds reports ready only if the operation had finished by the time
    // Execute() returned.
    readyAtOnce = nested.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    seenInside = nested.get();
    // Fired from inside the first operation, while "later" is queued behind that operation. Its
    // notification must therefore come first.
    self->Execute(&RecordingManagerTasks::FireRecordingChangedEvent, std::string("nested"));
  };
  auto executor = MakeExecutor(deliveries.Handler(), std::move(recordings));
  self = executor.get();
  auto started = executor->Execute(&RecordingManagerTasks::StartRecording, RecordingSources{demo.source},
                                   StoragePartition{partition.string()}, Recording::IncludePreBuffer::Yes);
  auto later = executor->Execute(&RecordingManagerTasks::FireRecordingChangedEvent, std::string("later"));
  started.get();
  later.get();
  EXPECT_EQ(thread, kTaskThread);
  EXPECT_TRUE(readyAtOnce);
  ASSERT_EQ(seenInside.size(), 1u);  // entered before it opens
  EXPECT_EQ(seenInside[0].sourceIdentifier, "demo-array");
  demo.PublishUntil(2.0);
  EXPECT_EQ(executor->Execute(&RecordingManagerTasks::StopRecordingAllSources, Recording::DiscardFifo::No).get().size(),
            1u);
  // Six deliveries: the four states of the demo source from starting to not recording, plus
  // "nested" and "later".
  ASSERT_TRUE(ZqWaitUntil([&] { return deliveries.Sources().size() >= 6; }));
  const Strings sources = deliveries.Sources();
  const auto nested = std::find(sources.begin(), sources.end(), "nested");
  const auto queued = std::find(sources.begin(), sources.end(), "later");
  ASSERT_NE(nested, sources.end());
  ASSERT_NE(queued, sources.end());
  EXPECT_LT(nested, queued);
}

// The source has no stream groups, so arming it fails each time. The three calls differ only in
// what the caller does with the future.
TEST_F(RecordingManagerTaskExecutorTest, AnOperationsErrorReachesOnlyACallerThatTakesTheResult) {
  Deliveries deliveries;
  auto executor = MakeExecutor(deliveries.Handler());
  const auto empty = std::make_shared<FakeStreamGroupSource>("empty");
  const std::optional<StoragePartition> partition = StoragePartition{(mFolder / "p").string()};
  auto arm = [&] {
    return executor->Execute(&RecordingManagerTasks::StopRecordingAndRearm, std::string("empty"),
                             Recording::DiscardFifo::No, RecordingSources{empty}, partition);
  };
  // This future is never asked for its result, so the error stays in it unseen.
  auto discarded = arm();
  auto waited = arm();
  // wait() returns once the operation has ended and does not rethrow; only get() does.
  waited.wait();
  EXPECT_EQ(ZqErrorText([&] { arm().get(); }),
            "RecordingManager::StartRecording cannot record from zero inputstreamgroups");
  // The queue goes on.
  EXPECT_EQ(executor->Execute(&RecordingManagerTasks::GetRecordingState, std::string("empty")).get(),
            StorageRecordingStatus::NotRecording());
  // True because no recording is open; with one open the same operation gives false, as the
  // destruction test shows.
  EXPECT_TRUE(executor->Execute(&RecordingManagerTasks::TemporarilyDisableRecording).get());
}

TEST_F(RecordingManagerTaskExecutorTest, ANotificationHandlerMayWaitForAnOperation) {
  // Atomic because the test thread writes it and the signal thread reads it. It is set before the
  // first notification can be fired.
  std::atomic<RecordingManagerTaskExecutor*> self{nullptr};
  std::mutex mutex;
  Strings answers;
  RecordingManagerSignalHandler handler;
  handler.SourceStateChangedSignal = [&](const RecordingSourceState& state, std::vector<RecordingSourceState>) {
    // Blocks the signal thread until the task thread has answered. That works only because the two
    // queues run on different threads; on a shared one the wait would never end.
    const StorageRecordingStatus answer =
        self.load()->Execute(&RecordingManagerTasks::GetRecordingState, state.sourceIdentifier).get();
    std::lock_guard<std::mutex> lock(mutex);
    answers.push_back(state.sourceIdentifier + ": " + answer.GetRecordingStatus());
  };
  auto executor = MakeExecutor(std::move(handler));
  self = executor.get();
  executor->Execute(&RecordingManagerTasks::FireRecordingChangedEvent, std::string("one"));
  executor->Execute(&RecordingManagerTasks::FireRecordingChangedEvent, std::string("two"));
  ASSERT_TRUE(ZqWaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return answers.size() == 2;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(answers, (Strings{"one: Not recording", "two: Not recording"}));
}

TEST_F(RecordingManagerTaskExecutorTest, AnEmptyOrFailingHandlerLosesOnlyItsOwnDelivery) {
  std::atomic<int> calls{0};
  RecordingManagerSignalHandler handler;  // closed and drive handlers left empty
  handler.SourceStateChangedSignal = [&calls](const RecordingSourceState&, std::vector<RecordingSourceState>) {
    // Counts before it throws, so the failed delivery is included in the total of 3.
    if (++calls == 1) throw std::runtime_error("handler failed");
  };
  auto executor = MakeExecutor(std::move(handler));
  for (const char* source : {"a", "b", "c"}) {
    // get() would rethrow an error of the operation. It returns normally for "a" too, so the
    // handler's failure does not travel back to the caller.
    executor->Execute(&RecordingManagerTasks::FireRecordingChangedEvent, std::string(source)).get();
  }
  EXPECT_TRUE(ZqWaitUntil([&] { return calls.load() == 3; }));
}

// The first operation is held inside its handler while six more are queued behind it. The executor
// is then destroyed, and each future must still deliver a result.
TEST_F(RecordingManagerTaskExecutorTest, DestroyingTheExecutorRunsEveryQueuedOperation) {
  ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
  const std::filesystem::path partition = mFolder / "internal";
  std::filesystem::create_directories(partition);
  // The queue is what counts here, not the pictures: small ones.
  DemoSourceWithSmallPictures demo(mFolder.Path());
  std::promise<void> gate;
  // Lets the handler wait on a copyable future, while the promise stays with the test.
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<void> inside;
  RecordingSignalHandler recordings = QuietRecordings();
  // Holds the task queue until the executor is being destroyed.
  recordings.AddRecordingAttributesSignal = [&](ZqKeyValueList&) {
    // A promise can be set only once, so this relies on the test opening a single recording.
    inside.set_value();
    opened.wait();
  };
  Deliveries deliveries;
  auto executor = MakeExecutor(deliveries.Handler(), std::move(recordings));
  auto started = executor->Execute(&RecordingManagerTasks::StartRecording, RecordingSources{demo.source},
                                   StoragePartition{partition.string()}, Recording::IncludePreBuffer::Yes);
  std::vector<std::future<bool>> disables;
  for (int index = 0; index < 5; ++index) {
    disables.push_back(executor->Execute(&RecordingManagerTasks::TemporarilyDisableRecording));
  }
  auto stopped = executor->Execute(&RecordingManagerTasks::StopRecordingAllSources, Recording::DiscardFifo::No);
  // Makes sure that the first operation is being held before the destruction starts; otherwise the
  // queue might not have been blocked at all.
  inside.get_future().wait();
  std::thread destroyer([&] {
    // Opened just before the reset and on the same thread, so the queued operations are still
    // outstanding as the destruction begins.
    gate.set_value();
    executor.reset();
  });
  destroyer.join();
  // The futures outlive the executor. If an operation had been dropped without running, get()
  // would throw instead of returning.
  started.get();
  for (auto& disable : disables) EXPECT_FALSE(disable.get());  // a recording was open
  EXPECT_EQ(stopped.get().size(), 1u);
  const size_t delivered = deliveries.Sources().size();
  EXPECT_GE(delivered, 1u);  // "StartingRecording" was queued before the destruction began
  // Four is the full series of states for one source. Fewer are accepted: operations are all run,
  // but notifications still queued at the destruction may be lost.
  EXPECT_LE(delivered, 4u);
}

// A writer that fails (the disk is full) is handled as the recording manager does: the recording
// is stopped without waiting; its file is closed and readable, and the source is armed again.
TEST(RecordingManagerTaskExecutorDiskTest, AWriterFailureEndsWithTheFileClosedAndTheSourceArmedAgain) {
  const auto skipped = ZqRunOnSmallDisk(16 * 1024 * 1024, [](const std::filesystem::path& disk) {
    writertest::EngineWithEvents engine;
    ZQ_REQUIRE_PROVIDED(ZqSpiral64Resources::WriteStore(false), ZqSpiral64Resources::kNotWritten);
    ZqTestTempFolder folder;
    const std::filesystem::path internal = folder / "internal";
    std::filesystem::create_directories(internal);
    DemoSource demo(folder.Path());
    const RecordingSources sources{demo.source};
    ManagerSignals signals;
    std::atomic<RecordingManagerTaskExecutor*> self{nullptr};
    std::atomic<int> failures{0};
    // Longer than what is published between the stop and the next start. If the loop below ends
    // after publishing up to 6 s, seconds is 7 and the next call publishes up to 10 s: four
    // seconds, which five can hold.
    StoreRecordingPreBufferForSource("demo-array", ZqTimeInterval::Seconds(5.0));
    RecordingSignalHandler recordings = QuietRecordings();
    recordings.MediaFileExceptionSignal = [&](const std::exception&) {
      // Only the first failure queues the stop; further reports are counted and otherwise ignored,
      // so the source is not stopped and armed a second time.
      if (++failures == 1) {
        (void)self.load()->Execute(&RecordingManagerTasks::StopRecordingAndRearm, std::string("demo-array"),
                                   Recording::DiscardFifo::No, sources,
                                   std::optional<StoragePartition>(StoragePartition{internal.string()}));
      }
    };
    auto executor = MakeExecutor(signals.Handler(), std::move(recordings));
    self = executor.get();
    executor
        ->Execute(&RecordingManagerTasks::StartRecording, sources, StoragePartition{disk.string()},
                  Recording::IncludePreBuffer::Yes)
        .get();
    const Strings stopped{"StartingRecording", "Recording", "StoppingRecording", "Not recording"};
    std::vector<BlockIdentifier> published;
    double seconds = 1.0;
    // Publishes second by second until the failure has been handled, and gives up after 20 s so
    // that a disk that never fills ends the test.
    for (; seconds <= 20.0 && signals.StatesOf("demo-array") != stopped; seconds += 1.0) {
      const auto more = demo.PublishUntil(seconds);
      published.insert(published.end(), more.begin(), more.end());
      // The result is not needed, as the loop condition checks again. Up to 5 s of pictures it
      // only looks; after that it gives the handling up to a second per step, which limits what is
      // published beyond the failure.
      ZqWaitUntil([&] { return signals.StatesOf("demo-array") == stopped; },
                  std::chrono::seconds(seconds > 5.0 ? 1 : 0));
    }
    ASSERT_EQ(signals.StatesOf("demo-array"), stopped) << "the disk never filled";
    // The closed file is announced by a signal of its own, so having seen the final state does not
    // mean that it has arrived.
    ASSERT_TRUE(ZqWaitUntil([&] { return signals.Closed().size() == 1; }));
    const std::filesystem::path closed = signals.Closed()[0].second.at(0);
    EXPECT_EQ(closed.parent_path(), disk);
    EXPECT_EQ(closed.extension(), ".vel");
    // Brings the published blocks into the order in which the file is compared with them.
    std::sort(published.begin(), published.end(), BlockIdentifierOrder());
    const auto read = ReadIdentifiers(closed.string());
    // The last block of this file is used further down, which needs at least one.
    ASSERT_FALSE(read.empty());
    // The file has to match the start of what was published, without a gap. Its end is open,
    // because blocks that came after the disk was full are not in it.
    EXPECT_TRUE(std::equal(read.begin(), read.end(), published.begin()));

    // Armed again on the other partition: the next recording begins with what came since the stop.
    const auto since = demo.PublishUntil(seconds + 3.0);
    // min_element below is dereferenced, so the list must not be empty.
    ASSERT_FALSE(since.empty());
    executor
        ->Execute(&RecordingManagerTasks::StartRecording, sources, StoragePartition{internal.string()},
                  Recording::IncludePreBuffer::Yes)
        .get();
    // Goes on publishing after the start, so the second recording gets blocks that arrive live as
    // well as those from the pre-buffer.
    demo.PublishUntil(seconds + 5.0);
    const auto paths =
        executor->Execute(&RecordingManagerTasks::StopRecordingAllSources, Recording::DiscardFifo::No).get();
    ASSERT_EQ(paths.size(), 1u);
    const auto again = ReadIdentifiers(paths[0]);
    ASSERT_FALSE(again.empty());
    // Its pre-buffer reaches back to the stop (blocks published while the failure was handled
    // may come first), never into what the failed file holds.
    const BlockIdentifierOrder before{};
    // The new recording must not begin later than the earliest block published since the stop.
    EXPECT_FALSE(before(*std::min_element(since.begin(), since.end(), before), again.front()));
    // Strictly after the last block of the failed file, so the two recordings share none.
    EXPECT_TRUE(before(read.back(), again.front()));
    for (const BlockIdentifier& block : since) {
      // binary_search needs the blocks read back to be sorted by this same order.
      EXPECT_TRUE(std::binary_search(again.begin(), again.end(), block, before));
    }
  });
  // Stands outside the lambda because GTEST_SKIP returns from the function it is in, which has to
  // be the test itself.
  if (skipped) GTEST_SKIP() << *skipped;
}

}  // namespace

}  // namespace recording_manager_task_executor_test
