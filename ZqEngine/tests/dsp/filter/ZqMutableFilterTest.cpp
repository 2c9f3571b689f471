#include <core/dsp/filter/ZqMutableFilter.h>

#include "dsp/filter/FilterTestSignals.h"
#include "support/ZqErrorText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace zq_mutable_filter_test {

namespace {

using filtertest::RandomSignal;
using filtertest::ToStd;
using filtertest::V;

using ::testing::FloatNear;
using ::testing::Pointwise;

std::shared_ptr<ZqFilter> Gain(float g) { return ZqFilter::CreateFirFilter(V({g}), 1); }

std::vector<float> Apply(ZqFilter& filter, std::vector<float> block) {
  ZqVector<float> data = V(std::move(block));
  filter.ApplyFilterInplace(data);
  return ToStd(data);
}

TEST(ZqMutableFilterTest, ReplacementsTakeEffectAtTheNextBlock) {
  const std::vector<float> ones(4, 1.0f);
  const std::vector<float> zeros(4, 0.0f);
  {
    ZqMutableFilter filter(Gain(1));
    filter.UpdateFilter(Gain(0), true);
    EXPECT_EQ(Apply(filter, ones), (std::vector<float>{1, 0.75f, 0.5f, 0.25f}));
    EXPECT_EQ(Apply(filter, ones), zeros);
  }
  {
    ZqMutableFilter filter(Gain(1));
    filter.UpdateFilter(Gain(0), false);
    EXPECT_EQ(Apply(filter, ones), zeros);
  }
  {
    // Only the last of two replacements counts; the fade starts from the previous block's filter.
    ZqMutableFilter filter(Gain(1));
    EXPECT_EQ(Apply(filter, ones), ones);
    filter.UpdateFilter(Gain(0), true);
    filter.UpdateFilter(Gain(3), true);
    EXPECT_EQ(Apply(filter, ones), (std::vector<float>{1, 1.5f, 2, 2.5f}));
    EXPECT_EQ(Apply(filter, ones), std::vector<float>(4, 3.0f));
  }
}

TEST(ZqMutableFilterTest, CrossfadeAdvancesBothFiltersOverTheBlock) {
  // The new filter enters with the history of the real signal: a two-tap average that has seen
  // the crossfade block starts the next block from its last sample.
  ZqMutableFilter filter(Gain(1));
  filter.UpdateFilter(ZqFilter::CreateFirFilter(V({0.5f, 0.5f}), 1), true);
  Apply(filter, {2, 2});
  EXPECT_EQ(Apply(filter, {0, 0}), (std::vector<float>{1, 0}));
}

TEST(ZqMutableFilterTest, GettersDescribeThePendingFilter) {
  ZqMutableFilter filter(Gain(2));
  filter.UpdateFilter(ZqFilter::CreateIirFilter(V({1, 0, 0}), V({1, -0.5f, 0}), 2), true);
  EXPECT_EQ(filter.GetOrder(), 2);
  EXPECT_EQ(filter.GetEffectiveOrder(), 4);
  EXPECT_EQ(filter.GetFilterType(), 1);
  EXPECT_EQ(filter.GetCascadingFactor(), 2);
  EXPECT_EQ(ToStd(filter.GetFeedbackCoefficients()), (std::vector<float>{1, -0.5f, 0}));
  EXPECT_EQ(ToStd(filter.GetFeedforwardCoefficients()), (std::vector<float>{1, 0, 0}));
  ZqVector<float> spectrum(1, 1.0f);
  filter.CalculateSpectrum(spectrum, V({0}));
  EXPECT_FLOAT_EQ(spectrum[0], 4.0f);
  EXPECT_EQ(filter.GetCurrentFilter()->GetOrder(), 2);
}

TEST(ZqMutableFilterTest, CascadingFactorUpdateRestartsFromZeroHistories) {
  ZqMutableFilter filter(ZqFilter::CreateFirFilter(V({0.5f, 0.25f, 0.25f}), 1));
  Apply(filter, {1, 1, 1});
  filter.UpdateCascadingFactor(3, false);
  EXPECT_EQ(filter.GetEffectiveOrder(), 6);
  // Zero histories: an impulse gives the cubed filter's first tap first.
  EXPECT_THAT(Apply(filter, {1, 0}), Pointwise(FloatNear(1e-6f), std::vector<float>{0.125f, 0.1875f}));
}

TEST(ZqMutableFilterTest, CopiesAreSettledAndIndependent) {
  ZqMutableFilter filter(ZqFilter::CreateFirFilter(V({0.5f, 0.5f}), 1));
  Apply(filter, {4, 4});
  filter.UpdateFilter(Gain(0), true);
  auto copy = filter.CleanCopy();
  // A copy of the pending filter with zero histories, with no crossfade waiting.
  EXPECT_EQ(Apply(*copy, {1, 1}), (std::vector<float>{0, 0}));
  auto cascaded = ZqMutableFilter(ZqFilter::CreateFirFilter(V({0.5f, 0.5f}), 1)).CopyAndUpdateCascadingFactor(2);
  EXPECT_EQ(Apply(*cascaded, {1, 0, 0}), (std::vector<float>{0.25f, 0.5f, 0.25f}));
  // The original still fades.
  EXPECT_EQ(Apply(filter, {4, 4}), (std::vector<float>{4, 2}));
}

TEST(ZqMutableFilterTest, ResetHistoryResetsBothFilters) {
  auto old = ZqFilter::CreateFirFilter(V({0.5f, 0.5f}), 1);
  ZqMutableFilter filter(std::move(old));
  Apply(filter, {2, 2});
  auto next = std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(V({0, 1}), 1));
  Apply(*next, {6});
  filter.UpdateFilter(next, true);
  filter.ResetHistory();
  // old from zero: 0, 0; new from zero: 0, 0.
  EXPECT_EQ(Apply(filter, {0, 0}), (std::vector<float>{0, 0}));
}

