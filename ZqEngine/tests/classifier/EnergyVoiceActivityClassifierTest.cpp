/*
 * Feeds test signals in chunks to the energy classifier and compares what its result signal
 * reports with a VoiceActivityDetector run directly over the same blocks. A slot connected to the
 * signal stores results in a Collector, either on the calling thread or on the classifier's own
 * thread, depending on the constructor's last flag. Asynchronous tests have to wait for the
 * expected count before they read anything. The remaining tests cover slots that throw, several
 * threads handing over samples at once, and refused constructor arguments.
 */
#include "VoiceActivityTestSignals.h"

#include <core/classifier/EnergyVoiceActivityClassifier.h>
#include <core/classifier/VoiceActivityDetector.h>

#include <zqf/thread/ZqThisThread.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace energy_voice_activity_classifier_test {

namespace {

// Collects results with the name of the thread that reported them; Wait blocks until a count
// has arrived.
struct Collector {
  // Runs inside the slot, so the name recorded is that of the thread that emitted the result. Both
  // vectors grow under one lock and therefore match index by index.
  void Add(const ZqClassifier::Classification& classification) {
    std::lock_guard lock(mutex);
    results.push_back(classification);
    threads.push_back(ZqThisThread::GetName());
    changed.notify_all();
  }
  void Wait(size_t count) {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so results that arrived before the call are not
    // missed. If fewer than count results ever come, this blocks for good.
    changed.wait(lock, [&] { return results.size() >= count; });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ZqClassifier::Classification> results;
  std::vector<std::string> threads;
};

// Hands the signal over in chunks of the given sizes, repeated until it is used up.
void HandOver(ZqClassifier& classifier, const std::vector<float>& signal, const std::vector<size_t>& chunks,
              ZqTimestamp start) {
  size_t offset = 0;
  for (size_t i = 0; offset < signal.size(); ++i) {
    const size_t size = std::min(chunks[i % chunks.size()], signal.size() - offset);
    classifier.Classify(start + static_cast<double>(offset) / kTestRateHz,
                        std::span<const float>(signal.data() + offset, size));
    offset += size;
  }
}

// Blocks of 256 gathered from chunks of any size; each result the detector's answer for its block.
TEST(EnergyVoiceActivityClassifierTest, ClassifiesGatheredBlocksOnTheCallersThreadWhenSynchronous) {
  const std::vector<float> signal = Concatenated(Silence(0.05), SpeechLike(0.2));
  const ZqTimestamp start(1'000'000'000LL);
  // The sizes cover a chunk equal to a block, boundaries that fall inside a chunk (the first block
  // ends 56 samples into the third chunk of 100), several blocks in one chunk (1000 holds three
  // and leaves 232), and an empty chunk in between.
  for (const std::vector<size_t>& chunks : {std::vector<size_t>{256}, std::vector<size_t>{100, 100, 100, 212},
                                            std::vector<size_t>{1000}, std::vector<size_t>{7, 0, 300}}) {
    SCOPED_TRACE(chunks.front());
    EnergyVoiceActivityClassifier classifier(256, kTestRateHz, true);
    Collector collector;
    classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& c) { collector.Add(c); });
    HandOver(classifier, signal, chunks, start);
    // A new detector for each chunk list starts from the same state as the new classifier and then
    // sees the blocks in the same order.
    VoiceActivityDetector detector(kTestRateHz);
    // The division drops the remainder: samples that do not fill a last block are not reported. In
    // synchronous mode the results are complete once HandOver returns, so no wait or lock is
    // needed.
    ASSERT_EQ(collector.results.size(), signal.size() / 256);
    for (size_t i = 0; i < collector.results.size(); ++i) {
      const auto expected = detector.Process(std::span<const float>(signal.data() + i * 256, 256));
      ASSERT_EQ(collector.results[i].scores, std::vector<double>{expected}) << i;
      // The time of the block's first sample, to the rounding of the chunk it came in.
      const ZqTimestamp expectedStart = start + static_cast<double>(i * 256) / kTestRateHz;
      EXPECT_NEAR(static_cast<double>(collector.results[i].timestamp.GetNanoSeconds()),
                  static_cast<double>(expectedStart.GetNanoSeconds()), 2.0)
          << i;
      EXPECT_EQ(collector.threads[i], ZqThisThread::GetName());
    }
    // The last block lies in the speech part. A clear score there shows that the comparison above
    // did not merely match silence with silence.
    EXPECT_GT(collector.results.back().scores[0], 0.4);
  }
}

TEST(EnergyVoiceActivityClassifierTest, ClassifiesOnItsOwnThreadsTheSameWayWhenAsynchronous) {
  const std::vector<float> signal = Concatenated(Silence(0.05), SpeechLike(0.2));
  // Declared before the classifier and so destroyed after it, since the slot refers to it from
  // another thread.
  Collector collector;
  EnergyVoiceActivityClassifier classifier(256, kTestRateHz, false);
  classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& c) { collector.Add(c); });
  HandOver(classifier, signal, {100, 333}, ZqTimestamp(0LL));
  const size_t blocks = signal.size() / 256;
  collector.Wait(blocks);
  // Taken after Wait, which locks the same mutex itself; the other way round would deadlock. It is
  // released before the classifier is destroyed.
  std::lock_guard lock(collector.mutex);
  ASSERT_EQ(collector.results.size(), blocks);
  VoiceActivityDetector detector(kTestRateHz);
  for (size_t i = 0; i < blocks; ++i) {
    const auto expected = detector.Process(std::span<const float>(signal.data() + i * 256, 256));
    EXPECT_EQ(collector.results[i].scores, std::vector<double>{expected}) << i;
    EXPECT_EQ(collector.threads[i], "ZqClTen:Classifier");
  }
}

