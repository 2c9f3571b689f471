#include <core/features/SampleDataProcessor.h>

#include "support/ZqErrorText.h"
#include "support/ZqFinishesWithin.h"
#include "support/ZqLogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <numeric>
#include <span>
#include <string>
#include <vector>

namespace {

struct Frame {
  std::vector<float> samples;
  long long startNs;
  long long endNs;
};

// Collects the frames of a processor; the producer waits for each frame before adding more, so
// no frame is skipped.
class FrameSink {
 public:
  SampleDataProcessor::Callback Callback() {
    return [this](std::span<float> frame, ZqTimeRange range) {
      std::lock_guard<std::mutex> lock(mMutex);
      mFrames.push_back(
          {{frame.begin(), frame.end()}, range.GetStart().GetNanoSeconds(), range.GetEnd().GetNanoSeconds()});
      mChanged.notify_all();
    };
  }
  bool WaitForFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, std::chrono::seconds(20), [&] { return mFrames.size() >= count; });
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFrames;
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::vector<Frame> mFrames;
};

std::vector<float> Ramp(float first, size_t count) {
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), first);
  return samples;
}

constexpr long long kPeriodNs = 1000;

ZqTimeRange RangeOf(long long startNs, size_t count) {
  return ZqTimeRange(ZqTimestamp(startNs), ZqTimestamp(startNs + static_cast<long long>(count) * kPeriodNs));
}

std::string ResizeError(unsigned long n, unsigned long o, SampleDataProcessorOptions::Padding padding) {
  FrameSink sink;
  return ZqThrownText([&] {
    SampleDataProcessor processor(n, o, sink.Callback(), padding, false, SampleDataProcessorOptions::Ignore);
  });
}

}  // namespace

TEST(SampleDataProcessor, RefusesFramesThatCannotAdvance) {
  struct Case {
    unsigned long n, o;
    SampleDataProcessorOptions::Padding padding;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, 0, SampleDataProcessorOptions::NoPadding,
       "invalid_argument: SampleDataProcessor numberOfSamplesToAccumulate cannot be zero"},
      {4, 4, SampleDataProcessorOptions::NoPadding,
       "invalid_argument: SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than "
       "numberOfSamplesToAccumulate"},
      {4, 2, SampleDataProcessorOptions::PadZeros,
       "invalid_argument: SampleDataProcessor numberOfSamplesToAccumulate - numberOfSamplesToOverlap cannot be larger "
       "than 1 when "
       "padding is enabled"},
      {4, 3, SampleDataProcessorOptions::PadRepeat, "(nothing thrown)"},
      {4, 0, SampleDataProcessorOptions::NoPadding, "(nothing thrown)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ResizeError(c.n, c.o, c.padding), c.expected) << c.n << "/" << c.o;
  }
}

TEST(SampleDataProcessor, OverlappingFramesCarryTheirTimeAcrossBlocks) {
  FrameSink sink;
  SampleDataProcessor processor(4, 1, sink.Callback(), SampleDataProcessorOptions::NoPadding, false,
                                SampleDataProcessorOptions::Ignore);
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

  const std::vector<Frame> frames = sink.Frames();
  const std::vector<Frame> expected = {
      {{0, 1, 2, 3}, 0, 4 * kPeriodNs},
      {{3, 4, 5, 6}, 3 * kPeriodNs, 7 * kPeriodNs},
      {{6, 7, 8, 9}, 6 * kPeriodNs, 10 * kPeriodNs},
  };
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].samples, expected[i].samples) << "frame " << i;
    EXPECT_EQ(frames[i].startNs, expected[i].startNs) << "frame " << i;
    EXPECT_EQ(frames[i].endNs, expected[i].endNs) << "frame " << i;
  }
}

// A callback that stays in each frame until released.
struct HeldCallback {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::vector<std::vector<float>> frames;

