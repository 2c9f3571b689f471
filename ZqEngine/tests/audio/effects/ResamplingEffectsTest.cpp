#include <core/audio/effects/FilterEffect.h>

#include "EffectTestBlocks.h"

#include <core/dsp/filter/ZqFilter.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

double RateOf(const std::shared_ptr<ProcessingBlock>& block) {
  return std::dynamic_pointer_cast<AudioProcessingBlock>(block)->GetSampleRate();
}

}  // namespace

// Consecutive blocks of one stream through each effect: the outputs joined must be what the
// whole stream gives, whatever the block boundaries.
TEST(ResamplingEffectsTest, BlocksJoinIntoTheWholeStream) {
  const std::vector<std::vector<float>> blocks = {{1, 2, 3, 4}, {5, 6, 7}, {8}, {9, 10, 11, 12, 13}};
  const struct {
    const char* name;
    std::function<std::shared_ptr<AudioEffect>()> make;
    std::vector<float> expected;
    double rateFactor;
  } cases[] = {
      {"downsampler 3", [] { return std::make_shared<AudioDownsampler>(3); }, {1, 4, 7, 10, 13}, 1.0 / 3.0},
      {"downsampler 2", [] { return std::make_shared<AudioDownsampler>(2); }, {1, 3, 5, 7, 9, 11, 13}, 0.5},
      {"upsampler 2",
       [] { return std::make_shared<AudioUpsampler>(2); },
       {2, 0, 4, 0, 6, 0, 8, 0, 10, 0, 12, 0, 14, 0, 16, 0, 18, 0, 20, 0, 22, 0, 24, 0, 26, 0},
       2.0},
      {"two-tap mean",
       [] {
         return std::make_shared<FilterEffect>(
             std::shared_ptr<ZqFilter>(ZqFilter::CreateFirFilter(ZqVector<float>{0.5f, 0.5f}, 1)));
       },
       {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f, 9.5f, 10.5f, 11.5f, 12.5f},
       1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto effect = c.make();
    std::vector<float> joined;
    for (const auto& samples : blocks) {
      auto out = effect->ProcessAudioData(MakeSamplesBlock(samples, 44100.0));
      ASSERT_NE(out, nullptr);
      EXPECT_DOUBLE_EQ(RateOf(out), 44100.0 * c.rateFactor);
      const auto part = SamplesOf(out);
      joined.insert(joined.end(), part.begin(), part.end());
    }
    EXPECT_EQ(joined, c.expected);
  }
}

TEST(ResamplingEffectsTest, FactorsBelowOneAndEmptyFiltersAreRefused) {
  EXPECT_THROW(AudioUpsampler(0), std::invalid_argument);
  EXPECT_THROW(AudioDownsampler(0), std::invalid_argument);
  EXPECT_THROW(FilterEffect(nullptr), std::invalid_argument);
}
