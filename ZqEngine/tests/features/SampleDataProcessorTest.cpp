/*
 * Exercises a processor that cuts a stream of sample blocks into frames of n samples, of which
 * neighbours share o, and passes each frame with its time range to a callback. The Sync form calls
 * back inside AddData, so RunSync can list exactly what each block produced. The Threaded form
 * calls back from a worker, so FrameSink and HeldCallback store frames under a mutex and let the
 * test wait for them. A finished frame that the worker has not yet taken can be replaced by a
 * newer one, so tests that expect every frame wait before adding more.
 */
#include <core/features/SampleDataProcessor.h>

#include "support/ZqErrorText.h"
#include "support/ZqFinishesWithin.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace sample_data_processor_test {

namespace {

using Sync = SampleDataProcessor<float, false>;
using Threaded = SampleDataProcessor<float, true>;
using Opts = SampleDataProcessorOptions;

// Equality compares the samples and both times exactly, which works because the tests use small
// whole numbers as samples.
struct Frame {
  std::vector<float> samples;
  long long startNs;
  long long endNs;
  bool operator==(const Frame&) const = default;
};

// Lets a failed comparison print frames readably; it has to stay in the namespace of Frame to be
// found by argument lookup.
std::ostream& operator<<(std::ostream& out, const Frame& frame) {
  out << "[";
  for (float s : frame.samples) out << s << " ";
  return out << "] " << frame.startNs << ".." << frame.endNs;
}

// Collects the frames of a processor; with threaded delivery the producer waits for each frame
// before adding more, so no frame is skipped.
class FrameSink {
 public:
  // The returned callback refers to this sink, so the sink must be declared before the processor
  // and outlive it. Samples are copied because the span does not own them.
  Threaded::Callback Callback() {
    return [this](std::span<float> frame, ZqTimeRange range) {
      std::lock_guard<std::mutex> lock(mMutex);
      mFrames.push_back(
          {{frame.begin(), frame.end()}, range.GetStart().GetNanoSeconds(), range.GetEnd().GetNanoSeconds()});
      mChanged.notify_all();
    };
  }
  // The time limit turns a frame that does not arrive into a failed assertion instead of a hang.
  // Frames delivered before the call count too, since the condition is tested before waiting.
  bool WaitForFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mFrames.size() >= count; });
  }
  // Returns a copy, so the caller can read it without the lock while the worker goes on adding.
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Frame> mFrames;
};

// Counting up makes each value show its place in the stream, so a skipped, repeated or reordered
// sample is visible in a frame.
std::vector<float> Ramp(float first, size_t count) {
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

constexpr long long kPeriodNs = 1000;
constexpr long long kMs = 1'000'000;

// The end is the start of the next sample: 4 samples from 0 span 0 to 4000 ns.
ZqTimeRange RangeOf(long long startNs, size_t count) {
  return ZqTimeRange(ZqTimestamp(startNs), ZqTimestamp(startNs + static_cast<long long>(count) * kPeriodNs));
}

std::string ConstructionError(unsigned long n, unsigned long o, Opts::Padding padding) {
  FrameSink sink;
  // The processor is created and destroyed inside the lambda, before the sink that its callback
  // refers to.
  return ZqThrownText([&] { Threaded processor(n, o, sink.Callback(), padding, false, Opts::Ignore); });
}

// One block of a synchronous case: its samples and its time range.
struct Block {
  std::vector<float> samples;
  long long startNs;
  long long endNs;
  // The default lets most cases list just samples and times.
  bool dataLoss = false;
};

// Blocks of `size` samples counting up from 1, each lasting size x periodNs, from startNs on.
std::vector<Block> Blocks(size_t count, size_t size, long long periodNs, long long startNs = 0) {
  std::vector<Block> blocks;
  for (size_t b = 0; b < count; ++b) {
    // With 2 blocks of 4 samples and a period of 1000 ns, the second block holds 5 to 8 and spans
    // 4000 to 8000.
    const long long start = startNs + static_cast<long long>(b * size) * periodNs;
    blocks.push_back(
        {Ramp(static_cast<float>(b * size + 1), size), start, start + static_cast<long long>(size) * periodNs});
  }
  return blocks;
}

// A synchronous callback that appends every frame to `frames`.
Sync::Callback Recorder(std::vector<Frame>& frames) {
  // Holds a reference, so the vector must outlive the processor that gets this callback.
  return [&frames](std::span<float> frame, ZqTimeRange range) {
    frames.push_back(
        {{frame.begin(), frame.end()}, range.GetStart().GetNanoSeconds(), range.GetEnd().GetNanoSeconds()});
  };
}

// The frames delivered after each block, for synchronous delivery.
std::vector<std::vector<Frame>> RunSync(uint64_t n, uint64_t o, Opts::Padding padding, bool inverse,
                                        Opts::DataLossHandling handling, const std::vector<Block>& blocks) {
  std::vector<Frame> frames;
  Sync processor(n, o, Recorder(frames), padding, inverse, handling);
  std::vector<std::vector<Frame>> perBlock;
  for (const Block& block : blocks) {
    // Emptying the list first ties each entry of the result to one block; an empty entry means
    // that the block completed no frame.
    frames.clear();
    processor.AddData(block.samples.data(), block.samples.size(),
                      ZqTimeRange(ZqTimestamp(block.startNs), ZqTimestamp(block.endNs)), block.dataLoss);
    perBlock.push_back(frames);
  }
  return perBlock;
}

}  // namespace

