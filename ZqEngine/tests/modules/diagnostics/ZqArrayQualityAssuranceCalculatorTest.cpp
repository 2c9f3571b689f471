// The offline array quality calculator over recordings of the demo's simulated array: its results
// and list forms, a source analysed twice, and the bounded wait for a classification that never
// finishes.
#include <modules/diagnostics/ZqArrayQualityAssuranceCalculator.h>
#include <modules/diagnostics/ZqMicrophoneTest.h>

#include <core/quality/ArrayQualityAssuranceCalculator.h>
#include <core/recordingmanager/RecordingManager.h>
#include <core/storage/archive/RecordingArchive.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <modules/storage/StorageModule.h>

#include <zqf/time/ZqMonotonicClock.h>
#include <zqf/value/ZqValue.h>

#include "session/HeadlessDemoSession.h"
#include "support/ZqErrorText.h"
#include "support/ZqLogCapture.h"
#include "support/ZqSmallDisk.h"
#include "support/ZqTestTempFolder.h"
#include "support/ZqTestTools.h"
#include "support/ZqWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::shared_ptr<PlaybackStreamGroup> OpenRecording(const std::string& path) {
  return PlaybackStreamGroup::Open(path, MultiplexedInputStreams::PasswordOrDecryptionKey(), {}, {}, std::nullopt);
}

TEST(ZqArrayQualityAssuranceCalculatorTest, ClassifiesEveryMicrophoneOfARecordingOnce) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_TOOL("jq");
    session_test::HeadlessDemoSession demo;
    // The recording's audio is classified: the demo without its camera renders no video meanwhile.
    demo.demoConfig = session_test::HeadlessDemoSession::kDemoWithoutCamera;
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      return std::vector<std::string>{StorageModule::kModuleId};
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    auto* storage = FindModule<StorageModule>(*demo.engine);
    const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; }));
    demo.SelectArray();
    std::vector<std::string> recorded;
    const std::string recording = ZqMicrophoneTest::CaptureRecording(manager, storage->GetRecordingArchive(),
                                                                     manager->GetStreamGroupSources().at(0),
                                                                     ZqTimeInterval::Seconds(1.5), recorded);

    const std::shared_ptr<PlaybackStreamGroup> source = OpenRecording(recording);
    const ZqValueList lists =
        ZqArrayQualityAssuranceCalculator::CalculateArrayQuality(source, ZqTimeInterval::Seconds(0.5), ZqTimestamp());
    ASSERT_EQ(lists.Size(), 1u);
    const ZqKeyValueList result = lists[0].GetKeyValueList();
    EXPECT_EQ(result.Get("name").GetString(), source->GetSortedArrayInputStreamGroups().at(0)->GetShortName());
    EXPECT_EQ(result.Get("arrayQualityInfo").GetValueList().Size(), 64u);

    // The list form as JSON: eight keys per microphone, in order, checked by jq.
    ZqTestTempFolder folder;
    ZqTestTempFolder::WriteFile(folder / "quality.json", ZqValue(lists).ToJson(false));
    const std::string filter =
        "all(.[0].arrayQualityInfo[]; keys_unsorted == [\"finalClassification\", \"initialClassification\", "
        "\"variance\", \"varianceDeviation\", \"highFrequencyBandVariance\", \"highFrequencyBandVarianceDeviation\", "
        "\"kurtosisOfCorrelationValues\", \"hasNoisyHistory\"]) and (.[0] | keys_unsorted == [\"name\", "
        "\"timestamp\", \"arrayQualityInfo\"])";
    const zqtest::CommandResult jq = zqtest::Run("jq -e '" + filter + "' '" + (folder / "quality.json").string() + "'");
    EXPECT_EQ(jq.exitCode, 0) << jq.output;

    // The signal path plays copies of the source, so the same source object analyses again.
    EXPECT_EQ(ZqArrayQualityAssuranceCalculator::AnalyzeMicrophones(source, ZqTimeInterval::Seconds(0.5), ZqTimestamp(),
                                                                    ZqTimeInterval::Seconds(10.0))
                  .size(),
              1u);
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// The monotonic clock as one thread, the one whose waits the test follows, reads it: standing
// still but for what the test adds, so that its bounds are met exactly. The other threads read
// the host's clock shifted by the same. Pauses are real; the followed thread's pauses and
// readings are counted.
class ShiftedMonotonicClock {
 public:
  explicit ShiftedMonotonicClock(std::thread::id followed)
      : mFollowed(followed),
        mOverride(
            [this] {
              if (std::this_thread::get_id() == mFollowed) {
                std::lock_guard lock(mMutex);
                ++mReads;
                mPaused.notify_all();
                return mStart + mShift.load();
              }
              return HostNanoseconds() + mShift.load();
            },
            [this](std::chrono::nanoseconds pause) {
              if (std::this_thread::get_id() == mFollowed) {
                std::lock_guard lock(mMutex);
                ++mPauses;
                mPaused.notify_all();
              }
              std::this_thread::sleep_for(pause);
            }) {}

