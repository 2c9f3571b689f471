/*
 * Feeds short blocks of known samples to the gain, mute, peak meter, phase invert and compound
 * effects and compares the samples that come out. Several effects carry state from one block to
 * the next, such as a gain ramp, a mute fade or a decaying peak, so the order of blocks within a
 * test matters. The gain tests also cover the decibel setting, the generator that hands out the
 * ramp, and cloning in mid-ramp. The mute tests check the state table by itself first and then the
 * fades that follow from it.
 */
#include <core/audio/effects/CompoundEffect.h>
#include <core/audio/effects/DelayEffect.h>
#include <core/audio/effects/GainAdjustEffect.h>
#include <core/audio/effects/MuteEffect.h>
#include <core/audio/effects/PeakMeasureEffect.h>
#include <core/audio/effects/PhaseInvertEffect.h>
#include <core/audio/effects/TimeStretchEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>

#include "audio/effects/EffectTestBlocks.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace audio_effects_test {

namespace {

// Gives consecutive values, so Ramp(3) is 1, 2, 3.
std::vector<float> Ramp(int count, float start = 1.0f) {
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), start);
  return samples;
}

}  // namespace

TEST(GainAdjustEffectTest, AppliesAGainAtOnceOrRampsOverFiveThousandSamples) {
  struct Case {
    const char* name;
    double from;
    double to;
    bool ramp;
  };
  for (const Case& c :
       {Case{"step up", 1.0, 3.0, false}, Case{"ramp up", 1.0, 3.0, true}, Case{"ramp down", 2.0, 0.5, true}}) {
    GainAdjustEffect gain(c.from);
    gain.SetGain(c.to, c.ramp);
    // The getter gives the target as soon as it is set, even while a ramp still has all its
    // samples to go.
    EXPECT_EQ(gain.GetGain(), c.to) << c.name;
    // Two blocks that together cross the end of the ramp, then one block after it.
    const auto first = SamplesOf(gain.ProcessAudioData(MakeSamplesBlock(std::vector<float>(3000, 1.0f))));
    const auto second = SamplesOf(gain.ProcessAudioData(MakeSamplesBlock(std::vector<float>(3000, 1.0f))));
    const auto third = SamplesOf(gain.ProcessAudioData(MakeSamplesBlock({1.0f, -2.0f})));
    std::vector<float> all(first);
    all.insert(all.end(), second.begin(), second.end());
    for (size_t k = 0; k < all.size(); ++k) {
      // The first ramp sample has already moved one step, hence k + 1. From 1 to 3, sample 0 is
      // 1.0004 and sample 4999 is exactly at 3; from 2 to 0.5, sample 2499 is 1.25.
      const double expected = !c.ramp || k >= 5000 ? c.to : c.from + (c.to - c.from) * (k + 1) / 5000.0;
      ASSERT_NEAR(all[k], expected, 1e-5) << c.name << " sample " << k;
    }
    EXPECT_FLOAT_EQ(third[0], static_cast<float>(c.to)) << c.name;
    EXPECT_FLOAT_EQ(third[1], static_cast<float>(-2.0 * c.to)) << c.name;
  }
}

TEST(GainAdjustEffectTest, ARampStartsFromTheGainReachedSoFar) {
  GainAdjustEffect gain(0.0);
  gain.SetGain(1.0, true);
  gain.ProcessAudioData(MakeSamplesBlock(std::vector<float>(2500, 1.0f)));  // halfway: 0.5
  // The new ramp takes the full 5000 samples again although it covers only half the distance, from
  // 0.5 to 0, so each step is 0.0001.
  gain.SetGain(0.0, true);
  const auto out = SamplesOf(gain.ProcessAudioData(MakeSamplesBlock(std::vector<float>(5000, 1.0f))));
  EXPECT_NEAR(out[0], 0.5 - 0.5 / 5000, 1e-6);
  EXPECT_NEAR(out[2499], 0.25, 1e-6);
  // The ramp must land on its target exactly, without a rest from adding up the steps.
  EXPECT_EQ(out[4999], 0.0f);
}