TEST(SampleDataProcessor, RefusesFramesThatCannotAdvance) {
  struct Case {
    unsigned long n, o;
    Opts::Padding padding;
    std::string expected;
  };
  // The overlap must be smaller than the frame, or the next frame would start no later than the
  // last. With padding the advance must be exactly one sample: 4 with overlap 3 passes, 4 with
  // overlap 2 does not.
  const std::vector<Case> cases = {
      {0, 0, Opts::None, "invalid_argument: SampleDataProcessor numberOfSamplesToAccumulate cannot be zero"},
      {4, 4, Opts::None,
       "invalid_argument: SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than "
       "numberOfSamplesToAccumulate"},
      {4, 2, Opts::Zeros,
       "invalid_argument: SampleDataProcessor numberOfSamplesToAccumulate - numberOfSamplesToOverlap cannot be larger "
       "than 1 when padding is enabled"},
      {4, 2, Opts::Copy,
       "invalid_argument: SampleDataProcessor numberOfSamplesToAccumulate - numberOfSamplesToOverlap cannot be larger "
       "than 1 when padding is enabled"},
      {4, 3, Opts::Copy, "(nothing thrown)"},
      {4, 3, Opts::Zeros, "(nothing thrown)"},
      {4, 0, Opts::None, "(nothing thrown)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConstructionError(c.n, c.o, c.padding), c.expected) << c.n << "/" << c.o;
  }
}

// Reordering the enumerators would change which setting a plain number selects. In particular 0
// means Copy, and no padding is 2.
TEST(SampleDataProcessor, PaddingTakesTheNumbersOfConfigurations) {
  EXPECT_EQ(static_cast<int>(Opts::Copy), 0);
  EXPECT_EQ(static_cast<int>(Opts::Zeros), 1);
  EXPECT_EQ(static_cast<int>(Opts::None), 2);
  EXPECT_EQ(static_cast<int>(Opts::Ignore), 0);
  EXPECT_EQ(static_cast<int>(Opts::Reset), 1);
}

TEST(SampleDataProcessor, SynchronousFramesFollowTheirBlocks) {
  struct Case {
    const char* name;
    // A frame starts n - o samples after the previous one. With 4 and 2 the first frame needs two
    // blocks of 2, and from then on each block completes one.
    uint64_t n, o;
    // Zeros turns a first sample 1 into 0, 0, 0, 1 with a range covering just that sample; the
    // next frame's range reaches back over the padding, to -2000. Copy repeats the block: 8 places
    // hold 10, 11, 12 twice, and the 2 places left take its first samples, 10 and 11, at the
    // front, or at the back in inverse order.
    Opts::Padding padding;
    // Inverse order reverses the blocks and not the samples within them: 1, 2 then 3, 4 then 5, 6
    // become 5, 6, 3, 4, 1, 2. The time range still runs from the oldest sample to the newest.
    bool inverse;
    std::vector<Block> blocks;
    std::vector<std::vector<Frame>> expected;  // per block
  };
  // In the case of truncated periods, 10 ns over 3 samples gives 3 ns each, so the first frame
  // ends at 9 and not at 10. The second starts at 9 and ends at 10 + 3 x 3 = 19.
  const std::vector<Case> cases = {
      {"one frame per block of N",
       4,
       0,
       Opts::None,
       false,
       Blocks(2, 4, kPeriodNs),
       {{{{1, 2, 3, 4}, 0, 4000}}, {{{5, 6, 7, 8}, 4000, 8000}}}},
      {"overlap 2 of 4, blocks of 2 ms",
       4,
       2,
       Opts::None,
       false,
       Blocks(4, 2, kMs),
       {{}, {{{1, 2, 3, 4}, 0, 4 * kMs}}, {{{3, 4, 5, 6}, 2 * kMs, 6 * kMs}}, {{{5, 6, 7, 8}, 4 * kMs, 8 * kMs}}}},
      {"a long block gives two frames and keeps two samples",
       4,
       0,
       Opts::None,
       false,
       {{Ramp(1, 10), 0, 10000}, {Ramp(11, 2), 10000, 12000}},
       {{{{1, 2, 3, 4}, 0, 4000}, {{5, 6, 7, 8}, 4000, 8000}}, {{{9, 10, 11, 12}, 8000, 12000}}}},
      {"the sample period is truncated to whole nanoseconds",
       3,
       0,
       Opts::None,
       false,
       {{Ramp(1, 3), 0, 10}, {Ramp(4, 3), 10, 20}},
       {{{{1, 2, 3}, 0, 9}}, {{{4, 5, 6}, 9, 19}}}},
      {"zeros pad the first frame at once",
       4,
       3,
       Opts::Zeros,
       false,
       Blocks(2, 1, kPeriodNs),
       {{{{0, 0, 0, 1}, 0, 1000}}, {{{0, 0, 1, 2}, -2000, 2000}}}},
      {"copies pad the first frame",
       8,
       7,
       Opts::Copy,
       false,
       {{{10, 11, 12}, 0, 3000}},
       {{{{10, 11, 10, 11, 12, 10, 11, 12}, 0, 3000}}}},
      {"copies pad the first frame, inverse order",
       8,
       7,
       Opts::Copy,
       true,
       {{{10, 11, 12}, 0, 3000}},
       {{{{10, 11, 12, 10, 11, 12, 10, 11}, 0, 3000}}}},
      {"inverse order stacks blocks newest first",
       6,
       2,
       Opts::None,
       true,
       Blocks(5, 2, kPeriodNs),
       {{}, {}, {{{5, 6, 3, 4, 1, 2}, 0, 6000}}, {}, {{{9, 10, 7, 8, 5, 6}, 4000, 10000}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunSync(c.n, c.o, c.padding, c.inverse, Opts::Ignore, c.blocks), c.expected) << c.name;
  }
}

// Two samples wait in a frame of 3 when the lossy block arrives. Reset discards them together with
// the lossy samples, so the frame starts at 20. Ignore joins 0, 1 and 10 across the gap and dates
// the frame from sample 0.
TEST(SampleDataProcessor, LossyBlockRestartsTheFrameOnlyWhenReset) {
  struct Case {
    Opts::DataLossHandling handling;
    std::vector<float> expected;
    long long startNs;
  };
  const std::vector<Case> cases = {
      {Opts::Reset, {20, 21, 22}, 20 * kPeriodNs},
      {Opts::Ignore, {0, 1, 10}, 0},
  };
  for (const Case& c : cases) {
    FrameSink sink;
    Threaded processor(3, 0, sink.Callback(), Opts::None, false, c.handling);
    const std::vector<float> before = Ramp(0.0f, 2);
    const std::vector<float> lossy = Ramp(10.0f, 2);
    const std::vector<float> after = Ramp(20.0f, 3);
    processor.AddData(before.data(), before.size(), RangeOf(0, 2), false);
    processor.AddData(lossy.data(), lossy.size(), RangeOf(10 * kPeriodNs, 2), true);
    // With Ignore the lossy block already completes a frame, and the next block completes 11, 20,
    // 21. Without this wait the newer frame could replace the one under test.
    if (c.handling == Opts::Ignore) {
      ASSERT_TRUE(sink.WaitForFrames(1));
    }
    processor.AddData(after.data(), after.size(), RangeOf(20 * kPeriodNs, 3), false);
    ASSERT_TRUE(sink.WaitForFrames(1));
    const Frame frame = sink.Frames().front();
    EXPECT_EQ(frame.samples, c.expected) << c.handling;
    EXPECT_EQ(frame.startNs, c.startNs) << c.handling;

    // The same with synchronous delivery.
    std::vector<Block> blocks = {{before, 0, 2000}, {lossy, 10000, 12000, true}, {after, 20000, 23000}};
    const auto frames = RunSync(3, 0, Opts::None, false, c.handling, blocks);
    // Reset delivers its frame with the third block, Ignore with the second.
    const auto& delivered = c.handling == Opts::Reset ? frames[2] : frames[1];
    ASSERT_EQ(delivered.size(), 1u) << c.handling;
    EXPECT_EQ(delivered[0].samples, c.expected) << c.handling;
    EXPECT_EQ(delivered[0].startNs, c.startNs) << c.handling;
  }
}

TEST(SampleDataProcessor, ReportsLossOnlyWhenALossyBlockEndsAThousandBlocks) {
  struct Case {
    int cleanBlocksBefore;
    bool lossyBlock;
    size_t warnings;
  };
  // A lossy block after 999 clean ones is number 1000 and is reported; after 998 it is number 999
  // and nothing is logged yet.
  const std::vector<Case> cases = {{999, true, 1}, {998, true, 0}, {2000, false, 0}};
  const std::string warning =
      "void DataLossCounter::AddBlock(const bool): 1 blocks with data loss in the last 1000 blocks";
  for (const Case& c : cases) {
    {
      ZqLogCapture log;
      DataLossCounter counter;
      for (int i = 0; i < c.cleanBlocksBefore; ++i) {
        counter.AddBlock(false);
      }
      if (c.lossyBlock) {
        counter.AddBlock(true);
      }
      EXPECT_EQ(log.Count(warning), c.warnings) << c.cleanBlocksBefore;
      // The shorter text would also match a warning with other counts, so this rules out further
      // reports.
      EXPECT_EQ(log.Count("blocks with data loss"), c.warnings) << c.cleanBlocksBefore;
    }
    // The same blocks through a processor with Reset handling.
    ZqLogCapture log;
    Sync processor(
        4, 0, [](std::span<float>, ZqTimeRange) {}, Opts::None, false, Opts::Reset);
    // Every block is a single sample, so the number of blocks equals the number of AddData calls.
    const float sample = 1.0f;
    for (int i = 0; i < c.cleanBlocksBefore; ++i) {
      processor.AddData(&sample, 1, RangeOf(i * kPeriodNs, 1), false);
    }
    if (c.lossyBlock) {
      processor.AddData(&sample, 1, RangeOf(c.cleanBlocksBefore * kPeriodNs, 1), true);
    }
    EXPECT_EQ(log.Count(warning), c.warnings) << c.cleanBlocksBefore;
  }
}

// Frames advance by 3. The first block of 6 completes 0 to 3 and leaves 3, 4, 5, where 3 is the
// overlap; sample 6 alone then completes the second frame, which starts at 3000 ns although its
// last sample came in another block.
TEST(SampleDataProcessor, OverlappingFramesCarryTheirTimeAcrossBlocks) {
  FrameSink sink;
  Threaded processor(4, 1, sink.Callback(), Opts::None, false, Opts::Ignore);
  // One block completes a frame and starts the next with its remaining samples.
  const std::vector<float> first = Ramp(0.0f, 6);
  processor.AddData(first.data(), first.size(), RangeOf(0, 6), false);
  ASSERT_TRUE(sink.WaitForFrames(1));
  const std::vector<float> second = Ramp(6.0f, 1);
  processor.AddData(second.data(), second.size(), RangeOf(6 * kPeriodNs, 1), false);
  ASSERT_TRUE(sink.WaitForFrames(2));
  const std::vector<float> third = Ramp(7.0f, 3);
  processor.AddData(third.data(), third.size(), RangeOf(7 * kPeriodNs, 3), false);
  ASSERT_TRUE(sink.WaitForFrames(3));

  const std::vector<Frame> expected = {
      {{0, 1, 2, 3}, 0, 4 * kPeriodNs},
      {{3, 4, 5, 6}, 3 * kPeriodNs, 7 * kPeriodNs},
      {{6, 7, 8, 9}, 6 * kPeriodNs, 10 * kPeriodNs},
  };
  EXPECT_EQ(sink.Frames(), expected);
}

// A callback that stays in each frame until released.
struct HeldCallback {
  // Guards `released` and `frames`, which the worker and the test thread both use.
  std::mutex mutex;
  std::condition_variable changed;
  // Stays true once set, so later frames pass through without stopping.
  bool released = false;
  std::vector<std::vector<float>> frames;

  // Callbacks store their frame before they wait, so success also means that the worker has
  // entered the callback.
  bool WaitForFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() >= count; });
  }
  // Setting the flag under the mutex keeps the callback from testing it, missing the notification
  // and then sleeping on.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(SampleDataProcessor, AddingDoesNotWaitForACallbackThatBlocks) {
  auto held = std::make_shared<HeldCallback>();
  auto processor = std::make_shared<Threaded>(
      4, 1,
      [held](std::span<float> frame, ZqTimeRange) {
        // Waiting gives the mutex up, so the test can look at `frames` and call Release while the
        // callback is held.
        std::unique_lock<std::mutex> lock(held->mutex);
        held->frames.emplace_back(frame.begin(), frame.end());
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
        // Changing the frame in place must not reach the frames still filling.
        std::fill(frame.begin(), frame.end(), -1.0f);
      },
      Opts::None, false, Opts::Ignore);
  const std::vector<float> first = Ramp(0.0f, 4);
  processor->AddData(first.data(), first.size(), RangeOf(0, 4), false);
  ASSERT_TRUE(held->WaitForFrames(1));

  // While the worker is held in the first frame, the producer completes a second frame and
  // starts a third.
  const bool returned = ZqFinishesWithin([processor] {
    const std::vector<float> second = Ramp(4.0f, 5);
    processor->AddData(second.data(), second.size(), RangeOf(4 * kPeriodNs, 5), false);
  });
  // Released before the checks, because a failed assertion leaves the test and destroying the
  // processor waits for the callback.
  held->Release();
  EXPECT_TRUE(returned) << "AddData waited for the callback";
  // The second frame must have reached the callback before sample 9 completes the third, which
  // could otherwise replace it.
  ASSERT_TRUE(held->WaitForFrames(2));
  const std::vector<float> last = Ramp(9.0f, 1);
  processor->AddData(last.data(), last.size(), RangeOf(9 * kPeriodNs, 1), false);
  processor->WaitUntilDelivered();

  std::lock_guard<std::mutex> lock(held->mutex);
  // Sample 3 belongs to the first two frames. It is still 3 in the second, although the callback
  // overwrote the whole first frame with -1.
  const std::vector<std::vector<float>> expected = {{0, 1, 2, 3}, {3, 4, 5, 6}, {6, 7, 8, 9}};
  EXPECT_EQ(held->frames, expected);
}