TEST(ZqMutableFilterTest, RefusesNoFilter) {
  EXPECT_THAT(ZqErrorText<std::invalid_argument>([] { ZqMutableFilter filter(nullptr); }),
              ::testing::HasSubstr("filter != nullptr"));
  ZqMutableFilter filter(Gain(1));
  EXPECT_THAT(ZqErrorText<std::invalid_argument>([&] { filter.UpdateFilter(nullptr, true); }),
              ::testing::HasSubstr("filter != nullptr"));
  EXPECT_EQ(Apply(filter, {2}), (std::vector<float>{2}));
}

// A control thread replaces the filter (with and without crossfade, and through the cascading
// factor) while the audio thread filters. Every block must come out whole: gains 1 and 2 only,
// so each sample is between 1 and 2 times its input and a block never mixes two settled gains
// without a fade. Run under the thread sanitizer as well.
TEST(ZqMutableFilterTest, ReplacedWhileAnotherThreadFilters) {
  ZqMutableFilter filter(Gain(1));
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::atomic<bool> failed{false};
  std::vector<float> bad;  // written by the audio thread only, read after it has ended
  std::thread audio([&] {
    const std::vector<float> ones(64, 1.0f);
    while (!stop.load()) {
      const std::vector<float> out = Apply(filter, ones);
      for (size_t i = 0; i < out.size(); ++i) {
        const bool outside = out[i] < 1.0f - 1e-6f || out[i] > 2.0f + 1e-6f;
        const bool jump = i > 0 && std::fabs(out[i] - out[i - 1]) > 1.0f / 64 + 1e-6f;
        if (outside || jump) {
          bad = out;
          failed.store(true);
          return;
        }
      }
      blocks.fetch_add(1);
      filter.GetOrder();
    }
  });
  for (int round = 0; round < 400; ++round) {
    filter.UpdateFilter(Gain(round % 2 == 0 ? 2.0f : 1.0f), true);
    if (round % 50 == 0) {
      filter.UpdateCascadingFactor(1, true);
    }
    filter.GetCurrentFilter()->GetFilterType();
    // Let the audio thread run at least a block now and then, without timing.
    const int seen = blocks.load();
    while (round % 20 == 0 && blocks.load() == seen && !failed.load()) {
      std::this_thread::yield();
    }
  }
  stop.store(true);
  audio.join();
  EXPECT_FALSE(failed.load()) << "a block mixed two gains without a fade: " << ::testing::PrintToString(bad);
  EXPECT_GT(blocks.load(), 0);
}

}  // namespace

}  // namespace zq_mutable_filter_test