// The gain in dB as a setting, its response, its ramp as a generator and its clone.
TEST(GainAdjustEffectTest, OffersItsGainInDecibelsItsResponseItsRampAndAClone) {
  GainAdjustEffect gain(1.0);
  EXPECT_NEAR(gain.GetValueForKey("gain").GetDouble(), 0.0, 1e-12);
  // The key takes decibels while GetGain is linear: -6 dB is 10^(-6 / 20), about 0.501.
  gain.SetValueForKey("gain", ZqValue(-6.0));
  EXPECT_NEAR(gain.GetGain(), std::pow(10.0, -0.3), 1e-12) << "the target at once";
  EXPECT_NEAR(gain.GetValueForKey("gain").GetDouble(), -6.0, 1e-9);
  const ZqKeyValueList list = gain.AsList();
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.Begin()->Key(), "enabled");
  EXPECT_NEAR(list.Get("gain").GetDouble(), -6.0, 1e-9);

  // Setting the key ramps: a generator for 1000 samples starts 5000 from the end.
  GainAdjustEffect::GainGenerator generator = gain.GetGainGenerator(1000);
  // Asking for a generator also moves the effect's own ramp on by the count asked for. The copy
  // returned keeps the state from before that move: 5000 left here, 4000 after taking 1000, and 0
  // once 10000 more were taken.
  EXPECT_EQ(generator.remaining, 5000u);
  EXPECT_NEAR(generator.Next(), 1.0 + (gain.GetGain() - 1.0) / 5000.0, 1e-12) << "the first ramp sample";
  const GainAdjustEffect::GainGenerator later = gain.GetGainGenerator(10000);
  EXPECT_EQ(later.remaining, 4000u) << "the effect's ramp moved on by the samples taken";
  EXPECT_EQ(gain.GetGainGenerator(1).remaining, 0u) << "and never below its end";

  std::vector<float> frequencies = {0.01f, 0.1f, 0.4f};
  std::vector<float> values = {1.0f, 2.0f, 0.5f};
  // The values are multiplied in place, so an effect adds its response to what earlier ones left
  // there. The gain is the same at each frequency.
  gain.CalculateOutputSpectrum(frequencies.data(), values.data(), 3);
  const auto target = static_cast<float>(gain.GetGain());
  EXPECT_EQ(values, (std::vector<float>{target, 2.0f * target, 0.5f * target}));

  // A clone goes on along the same ramp.
  GainAdjustEffect ramping(1.0, false);
  ramping.SetGain(3.0, true);
  // Built disabled, the effect is switched on for one block of 100 samples, which leaves 4900 of
  // the ramp, and off again so that the clone must carry the flag too.
  ramping.SetEnabled(true);
  ramping.ProcessAudioData(MakeSamplesBlock(std::vector<float>(100, 1.0f)));
  ramping.SetEnabled(false);
  const auto clone = std::dynamic_pointer_cast<GainAdjustEffect>(ramping.Clone());
  ASSERT_TRUE(clone);
  EXPECT_FALSE(clone->IsEnabled());
  EXPECT_EQ(clone->GetGain(), 3.0);
  // Asking for zero samples reads the ramp without moving it.
  EXPECT_EQ(clone->GetGainGenerator(0).remaining, 4900u);
}

TEST(MuteEffectTest, AdvancesItsStateByTheTable) {
  using S = MuteEffect::AudioState;
  struct Case {
    S state;
    bool request;
    S next;
  };
  // A mute request leads from either audible state to FadingOut and from there to Muted; without a
  // request the way back mirrors this through FadingIn to Passing. Only Muted with a request and
  // Passing without one stay where they are.
  for (const Case& c :
       {Case{S::Passing, true, S::FadingOut}, Case{S::FadingIn, true, S::FadingOut}, Case{S::FadingOut, true, S::Muted},
        Case{S::Muted, true, S::Muted}, Case{S::Passing, false, S::Passing}, Case{S::FadingIn, false, S::Passing},
        Case{S::FadingOut, false, S::FadingIn}, Case{S::Muted, false, S::FadingIn}}) {
    EXPECT_EQ(MuteEffect::GetNextState(c.state, c.request), c.next) << c.state << " " << c.request;
  }
  // Values on either side of the four states must throw instead of falling through to some state.
  for (const int bad : {-1, 4}) {
    EXPECT_EQ(ZqErrorText<std::runtime_error>([&] { MuteEffect::GetNextState(static_cast<S>(bad), false); }),
              std::string(MuteEffect::kNextStateSignature) + ": Unknown state");
  }
}