// One finished frame at most waits for the worker. While 0, 1 is held, the frames 2, 3 and 4, 5
// and 6, 7 are each replaced by the next, and 8, 9 is left.
TEST(SampleDataProcessor, ASlowCallbackGetsTheNewestFrameEachTime) {
  auto held = std::make_shared<HeldCallback>();
  // The callback waits in the first frame until released; later frames pass at once.
  Threaded processor(
      2, 0,
      [held](std::span<float> frame, ZqTimeRange) {
        std::unique_lock<std::mutex> lock(held->mutex);
        held->frames.emplace_back(frame.begin(), frame.end());
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
      },
      Opts::None, false, Opts::Ignore);
  const std::vector<float> samples = Ramp(0.0f, 10);
  processor.AddData(samples.data(), 2, RangeOf(0, 2), false);
  ASSERT_TRUE(held->WaitForFrames(1));
  // Four more frames complete while the worker is busy with the first.
  processor.AddData(samples.data() + 2, 8, RangeOf(2 * kPeriodNs, 8), false);
  // Has to come after the second AddData, or the worker could pick up one of the frames in
  // between.
  held->Release();
  processor.WaitUntilDelivered();

  std::lock_guard<std::mutex> lock(held->mutex);
  const std::vector<std::vector<float>> expected = {{0, 1}, {8, 9}};
  EXPECT_EQ(held->frames, expected) << "five frames completed, the newest reached the callback";
}