TEST(EnergyVoiceActivityClassifierTest, ReportsSlotErrorsOfItsThreadAndGoesOn) {
  std::mutex mutex;
  std::vector<std::string> errors;
  Collector collector;
  // The error handler is called away from the test's thread, so the list has its own mutex.
  EnergyVoiceActivityClassifier classifier(256, kTestRateHz, false, [&](const std::string& text) {
    std::lock_guard lock(mutex);
    errors.push_back(text);
  });
  int calls = 0;
  classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& c) {
    // Only the first result is refused, and it is not collected. Sixteen collected results
    // therefore need 17 whole blocks, at least 17 * 256 = 4352 samples in the 0.1 seconds of
    // silence.
    if (++calls == 1) {
      throw std::runtime_error("refused");
    }
    collector.Add(c);
  });
  classifier.Classify(ZqTimestamp(0LL), Silence(0.1));
  collector.Wait(16);
  std::lock_guard lock(mutex);
  EXPECT_EQ(errors, std::vector<std::string>{"refused"});
}

TEST(EnergyVoiceActivityClassifierTest, ASlotErrorReachesTheSynchronousCallerAndTheNextBlockStartsAfresh) {
  EnergyVoiceActivityClassifier classifier(4, kTestRateHz, true);
  int calls = 0;
  std::vector<ZqTimestamp> stamps;
  classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& c) {
    // Stored before the throw, so the refused block leaves its stamp at index 0 and the next
    // block's is at index 1.
    stamps.push_back(c.timestamp);
    if (++calls == 1) {
      throw std::runtime_error("refused");
    }
  });
  // Six samples fill one block of four and leave two over. Had those two been kept, the next call
  // would complete a block that began in the first call, and its timestamp would not be the second
  // call's.
  const std::vector<float> samples(6, 0.0f);
  EXPECT_THROW(classifier.Classify(ZqTimestamp(0LL), samples), std::runtime_error);
  classifier.Classify(ZqTimestamp(1'000'000LL), std::vector<float>(4, 0.0f));
  // The rest of the refused call is dropped: the next call opens a block of its own.
  ASSERT_EQ(stamps.size(), 2u);
  EXPECT_EQ(stamps[1], ZqTimestamp(1'000'000LL));
}

// Whichever threads hand samples over, every sample lands in exactly one block.
TEST(EnergyVoiceActivityClassifierTest, GathersEverySampleOnceWhenHandedFromSeveralThreads) {
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous);
    Collector collector;
    EnergyVoiceActivityClassifier classifier(64, kTestRateHz, synchronous);
    classifier.GetResultSignal().connect([&](const ZqClassifier::Classification& c) { collector.Add(c); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([&] {
        // Half a block per call, so a block can be made up of chunks from two different threads.
        const std::vector<float> chunk(32, 0.0f);
        for (int i = 0; i < 40; ++i) {
          classifier.Classify(ZqTimestamp(0LL), chunk);
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    // 3 threads * 40 calls * 32 samples = 3840 samples, which is 60 blocks of 64. Joining the
    // callers is not enough in asynchronous mode, where results may still be on their way.
    collector.Wait(3 * 40 * 32 / 64);
    std::lock_guard lock(collector.mutex);
    EXPECT_EQ(collector.results.size(), 3u * 40 * 32 / 64);
  }
}

TEST(EnergyVoiceActivityClassifierTest, RefusesEmptyBlocksAndRates) {
  EXPECT_THROW(EnergyVoiceActivityClassifier(0, kTestRateHz, true), std::invalid_argument);
  EXPECT_THROW(EnergyVoiceActivityClassifier(256, 0.0, false), std::invalid_argument);
}

}  // namespace

}  // namespace energy_voice_activity_classifier_test