TEST(MuteEffectTest, FadesOutMutesAndFadesInOverBlocks) {
  // Five samples: step 1.5 / 4 = 0.375.
  const std::vector<float> fadeOut = {1.0f, 0.625f, 0.25f, 0.0f, 0.0f};
  // The fade is done after two thirds of the block and is then clamped: sample 3 of the fade-out
  // would be 1 - 3 * 0.375 = -0.125 and is held at 0. The fade-in is the same curve subtracted
  // from 1.
  const std::vector<float> fadeIn = {0.0f, 0.375f, 0.75f, 1.0f, 1.0f};
  const std::vector<float> ones(5, 1.0f);
  const std::vector<float> zeros(5, 0.0f);
  struct Step {
    bool request;
    MuteEffect::AudioState state;
    std::vector<float> out;
  };
  MuteEffect mute;
  EXPECT_EQ(mute.GetAudioState(), MuteEffect::Passing);
  // Each block first advances the state once and is then shaped by the new state, so a mute takes
  // one fading block before the silent one. The last three rows turn round in mid-fade: the next
  // fade starts at its own beginning, whatever came before.
  const std::vector<Step> steps = {{false, MuteEffect::Passing, ones},    {true, MuteEffect::FadingOut, fadeOut},
                                   {true, MuteEffect::Muted, zeros},      {false, MuteEffect::FadingIn, fadeIn},
                                   {false, MuteEffect::Passing, ones},    {true, MuteEffect::FadingOut, fadeOut},
                                   {false, MuteEffect::FadingIn, fadeIn}, {true, MuteEffect::FadingOut, fadeOut}};
  for (size_t i = 0; i < steps.size(); ++i) {
    mute.SetMuteRequested(steps[i].request);
    auto block = MakeSamplesBlock(ones);
    // The effect works in place and returns the block it was given, which is why the samples can
    // be read from it below.
    EXPECT_EQ(mute.ProcessAudioData(block), block) << i;
    EXPECT_EQ(mute.GetAudioState(), steps[i].state) << i;
    const auto out = SamplesOf(block);
    for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], steps[i].out[k], 1e-6) << "step " << i << " " << k;
  }
}

TEST(MuteEffectTest, MutesAndFadesBlocksOnTheirOwn) {
  auto block = MakeSamplesBlock({1.0f, -2.0f, 3.0f});
  MuteEffect::MuteBlock(*block);
  EXPECT_EQ(SamplesOf(block), std::vector<float>(3, 0.0f));
  auto same = MakeSamplesBlock({4.0f});
  EXPECT_EQ(MuteEffect::Mute(same), same);
  EXPECT_EQ(SamplesOf(same), std::vector<float>{0.0f});
  // 256 samples: the fade ends at sample 170 (1.5 / 255 per sample).
  const std::vector<float> ones(256, 1.0f);
  const auto out = SamplesOf(MuteEffect::FadeOut(MakeSamplesBlock(ones)));
  const auto in = SamplesOf(MuteEffect::FadeIn(MakeSamplesBlock(ones)));
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(in[0], 0.0f);
  // Sample 169 is still at 1 - 169 * 1.5 / 255, about 0.006. Sample 170 meets the end only up to
  // rounding, hence the tolerance there.
  EXPECT_GT(out[169], 0.0f);
  EXPECT_NEAR(out[170], 0.0f, 1e-5f);
  EXPECT_EQ(out[255], 0.0f);
  EXPECT_LT(in[169], 1.0f);
  EXPECT_NEAR(in[170], 1.0f, 1e-5f);
  EXPECT_EQ(in[255], 1.0f);
  for (const bool fadeOut : {true, false}) {
    // A single sample has no length to fade over, as the step would divide by zero. It gets the
    // fade's starting gain: 1 going out, 0 coming in.
    auto one = MakeSamplesBlock({2.0f});
    MuteEffect::FadeBlock(*one, fadeOut);
    EXPECT_EQ(SamplesOf(one), std::vector<float>{fadeOut ? 2.0f : 0.0f});
  }
}