TEST(SampleDataProcessor, DestroyingWaitsForTheRunningCallback) {
  auto held = std::make_shared<HeldCallback>();
  // Shared with the callback and set as its last action, so it tells whether the callback ran to
  // its end.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto processor = std::make_unique<Threaded>(
      2, 0,
      [held, finished](std::span<float> frame, ZqTimeRange) {
        std::unique_lock<std::mutex> lock(held->mutex);
        held->frames.emplace_back(frame.begin(), frame.end());
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
        *finished = true;
      },
      Opts::None, false, Opts::Ignore);
  const std::vector<float> samples = Ramp(0.0f, 2);
  processor->AddData(samples.data(), 2, RangeOf(0, 2), false);
  ASSERT_TRUE(held->WaitForFrames(1));
  std::promise<void> destroyed;
  // Destruction blocks while the callback is held, so it runs on a thread of its own and leaves
  // this one free to release the callback.
  std::thread destroyer([&] {
    processor.reset();
    destroyed.set_value();
  });
  auto done = destroyed.get_future();
  // A wait of zero merely polls. However far the thread has got, destruction must not be complete
  // while the callback is held.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  held->Release();
  done.wait();
  destroyer.join();
  EXPECT_TRUE(finished->load()) << "the destructor returned before the callback finished";
}