  bool WaitForFrames(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() >= count; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
};

TEST(SampleDataProcessor, AddingDoesNotWaitForACallbackThatBlocks) {
  auto held = std::make_shared<HeldCallback>();
  auto processor = std::make_shared<SampleDataProcessor>(
      4, 1,
      [held](std::span<float> frame, ZqTimeRange) {
        std::unique_lock<std::mutex> lock(held->mutex);
        held->frames.emplace_back(frame.begin(), frame.end());
        held->changed.notify_all();
        held->changed.wait(lock, [&] { return held->released; });
        // Changing the frame in place must not reach the frames still filling.
        std::fill(frame.begin(), frame.end(), -1.0f);
      },
      SampleDataProcessorOptions::NoPadding, false, SampleDataProcessorOptions::Ignore);
  const std::vector<float> first = Ramp(0.0f, 4);
  processor->AddData(first.data(), first.size(), RangeOf(0, 4), false);
  ASSERT_TRUE(held->WaitForFrames(1));

  // While the worker is held in the first frame, the producer completes a second frame and
  // starts a third.
  const bool returned = ZqFinishesWithin([processor] {
    const std::vector<float> second = Ramp(4.0f, 5);
    processor->AddData(second.data(), second.size(), RangeOf(4 * kPeriodNs, 5), false);
  });
  held->Release();
  EXPECT_TRUE(returned) << "AddData waited for the callback";
  ASSERT_TRUE(held->WaitForFrames(2));
  const std::vector<float> last = Ramp(9.0f, 1);
  processor->AddData(last.data(), last.size(), RangeOf(9 * kPeriodNs, 1), false);
  processor->WaitUntilDelivered();

  std::lock_guard<std::mutex> lock(held->mutex);
  const std::vector<std::vector<float>> expected = {{0, 1, 2, 3}, {3, 4, 5, 6}, {6, 7, 8, 9}};
  EXPECT_EQ(held->frames, expected);
}

TEST(SampleDataProcessor, ACallbackMayResizeItsOwnProcessor) {
  FrameSink sink;
  SampleDataProcessor* self = nullptr;
  auto record = sink.Callback();
  SampleDataProcessor processor(
      4, 0,
      [&](std::span<float> frame, ZqTimeRange range) {
        if (frame.size() == 4) {
          self->Resize(2, 0);
        }
        record(frame, range);
      },
      SampleDataProcessorOptions::NoPadding, false, SampleDataProcessorOptions::Ignore);
  self = &processor;
  const std::vector<float> first = Ramp(0.0f, 4);
  processor.AddData(first.data(), first.size(), RangeOf(0, 4), false);
  ASSERT_TRUE(sink.WaitForFrames(1));
  const std::vector<float> second = Ramp(4.0f, 2);
  processor.AddData(second.data(), second.size(), RangeOf(4 * kPeriodNs, 2), false);
  ASSERT_TRUE(sink.WaitForFrames(2));
  const std::vector<Frame> frames = sink.Frames();
  EXPECT_EQ(frames[0].samples, (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(frames[1].samples, (std::vector<float>{4, 5}));
}

TEST(SampleDataProcessor, LossyBlockRestartsTheFrameOnlyWhenReset) {
  struct Case {
    SampleDataProcessorOptions::DataLossHandling handling;
    std::vector<float> expected;
    long long startNs;
  };
  const std::vector<Case> cases = {
      {SampleDataProcessorOptions::Reset, {20, 21, 22}, 20 * kPeriodNs},
      {SampleDataProcessorOptions::Ignore, {0, 1, 10}, 0},
  };
  for (const Case& c : cases) {
    FrameSink sink;
    SampleDataProcessor processor(3, 0, sink.Callback(), SampleDataProcessorOptions::NoPadding, false, c.handling);
    const std::vector<float> before = Ramp(0.0f, 2);
    const std::vector<float> lossy = Ramp(10.0f, 2);
    const std::vector<float> after = Ramp(20.0f, 3);
    processor.AddData(before.data(), before.size(), RangeOf(0, 2), false);
    processor.AddData(lossy.data(), lossy.size(), RangeOf(10 * kPeriodNs, 2), true);
    if (c.handling == SampleDataProcessorOptions::Ignore) {
      ASSERT_TRUE(sink.WaitForFrames(1));
    }
    processor.AddData(after.data(), after.size(), RangeOf(20 * kPeriodNs, 3), false);
    ASSERT_TRUE(sink.WaitForFrames(1));
    const Frame frame = sink.Frames().front();
    EXPECT_EQ(frame.samples, c.expected) << c.handling;
    EXPECT_EQ(frame.startNs, c.startNs) << c.handling;
  }
}

TEST(SampleDataProcessor, ReportsLossOnlyWhenALossyBlockEndsAThousandBlocks) {
  struct Case {
    int cleanBlocksBefore;
    size_t warnings;
  };
  const std::vector<Case> cases = {{999, 1}, {998, 0}, {2000, 0}};
  for (const Case& c : cases) {
    ZqLogCapture log;
    DataLossCounter counter;
    for (int i = 0; i < c.cleanBlocksBefore; ++i) {
      counter.AddBlock(false);
    }
    if (c.cleanBlocksBefore != 2000) {
      counter.AddBlock(true);
    }
    EXPECT_EQ(log.Count("void DataLossCounter::AddBlock(const bool): 1 blocks with data loss in the last 1000 blocks"),
              c.warnings)
        << c.cleanBlocksBefore;
  }
}