  void Advance(std::chrono::nanoseconds by) { mShift += by.count(); }
  int Pauses() {
    std::lock_guard lock(mMutex);
    return mPauses;
  }
  // Waits until the followed thread has paused `count` times in all.
  bool AwaitPauses(int count) {
    std::unique_lock lock(mMutex);
    return mPaused.wait_for(lock, std::chrono::seconds(60), [&] { return mPauses >= count; });
  }
  int Reads() {
    std::lock_guard lock(mMutex);
    return mReads;
  }
  // Waits until the followed thread has read the clock `count` times in all.
  bool AwaitReads(int count) {
    std::unique_lock lock(mMutex);
    return mPaused.wait_for(lock, std::chrono::seconds(60), [&] { return mReads >= count; });
  }

 private:
  static int64_t HostNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  const std::thread::id mFollowed;
  const int64_t mStart = HostNanoseconds();
  std::atomic<int64_t> mShift{0};
  std::mutex mMutex;
  std::condition_variable mPaused;
  int mPauses = 0;
  int mReads = 0;
  ZqScopedMonotonicClockOverride mOverride;
};

// What the analysis ended with, or "running".
std::string Outcome(const std::shared_future<std::string>& ended) {
  return ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? ended.get() : "running";
}

// A classification that wants more audio than the recording holds never finishes: the analysis
// fails once the wait after playing has lasted the time-out on the monotonic clock, and not before.
TEST(ZqArrayQualityAssuranceCalculatorTest, AClassificationThatNeverFinishesFailsAtTheTimeOutAfterPlaying) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    // The shifted clock outlives the session, whose audio output's thread reads it until the
    // session is closed.
    std::unique_ptr<ShiftedMonotonicClock> clock;
    session_test::HeadlessDemoSession demo;
    demo.demoConfig = session_test::HeadlessDemoSession::kDemoWithoutCamera;
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      return std::vector<std::string>{StorageModule::kModuleId};
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    auto* storage = FindModule<StorageModule>(*demo.engine);
    const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; }));
    demo.SelectArray();
    std::vector<std::string> recorded;
    const std::string recording = ZqMicrophoneTest::CaptureRecording(manager, storage->GetRecordingArchive(),
                                                                     manager->GetStreamGroupSources().at(0),
                                                                     ZqTimeInterval::Seconds(0.5), recorded);
    const std::shared_ptr<PlaybackStreamGroup> source = OpenRecording(recording);
    const ZqTimeInterval timeout = ZqTimeInterval::Seconds(10.0);

    std::promise<std::string> outcome;
    const std::shared_future<std::string> ended = outcome.get_future().share();
    std::promise<void> clockSet;
    std::thread analysis([&, ready = clockSet.get_future()]() mutable {
      ready.wait();
      try {
        ZqArrayQualityAssuranceCalculator::AnalyzeMicrophones(source, ZqTimeInterval::Seconds(5.0), ZqTimestamp(),
                                                              timeout);
        outcome.set_value("finished");
      } catch (const std::exception& error) {
        outcome.set_value(error.what());
      }
    });
    // However the test ends, the clock goes past the bound, so the analysis ends and is joined.
    struct AtExit {
      std::function<void()> run;
      ~AtExit() { run(); }
    } const joined{[&] {
      if (clock) clock->Advance(std::chrono::hours(1));
      analysis.join();
    }};
    clock = std::make_unique<ShiftedMonotonicClock>(analysis.get_id());
    clockSet.set_value();
    // The wait has begun with its first pause; a second short of its bound it still waits.
    ASSERT_TRUE(clock->AwaitPauses(1)) << Outcome(ended);
    clock->Advance(std::chrono::nanoseconds((timeout - ZqTimeInterval::Seconds(1.0)).GetNanoSeconds()));
    const int before = clock->Pauses();
    ASSERT_TRUE(clock->AwaitPauses(before + 3));
    EXPECT_EQ(Outcome(ended), "running");
    // Past the bound it fails at its next look.
    clock->Advance(std::chrono::seconds(2));
    const int past = clock->Pauses();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_LE(clock->Pauses(), past + 1);
    EXPECT_EQ(
        ended.get(),
        "Microphone test timed out. This is a known software issue and does not indicate a failure in the product.");
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

