/*
 * Measures the gain that a limiter applies by dividing its output by its input, sample by sample.
 * The tests follow that gain through its course: it drops at once when a sample exceeds the limit,
 * holds for 0.2 s, then doubles every further 0.2 s until it is back at 1. Others link two
 * limiters, so that one block's gain depends on the partner, and check what disabling, cloning and
 * the destruction of a partner do to that state.
 */
#include <core/audio/effects/AudioLimiter.h>

#include "audio/effects/EffectTestBlocks.h"
#include "support/ZqErrorText.h"

#include <zqf/value/ZqKeyValuePair.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace audio_limiter_test {

namespace {

// The gain the limiter applied to each sample (0 where the input is too small to tell).
std::vector<float> GainsOf(AudioLimiter& limiter, const std::vector<float>& input, size_t blockSize,
                           std::vector<float>* output = nullptr) {
  std::vector<float> gains;
  // The limiter keeps its gain between calls, so the block size must not show in the result. The
  // last block may be shorter.
  for (size_t start = 0; start < input.size(); start += blockSize) {
    const std::vector<float> part(
        input.begin() + static_cast<std::ptrdiff_t>(start),
        input.begin() + static_cast<std::ptrdiff_t>(std::min(input.size(), start + blockSize)));
    const auto out = SamplesOf(limiter.ProcessAudioData(MakeSamplesBlock(part, 48000.0)));
    for (size_t k = 0; k < out.size(); ++k) {
      // Near a zero crossing the quotient would be noise or a division by zero. The 0 marks such
      // samples, and callers must skip it rather than take it for a gain.
      gains.push_back(std::fabs(part[k]) > 1e-3f ? out[k] / part[k] : 0.0f);
      if (output) output->push_back(out[k]);
    }
  }
  return gains;
}

TEST(AudioLimiterTest, HoldsABurstSixDecibelsOverItsLimitAtTheLimitThenHoldsAndReleases) {
  // A 1 kHz burst of 50 ms at twice the limit (rising by 1 % over the burst, so that every crest
  // is limited anew), then the same tone 20 dB under the limit.
  const float limit = 0.25f;
  constexpr double kPi = 3.14159265358979323846;
  const size_t burst = 2400;
  // 2400 samples are 50 ms at 48 kHz. The 38400 after them leave room for the hold, the release
  // and a stretch at full gain.
  std::vector<float> input(burst + 9600 * 4);
  for (size_t k = 0; k < input.size(); ++k) {
    // The amplitude climbs from 0.5 to 0.505 during the burst and is 0.025 after it, too low to be
    // limited again.
    const float amplitude =
        k < burst ? 2.0f * limit * (1.0f + 0.01f * static_cast<float>(k) / static_cast<float>(burst)) : 0.1f * limit;
    input[k] = amplitude * static_cast<float>(std::sin(2.0 * kPi * 1000.0 * static_cast<double>(k) / 48000.0));
  }
  AudioLimiter limiter(48000.0, limit);
  ASSERT_EQ(limiter.GetHoldLength(), 9600);
  std::vector<float> output;
  const std::vector<float> gains = GainsOf(limiter, input, 256, &output);
  float loudest = 0.0f;
  for (size_t k = 0; k < output.size(); ++k) {
    // The bound holds from the first sample on, so there is no overshoot while the gain comes
    // down; the margin is for rounding only.
    ASSERT_LE(std::fabs(output[k]), limit * (1.0f + 1e-6f)) << k;
    if (k < burst) loudest = std::max(loudest, std::fabs(output[k]));
  }
  EXPECT_FLOAT_EQ(loudest, limit) << "the burst's peaks reach the limit";

  // The last sample limited is the burst's last crest; the gain it set (about half) holds for
  // 9600 samples (0.2 s), then doubles every 9600 samples up to 1.
  size_t last = 0;
  for (size_t k = 0; k < burst; ++k) {
    if (std::fabs(output[k]) >= limit * (1.0f - 1e-6f)) last = k;
  }
  // One period of the tone is 48 samples, so the last limited crest must lie within the final
  // period of the burst.
  ASSERT_GT(last, burst - 48);
  const float held = gains[last];
  // At the last crest the input is close to 0.505, and 0.25 / 0.505 is about 0.495.
  ASSERT_NEAR(held, 0.5f / 1.01f, 1e-3f);
  for (size_t k = last; k <= last + 9600; ++k) {
    if (gains[k] != 0.0f) {
      ASSERT_FLOAT_EQ(gains[k], held) << "held at " << k - last;
    }
  }
  for (size_t k = last + 9601; k < gains.size(); ++k) {
    if (gains[k] == 0.0f) continue;
    // Halfway through the first doubling, 4800 samples after the hold, the gain is 0.495 * 1.414,
    // about 0.70. It reaches 1 after some 9740 samples and is capped there.
    const double expected = std::min(1.0, held * std::pow(2.0, static_cast<double>(k - last - 9600) / 9600.0));
    ASSERT_NEAR(gains[k], expected, 2e-3 * expected) << "released at " << k - last - 9600;
  }
  EXPECT_EQ(gains.back(), 1.0f);
}

TEST(AudioLimiterTest, OneFullScaleSampleHalvesTheGainForTheHoldAtHalfTheLimit) {
  AudioLimiter limiter(48000.0, 0.5f);
  std::vector<float> input(9600 * 3, 0.1f);
  input[0] = 1.0f;
  const std::vector<float> gains = GainsOf(limiter, input, 1000);
  EXPECT_FLOAT_EQ(gains[0], 0.5f);
  // Sample 9600 is the last one held and 9601 the first to rise. One doubling later, at 19200, 0.5
  // is back at 1.
  EXPECT_FLOAT_EQ(gains[9600], 0.5f);
  EXPECT_GT(gains[9601], 0.5f);
  EXPECT_NEAR(gains[9600 * 2], 1.0f, 2e-3f);
}

TEST(AudioLimiterTest, LinkedLimitersStartEachBlockFromTheLowerGain) {
  AudioLimiter left(48000.0, 0.25f);
  AudioLimiter right(48000.0, 0.25f);
  AudioLimiter::LinkLimiters(left, right);
  // This must run before the right limiter does: 1.0 against a limit of 0.25 pulls the left gain
  // to 0.25, which the right one then finds.
  left.ProcessAudioData(MakeSamplesBlock({1.0f}, 48000.0));
  EXPECT_FLOAT_EQ(left.GetGain(), 0.25f);
  // It starts from 0.25 and, holding nothing itself, releases by one sample's factor.
  EXPECT_NEAR(SamplesOf(right.ProcessAudioData(MakeSamplesBlock({0.1f}, 48000.0)))[0], 0.025f, 1e-5f);
  AudioLimiter::UnlinkLimiters(left, right);
  // An unlinked limiter for comparison: the same 0.1 passes at gain 1.
  AudioLimiter fresh(48000.0, 0.25f);
  EXPECT_FLOAT_EQ(SamplesOf(fresh.ProcessAudioData(MakeSamplesBlock({0.1f}, 48000.0)))[0], 0.1f);
}

// A limiter that goes while linked leaves its partner on its own gain, not reading a gone one
// (under AddressSanitizer a dangling link fails here).
TEST(AudioLimiterTest, APartnerThatGoesUnlinksItself) {
  AudioLimiter survivor(48000.0, 0.25f);
  {
    // The partner is destroyed at the end of this scope while still linked.
    auto partner = std::make_unique<AudioLimiter>(48000.0, 0.25f);
    AudioLimiter::LinkLimiters(survivor, *partner);
    partner->ProcessAudioData(MakeSamplesBlock({1.0f}, 48000.0));
    ASSERT_FLOAT_EQ(partner->GetGain(), 0.25f);
  }
  // The survivor's own gain is still 1, so 0.1 passes unchanged; the partner's gain would have
  // made it 0.025.
  EXPECT_FLOAT_EQ(SamplesOf(survivor.ProcessAudioData(MakeSamplesBlock({0.1f}, 48000.0)))[0], 0.1f);
}

TEST(AudioLimiterTest, ADisabledLimiterPassesBlocksAndKeepsItsGain) {
  AudioLimiter limiter(44100.0, 0.5f);
  limiter.ProcessAudioData(MakeSamplesBlock({1.0f}));
  limiter.SetEnabled(false);
  // Both samples exceed the limit of 0.5, so a limiter still at work would show.
  auto block = MakeSamplesBlock({1.0f, 0.9f});
  EXPECT_EQ(SamplesOf(limiter.ProcessAudioData(block)), (std::vector<float>{1.0f, 0.9f}));
  limiter.SetEnabled(true);
  // The gain of 0.5 from the first block outlasts the disabled time: 0.2 becomes 0.1.
  EXPECT_FLOAT_EQ(SamplesOf(limiter.ProcessAudioData(MakeSamplesBlock({0.2f})))[0], 0.1f);
}

TEST(AudioLimiterTest, KeyValueFormHoldsTheLimitAndClonesStartFresh) {
  AudioLimiter limiter(44100.0, 0.99f);
  const ZqKeyValueList list = limiter.AsList();
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.Begin()->Key(), "enabled");
  EXPECT_EQ(std::next(list.Begin())->Key(), "Limit level");
  EXPECT_FLOAT_EQ(static_cast<float>(list.Get("Limit level").GetDouble()), 0.99f);
  limiter.SetValueForKey("Limit level", ZqValue(0.5));
  EXPECT_EQ(limiter.GetLimit(), 0.5f);
  EXPECT_FLOAT_EQ(static_cast<float>(limiter.GetValueForKey("Limit level").GetDouble()), 0.5f);
  // The key has to match in full; a part of it is refused.
  EXPECT_THROW(limiter.SetValueForKey("Limit", ZqValue(0.5)), std::exception);
  EXPECT_THROW(limiter.GetValueForKey("Limit"), std::exception);

  // This brings the gain down to 0.5, so the clone's gain of 1 shows that settings are copied but
  // the running state isn't.
  limiter.ProcessAudioData(MakeSamplesBlock({1.0f}));
  limiter.SetEnabled(false);
  const auto clone = std::dynamic_pointer_cast<AudioLimiter>(limiter.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetLimit(), 0.5f);
  EXPECT_FALSE(clone->IsEnabled());
  EXPECT_EQ(clone->GetGain(), 1.0f);
}

}  // namespace

}  // namespace audio_limiter_test