TEST(PeakMeasureEffectTest, HoldsADecayingPeakWithAFloorAndSignalsItInDb) {
  PeakMeasureEffect meter;
  // The reading before the first block, -140 dB, lies below the floor of 1e-6, or -120 dB, that a
  // silent block gives.
  EXPECT_NEAR(meter.GetPeakValue(), -140.0f, 1e-3);
  std::vector<float> fired;
  auto connection = meter.ConnectToPeakValueChangedSignal([&](float db) { fired.push_back(db); });
  struct Case {
    std::vector<float> samples;
    double peak;
  };
  // Each row builds on the one before. The peak is the larger of the block's greatest magnitude
  // and 0.92 times the old peak: 0.1 loses to 0.8 * 0.92 = 0.736, while -0.9 wins. An empty block
  // still decays the peak.
  const std::vector<Case> cases = {{{0.0f, 0.0f}, 1e-6}, {{0.5f, -0.8f}, 0.8}, {{0.1f}, 0.8 * 0.92},
                                   {{-0.9f, 0.2f}, 0.9}, {{}, 0.9 * 0.92},     {{2.0f}, 2.0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    auto block = MakeSamplesBlock(cases[i].samples);
    EXPECT_EQ(meter.ProcessAudioData(block), block);
    EXPECT_EQ(SamplesOf(block), cases[i].samples) << i;
    const double db = 20.0 * std::log10(cases[i].peak);
    EXPECT_NEAR(meter.GetPeakValue(), db, 1e-4) << i;
    // The signal fires once for each block, even when the block is empty or the peak falls.
    ASSERT_EQ(fired.size(), i + 1);
    EXPECT_NEAR(fired.back(), db, 1e-4) << i;
  }
}

TEST(SampleEffectsTest, PhaseInvertNegatesOnlyWhileEnabled) {
  for (const bool enabled : {true, false}) {
    PhaseInvertEffect invert(enabled);
    const auto out = SamplesOf(invert.ProcessAudioData(MakeSamplesBlock({1.0f, -0.5f, 0.0f})));
    EXPECT_EQ(out, (enabled ? std::vector<float>{-1.0f, 0.5f, -0.0f} : std::vector<float>{1.0f, -0.5f, 0.0f}));
  }
}

TEST(CompoundEffectTest, RunsItsListAndReportsItsDelays) {
  CompoundEffect compound;
  compound.GetAudioEffectsList().AppendAudioEffect(std::make_shared<GainAdjustEffect>(2.0));
  compound.GetAudioEffectsList().AppendAudioEffect(std::make_shared<DelayEffect>(44100.0, 1));
  auto stretch = std::make_shared<TimeStretchEffect>(2.0);
  compound.GetAudioEffectsList().AppendAudioEffect(stretch);
  // Only the stretch changes the count, halving 256 to 128 at speed 2; the gain and the delay
  // leave it alone.
  EXPECT_EQ(compound.CalculateOutputSampleCount(256), 128);
  // The speed-up turns the block into silence of half its length.
  EXPECT_EQ(SamplesOf(compound.ProcessAudioData(MakeSamplesBlock(Ramp(256)))), std::vector<float>(128, 0.0f));
  // Of the three effects in the list, just one reports a delay.
  ASSERT_EQ(compound.GetProcessingDelays().size(), 1u);
  // Once disabled, the compound skips its whole list, so neither the gain nor the halved length
  // shows.
  compound.SetEnabled(false);
  EXPECT_EQ(SamplesOf(compound.ProcessAudioData(MakeSamplesBlock({1.0f, 2.0f}))), (std::vector<float>{1.0f, 2.0f}));
}

}  // namespace audio_effects_test