// A known-signal classification whose pass never ends, held in its finished signal ahead of the
// state's handler on the calculator's own thread, never finishes: the analysis fails naming the
// array once the wait after playing has lasted the played span plus 30 s on the monotonic clock,
// and not before. The calculator, which cannot stop, is given its 10 s, logged and released, and
// destroyed once its pass has ended.
TEST(ZqArrayQualityAssuranceCalculatorTest,
     AKnownSignalClassificationThatNeverFinishesFailsAtTheSpanPlus30sAndIsReleased) {
  const auto skipped = ZqRunWithFilesOnDisk(kZqAmpleDiskBytes, [] {
    ZQ_REQUIRE_TOOL("sox");
    // The shifted clock outlives the session, whose audio output's thread reads it until the
    // session is closed.
    std::unique_ptr<ShiftedMonotonicClock> clock;
    session_test::HeadlessDemoSession demo;
    demo.demoConfig = session_test::HeadlessDemoSession::kDemoWithoutCamera;
    demo.addModules = [](ZqEngine& engine) {
      engine.RegisterModule(std::make_unique<StorageModule>());
      return std::vector<std::string>{StorageModule::kModuleId};
    };
    ZQ_REQUIRE_SET_UP(demo.Open());
    auto* storage = FindModule<StorageModule>(*demo.engine);
    const std::shared_ptr<RecordingManager> manager = storage->GetRecordingManager();
    ASSERT_TRUE(ZqWaitUntil([&] { return manager->GetStreamGroupSources().size() == 1; }));
    demo.SelectArray();
    std::vector<std::string> recorded;
    const std::string recording = ZqMicrophoneTest::CaptureRecording(manager, storage->GetRecordingArchive(),
                                                                     manager->GetStreamGroupSources().at(0),
                                                                     ZqTimeInterval::Seconds(0.5), recorded);
    const std::shared_ptr<PlaybackStreamGroup> source = OpenRecording(recording);
    const std::string name = source->GetSortedArrayInputStreamGroups().at(0)->GetShortName();
    const ZqTimeInterval span =
        source->GetEndPosition() + ZqTimeInterval::Seconds(256.0 / 44100.0) - source->GetStartPosition();
    const ZqTimeInterval bound = span + ZqTimeInterval::Seconds(30.0);
    ZqTestTempFolder folder;
    const std::string signal = (folder / "signal.wav").string();
    const zqtest::CommandResult sox =
        zqtest::Run("sox -n -r 48000 -c 2 -b 16 '" + signal + "' synth 0.5 sine 200-8000");
    ASSERT_EQ(sox.exitCode, 0) << sox.output;

    // The array's calculator, passes on its own thread; its finished signal holds the pass until
    // the test lets go.
    std::mutex holdMutex;
    std::condition_variable holdChanged;
    bool passHeld = false;
    bool letGo = false;
    std::weak_ptr<void> calculatorAlive;
    std::vector<ZqScopedConnection> holds;
    const ArrayQualityAssuranceCalculatorState::ScopedCalculatorOverride maker(
        [&](const ArrayQualityAssuranceCalculatorSelectedTests& tests, int channels,
            std::map<StreamIdentifier, int64_t> channelsPerStream, ZqTimeInterval length, double rate,
            ZqTimeInterval pause, bool) {
          auto calculator = std::make_unique<ArrayQualityAssuranceCalculator>(
              tests, channels, std::move(channelsPerStream), length, rate, pause, false);
          const auto alive = std::make_shared<int>(0);
          calculatorAlive = alive;
          holds.push_back(calculator->ConnectToClassificationFinishedSignal([&, alive] {
            std::unique_lock lock(holdMutex);
            passHeld = true;
            holdChanged.notify_all();
            holdChanged.wait(lock, [&] { return letGo; });
          }));
          return calculator;
        });
    const auto release = [&] {
      std::lock_guard lock(holdMutex);
      letGo = true;
      holdChanged.notify_all();
    };

    ZqLogCapture log;
    std::promise<std::string> outcome;
    const std::shared_future<std::string> ended = outcome.get_future().share();
    std::promise<void> clockSet;
    std::thread analysis([&, ready = clockSet.get_future()]() mutable {
      ready.wait();
      try {
        ZqArrayQualityAssuranceCalculator::AnalyzeMicrophonesWithFile(source, signal);
        outcome.set_value("finished");
      } catch (const std::exception& error) {
        outcome.set_value(error.what());
      }
    });
    // However the test ends, the clock goes past every bound and the pass is let go, so the
    // analysis ends and is joined, and the calculator is gone before what its handler uses.
    struct AtExit {
      std::function<void()> run;
      ~AtExit() { run(); }
    } const joined{[&] {
      if (clock) clock->Advance(std::chrono::hours(1));
      release();
      analysis.join();
      EXPECT_TRUE(ZqWaitUntil([&] { return calculatorAlive.expired(); }));
    }};
    clock = std::make_unique<ShiftedMonotonicClock>(analysis.get_id());
    clockSet.set_value();
    ASSERT_TRUE(clock->AwaitPauses(1)) << Outcome(ended);
    {
      std::unique_lock lock(holdMutex);
      ASSERT_TRUE(holdChanged.wait_for(lock, std::chrono::seconds(60), [&] { return passHeld; }));
    }
    // At the span plus 30 s the wait goes on.
    clock->Advance(std::chrono::nanoseconds(bound.GetNanoSeconds()));
    const int before = clock->Pauses();
    ASSERT_TRUE(clock->AwaitPauses(before + 3));
    EXPECT_EQ(Outcome(ended), "running");
    // A millisecond later it fails at its next look, and the calculator's stop waits for the pass,
    // at its 10 s still.
    clock->Advance(std::chrono::milliseconds(1));
    const int past = clock->Pauses();
    ASSERT_TRUE(clock->AwaitReads(clock->Reads() + 4));
    clock->Advance(std::chrono::seconds(10));
    ASSERT_TRUE(clock->AwaitReads(clock->Reads() + 3));
    EXPECT_EQ(Outcome(ended), "running");
    EXPECT_EQ(log.Count("the classification did not stop"), 0u);
    // Past its 10 s the calculator is logged and released, and the failure names the array.
    clock->Advance(std::chrono::milliseconds(1));
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_LE(clock->Pauses(), past + 1);
    EXPECT_EQ(ended.get(), "The classification of the microphones did not finish in time for: " + name);
    EXPECT_EQ(log.Count("Array quality of " + name +
                        ": the classification did not stop (Waited over 10 seconds for the processing thread to stop."),
              1u)
        << ::testing::PrintToString(log.Lines());
    // Released, not destroyed under its running pass: that happens once the pass has ended.
    EXPECT_FALSE(calculatorAlive.expired());
    release();
    EXPECT_TRUE(ZqWaitUntil([&] { return calculatorAlive.expired(); }));
  });
  if (skipped) GTEST_SKIP() << *skipped;
}

TEST(ZqArrayQualityAssuranceCalculatorTest, AStateHasNoListFormBeforeItsClassificationFinished) {
  ArrayQualityAssuranceCalculatorState state("array", ArrayQualityAssuranceCalculatorSelectedTests::FullVersion(), 2,
                                             {{StreamIdentifier(), 2}}, ZqTimeInterval::Seconds(0.5), 44100.0,
                                             ZqTimeInterval(), true);
  EXPECT_FALSE(state.IsFinished());
  EXPECT_FALSE(state.GetArrayQualityInfo());
  EXPECT_EQ(ZqErrorText([&] { state.AsList(); }), "Classification has not finished.");
}

}  // namespace