TEST(SampleDataProcessor, ACallbackMayReconfigureItsOwnProcessor) {
  FrameSink sink;
  // The callback needs the processor's address before the processor exists; the pointer is set
  // after construction and before the first AddData, which is when it is first used.
  Threaded* self = nullptr;
  auto record = sink.Callback();
  Threaded processor(
      4, 0,
      [&](std::span<float> frame, ZqTimeRange range) {
        if (frame.size() == 4) {
          // Runs on the worker inside a callback, so Reconfigure must not wait for running
          // callbacks to end. The frame must also stay readable afterwards, as it is recorded
          // next.
          self->Reconfigure(2, 0);
        }
        record(frame, range);
      },
      Opts::None, false, Opts::Ignore);
  self = &processor;
  const std::vector<float> first = Ramp(0.0f, 4);
  processor.AddData(first.data(), first.size(), RangeOf(0, 4), false);
  // Recording follows Reconfigure in the callback, so once the frame is seen the new length of 2
  // is in force for the next block.
  ASSERT_TRUE(sink.WaitForFrames(1));
  const std::vector<float> second = Ramp(4.0f, 2);
  processor.AddData(second.data(), second.size(), RangeOf(4 * kPeriodNs, 2), false);
  ASSERT_TRUE(sink.WaitForFrames(2));
  const std::vector<Frame> frames = sink.Frames();
  EXPECT_EQ(frames[0].samples, (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(frames[1].samples, (std::vector<float>{4, 5}));
}

// Reconfigure must check its arguments before it changes anything: 3 of 4 samples are waiting when
// it throws, and they have to survive along with the old lengths.
TEST(SampleDataProcessor, AFailedReconfigureKeepsThePreviousFraming) {
  struct Case {
    uint64_t n, o;
    std::string error;
  };
  const std::vector<Case> cases = {
      {0, 0, "SampleDataProcessor numberOfSamplesToAccumulate cannot be zero"},
      {3, 3, "SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than numberOfSamplesToAccumulate"},
  };
  for (const Case& c : cases) {
    std::vector<Frame> frames;
    Sync processor(4, 2, Recorder(frames), Opts::None, false, Opts::Ignore);
    const std::vector<float> samples = Ramp(1.0f, 8);
    processor.AddData(samples.data(), 3, RangeOf(0, 3), false);
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { processor.Reconfigure(c.n, c.o); }), c.error);
    EXPECT_EQ(processor.GetNumberOfSamplesToAccumulate(), 4u);
    EXPECT_EQ(processor.GetNumberOfSamplesToOverlap(), 2u);
    // The partial frame survives: one more sample completes it.
    processor.AddData(samples.data() + 3, 3, RangeOf(3 * kPeriodNs, 3), false);
    // Samples 4, 5, 6 complete 1 to 4, and with the overlap of 2 still in force also 3 to 6,
    // starting at 2000 ns.
    const std::vector<Frame> expected = {{{1, 2, 3, 4}, 0, 4000}, {{3, 4, 5, 6}, 2000, 6000}};
    EXPECT_EQ(frames, expected) << c.n << "/" << c.o;
  }
}

// A successful change drops the partial frame. Samples 1 and 2 are gone, so 3, 4, 5 form the first
// frame of 3, from 2000 ns; had they been kept, the frame would read 1, 2, 3.
TEST(SampleDataProcessor, ReconfigureStartsEmptyFramesOfTheNewLength) {
  std::vector<Frame> frames;
  Sync processor(4, 0, Recorder(frames), Opts::None, false, Opts::Ignore);
  const std::vector<float> samples = Ramp(1.0f, 5);
  processor.AddData(samples.data(), 2, RangeOf(0, 2), false);
  processor.Reconfigure(3, 1);
  processor.AddData(samples.data() + 2, 3, RangeOf(2 * kPeriodNs, 3), false);
  const std::vector<Frame> expected = {{{3, 4, 5}, 2000, 5000}};
  EXPECT_EQ(frames, expected);
}

}  // namespace sample_data_processor_test
