/*
 * Feeds synthetic signals (constant levels, sines, silence) block by block through the gain
 * control and compares the output with closed forms of its gain law or with a numpy version of the
 * same law. The helpers build a signal, run it through ProcessInBlocks and return a flat output
 * that lines up with the input sample for sample. Because the effect keeps a delay line and two
 * envelopes between calls, the order of calls on one instance decides the result, so tests that
 * need a clean start create a new instance for each case. The last tests cover settings by key,
 * refused settings, which signal state survives a change, and changes made from a second thread.
 */
#include <core/audio/effects/AutomaticGainControl.h>

#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/value/ZqKeyValuePair.h>

#include "audio/effects/EffectTestBlocks.h"
#include "support/ZqErrorText.h"
#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace automatic_gain_control_test {

namespace {

using Mode = AutomaticGainControl::Mode;

// phaseStart shifts the sample index, so a stretch can carry on where an earlier one ended. With
// 4000 samples before it, passing 4000 keeps the phase running and leaves the amplitude as the one
// thing that jumps at the seam.
std::vector<float> Sine(int count, double amplitude, double frequencyHz, double sampleRateHz, int phaseStart = 0) {
  std::vector<float> samples(count);
  for (int n = 0; n < count; ++n) {
    samples[n] = static_cast<float>(amplitude *
                                    std::sin(2.0 * std::numbers::pi * frequencyHz * (n + phaseStart) / sampleRateHz));
  }
  return samples;
}

// Keeps the order of the stretches, so a level step lies exactly at the sum of the lengths before
// it; the tests count their time constants from that index.
std::vector<float> Concat(std::initializer_list<std::vector<float>> stretches) {
  std::vector<float> all;
  for (const auto& stretch : stretches) all.insert(all.end(), stretch.begin(), stretch.end());
  return all;
}

// Runs the samples through the effect in blocks of the given sizes, cycling through them.
std::vector<float> ProcessInBlocks(AutomaticGainControl& agc, const std::vector<float>& input,
                                   std::vector<size_t> blockSizes = {512}) {
  std::vector<float> output;
  size_t start = 0;
  // Ends once all input is used, so the size list needs at least one entry above zero or start
  // would never move. A zero entry sends an empty block through the effect, and an empty input
  // makes no call at all.
  for (size_t b = 0; start < input.size(); ++b) {
    // The last block shrinks to what is left: 9600 samples in blocks of 256 give 37 full blocks
    // (9472 samples) and one of 128.
    const size_t size = std::min(blockSizes[b % blockSizes.size()], input.size() - start);
    const std::vector<float> slice(input.begin() + start, input.begin() + start + size);
    const auto out = SamplesOf(agc.ProcessAudioData(MakeSamplesBlock(slice)));
    output.insert(output.end(), out.begin(), out.end());
    start += size;
  }
  return output;
}

// Looks at the half-open range [from, to), so the caller must keep to within the size of the
// vector. An empty range gives 0.
double PeakOf(const std::vector<float>& samples, size_t from, size_t to) {
  double peak = 0.0;
  for (size_t n = from; n < to; ++n) peak = std::max(peak, std::fabs(static_cast<double>(samples[n])));
  return peak;
}

}  // namespace

// The look-ahead is 20 ms and the window 18 ms, both rounded down: at 44100 Hz that is 882 and 793
// (from 793.8). At 192000 Hz they would be 3840 and 3456 and are capped at 2047 and 2048, while
// 102350 Hz reaches 2047 exactly. At 20 Hz both round to 0, but the window is raised to 1 because
// a maximum needs at least one level.
TEST(AutomaticGainControlTest, DerivesLengthsAndDelayFromTheSampleRate) {
  struct Case {
    double sampleRateHz;
    int delayLength;
    int windowLength;
    int hangLength;
  };
  for (const Case& c : {Case{48000.0, 960, 864, 48000}, Case{44100.0, 882, 793, 44100}, Case{8000.0, 160, 144, 8000},
                        Case{102350.0, 2047, 1842, 102350}, Case{192000.0, 2047, 2048, 192000}, Case{20.0, 0, 1, 20}}) {
    // Both modes start with a decay of 1000 ms, so the hang length equals the sample rate in
    // either of them.
    for (Mode mode : {Mode::Limiter, Mode::Leveller}) {
      AutomaticGainControl agc(c.sampleRateHz, mode);
      EXPECT_TRUE(agc.IsEnabled());
      EXPECT_EQ(agc.GetDelayLength(), c.delayLength) << c.sampleRateHz;
      EXPECT_EQ(agc.GetWindowLength(), c.windowLength) << c.sampleRateHz;
      EXPECT_EQ(agc.GetHangLength(), c.hangLength) << c.sampleRateHz;
      const auto delays = agc.GetProcessingDelays();
      ASSERT_EQ(delays.size(), 1u);
      EXPECT_EQ(delays[0].sampleCount, c.delayLength);
      EXPECT_EQ(delays[0].description, "Auto gain");
      EXPECT_TRUE(delays[0].valid);
      EXPECT_EQ(delays[0].samplePeriod, ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(c.sampleRateHz));
      // A disabled control hands blocks on without delaying them, so it must report no delay
      // either, or the reported latency would not match the signal.
      agc.SetEnabled(false);
      EXPECT_TRUE(agc.GetProcessingDelays().empty());
    }
  }
}

// Output samples are input from 960 samples earlier, so the timestamp has to go back by as many
// sample periods to keep sound and time together. One instance takes all three blocks, which shows
// that the shift depends neither on the block size nor on what ran before, and that an empty block
// is shifted too.
TEST(AutomaticGainControlTest, MovesEachBlockBackByTheLookAhead) {
  AutomaticGainControl agc(48000.0, Mode::Limiter);
  for (size_t size : {size_t{0}, size_t{1}, size_t{256}}) {
    const auto in = MakeSamplesBlock(std::vector<float>(size, 0.25f), 48000.0);
    const auto out = agc.ProcessAudioData(in);
    const auto expected = in->GetTimestamp() - ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(48000.0) * 960LL;
    EXPECT_EQ(out->GetTimestamp(), expected) << size;
    EXPECT_EQ(SamplesOf(out).size(), size);
  }
}

TEST(AutomaticGainControlTest, PassesQuietSignalsDelayedAtTheGainBelowTheThreshold) {
  struct Case {
    double amplitude;
  };
  // This is 0.8 * 10^((s - 0.1) * T) with slope s = -0.2 and threshold T = -1 dB * 0.05 = -0.05,
  // so the exponent is 0.015. The gain is constant below the threshold, whatever the level.
  const double gain = 0.8 * std::pow(10.0, 0.3 * 0.05);  // about 0.828
  // The threshold lies at an amplitude of 10^-0.05, about 0.891. The largest case, 0.85, comes
  // close but stays under it, and the envelopes start at 0.1, so the constant gain holds from the
  // first sample.
  for (const Case& c : {Case{0.001}, Case{0.1}, Case{0.5}, Case{0.85}}) {
    AutomaticGainControl agc(48000.0, Mode::Limiter);
    const auto input = Sine(9600, c.amplitude, 440.0, 48000.0);
    const auto output = ProcessInBlocks(agc, input, {256});
    // The delay line starts out silent, and a gain times zero is exactly zero, so these samples
    // can be compared without a tolerance.
    for (int n = 0; n < 960; ++n) ASSERT_EQ(output[n], 0.0f) << c.amplitude << " sample " << n;
    for (size_t n = 960; n < output.size(); ++n) {
      // The tolerance grows with the amplitude because float rounding does; a fixed one would say
      // little about the 0.001 case.
      ASSERT_NEAR(output[n], gain * input[n - 960], 1e-6 * c.amplitude + 1e-9) << c.amplitude << " sample " << n;
    }
  }
}

// The 18 ms window spans 3.6 periods of the 200 Hz sine, so its maximum sees a crest at every
// position and the level does not ripple with the waveform. That is why the settled output is a
// plainly scaled sine with a peak that can be worked out.
TEST(AutomaticGainControlTest, LimiterBringsLoudSinesBelowTheUpperLevelAndKeepsThemThere) {
  struct Case {
    double amplitude;
    double sampleRateHz;
  };
  for (const Case& c : {Case{1.0, 48000.0}, Case{2.0, 48000.0}, Case{4.0, 44100.0}, Case{10.0, 8000.0}}) {
    AutomaticGainControl agc(c.sampleRateHz, Mode::Limiter);
    const int rate = static_cast<int>(c.sampleRateHz);
    const auto input = Sine(rate * 2, c.amplitude, 200.0, c.sampleRateHz);
    const auto output = ProcessInBlocks(agc, input, {480});
    // Settled: L = log10(amplitude), so the output peak is 0.8 * amplitude^(1 - 1.2).
    const double settled = 0.8 * std::pow(c.amplitude, -0.2);
    // Waits for the delay plus ten attack time constants of 20 ms, at 48000 Hz 960 + 9600 = 10560
    // samples. By then e^-10, under 0.005 %, is left of the level step, well inside the 0.2 %
    // tolerance.
    const size_t afterAttack = static_cast<size_t>(agc.GetDelayLength() + 10 * 0.02 * c.sampleRateHz);
    // Each stretch of 100 ms holds 20 periods, so it is sure to contain crests. A remainder
    // shorter than that at the end is left out.
    for (size_t from = afterAttack; from + rate / 10 <= output.size(); from += rate / 10) {
      const double peak = PeakOf(output, from, from + rate / 10);
      EXPECT_NEAR(peak, settled, 2e-3 * settled) << c.amplitude << " from sample " << from;
      EXPECT_LT(peak, std::pow(10.0, -1.0 / 20.0)) << c.amplitude << " from sample " << from;
    }
  }
}

TEST(AutomaticGainControlTest, StepResponsesFollowTheTimeConstants) {
  // DC steps at 8000 Hz; the time to 63 % of the level change, counted from the sample on which
  // the window maximum changes (at once for a rise, one window length later for a fall).
  struct Case {
    const char* name;
    Mode mode;
    double from;
    double to;
    double timeConstantSeconds;
  };
  const double rate = 8000.0;
  // The larger of the fast and the slow envelope sets the gain, so a rise follows the quicker of
  // the two and a fall the slower. With a decay of 1000 ms the slow one rises in 0.3 s and falls
  // in 1 s. The limiter therefore shows its fast 0.02 s and 5 s, while the leveller rises with the
  // slow 0.3 s and falls with its fast 50 s.
  for (const Case& c : {Case{"limiter rise, fast attack", Mode::Limiter, 0.1, 10.0, 0.02},
                        Case{"limiter fall, fast release", Mode::Limiter, 10.0, 1.0, 5.0},
                        Case{"leveller rise, slow attack of the decay", Mode::Leveller, 0.1, 10.0, 0.3},
                        Case{"leveller fall, fast release", Mode::Leveller, 0.1, 0.001, 50.0}}) {
    AutomaticGainControl agc(rate, c.mode);
    const bool limiter = c.mode == Mode::Limiter;
    const double outputGain = limiter ? 0.8 : 0.7;
    const double slope = limiter ? -0.2 : -0.05;
    // Both envelopes start at -1 (0.1); a start elsewhere settles for 3 s first.
    const int settle = c.from == 0.1 ? 1000 : 24000;
    // Three time constants take the level through 95 % of the change, so the 63 % point lies well
    // inside the signal.
    const int stepLength = static_cast<int>(c.timeConstantSeconds * rate * 3);
    const auto input = Concat({std::vector<float>(settle, static_cast<float>(c.from)),
                               std::vector<float>(stepLength, static_cast<float>(c.to))});
    const auto output = ProcessInBlocks(agc, input, {4096});
    const int delay = agc.GetDelayLength();
    // The last sample of the old level, at settle - 1, stays in a window of W samples up to index
    // settle + W - 2. The maximum thus falls at settle + W - 1, which is 24143 for the limiter
    // fall with W = 144.
    const int start = settle + (c.to > c.from ? 0 : agc.GetWindowLength() - 1);
    const double a = std::log10(c.from);
    const double b = std::log10(c.to);
    const double threshold = limiter ? -0.05 : -6.0;
    // Stays at -1 when the level never gets there, which the comparison after the loop then
    // reports as a failure.
    int reached = -1;
    for (int n = start; n < static_cast<int>(output.size()); ++n) {
      // The gain at output sample n belongs to input sample n; the delayed input is known.
      const double gain = static_cast<double>(output[n]) / input[n - delay];
      // Solves gain = outputGain * 10^((slope - 1) * L) for L. For the limiter at L = 1 the gain
      // is 0.8 * 10^-1.2, about 0.0505, and the formula gives 1 back.
      const double L = std::log10(gain / outputGain) / (slope - 1.0);
      if (L <= threshold) continue;
      // The fraction works for both directions because numerator and divisor change sign together.
      // Rising from -1 to 1 the mark is L = 0.264; falling from -1 to -3 it is L = -2.264.
      if ((L - a) / (b - a) >= 1.0 - std::exp(-1.0)) {
        reached = n - start;
        break;
      }
    }
    const double expected = c.timeConstantSeconds * rate;
    EXPECT_NEAR(reached, expected, 0.01 * expected + 2) << c.name;
  }
}

TEST(AutomaticGainControlTest, HangHoldsTheSlowEnvelopeBeforeItReleases) {
  // Instant fast envelope, so the slow one shows once the level falls: decay 100 ms at 8000 Hz
  // gives a hang of 800 samples, a slow release of 0.05 s with hang and of 0.1 s without.
  struct Case {
    bool hang;
    int heldSamples;
    double releaseSeconds;
  };
  const double rate = 8000.0;
  for (const Case& c : {Case{true, 800, 0.05}, Case{false, 0, 0.1}}) {
    AutomaticGainControl agc(rate, Mode::Limiter);
    // The two zeros are the fast attack and release times. With them the fast envelope drops to
    // level 0 at once when the input falls from 10 to 1, and the slow one, still near 1, is the
    // larger and sets the gain.
    agc.UpdateParameters(c.hang, -1.0f, -20.0f, 100, rate, 0.0, 0.0, 0.8f);
    const auto input = Concat({std::vector<float>(8000, 10.0f), std::vector<float>(8000, 1.0f)});
    const auto output = ProcessInBlocks(agc, input, {1000});
    const int delay = agc.GetDelayLength();
    const int fall = 8000 + agc.GetWindowLength() - 1;
    // Inverts the gain law with slope -20 * 0.01 - 1 = -1.2. It divides by the delayed input, not
    // by a fixed level, because the delayed samples are still 10 for a while after the window
    // maximum has fallen: that happens at 8143, the delayed step arrives at 8160.
    auto level = [&](int n) { return std::log10(static_cast<double>(output[n]) / input[n - delay] / 0.8) / (-1.2); };
    // 8000 samples are more than 30 slow attack constants (240 samples each at this decay), so the
    // slow envelope has practically reached level 1.
    ASSERT_NEAR(level(fall - 1), 1.0, 1e-4) << c.hang;
    // Held: the slow envelope stays where it stood (just below 1) for the hang length.
    for (int n = fall; n < fall + c.heldSamples; ++n) ASSERT_NEAR(level(n), level(fall), 1e-7) << n;
    // Then it falls by 63 % over the release time constant.
    int reached = -1;
    for (int n = fall + c.heldSamples; n < static_cast<int>(output.size()); ++n) {
      // The level falls from 1 to 0, so 1 - level is directly the fraction of the change that is
      // done.
      if (1.0 - level(n) >= 1.0 - std::exp(-1.0)) {
        reached = n - (fall + c.heldSamples);
        break;
      }
    }
    EXPECT_NEAR(reached, c.releaseSeconds * rate, 0.01 * c.releaseSeconds * rate + 2) << c.hang;
  }
}

// Zeros are the critical input, as log10(0) is minus infinity and would stay in an envelope for
// good. The reference script below shows the law: 1e-8 is added first, so silence has level -8. At
// the other end 1e30 has level 30, and the settled limiter gain of about 8e-37 still fits a float.
TEST(AutomaticGainControlTest, SilenceAndExtremeSamplesGiveFiniteOutput) {
  struct Case {
    const char* name;
    std::vector<float> signal;
  };
  const float tiny = std::numeric_limits<float>::denorm_min();
  for (const Case& c :
       {Case{"silence", std::vector<float>(20000, 0.0f)}, Case{"denormals", std::vector<float>(20000, tiny)},
        Case{"silence then full scale", Concat({std::vector<float>(10000, 0.0f), Sine(10000, 1.0, 300, 8000)})},
        Case{"huge then silence", Concat({std::vector<float>(3000, 1e30f), std::vector<float>(17000, 0.0f)})}}) {
    for (Mode mode : {Mode::Limiter, Mode::Leveller}) {
      AutomaticGainControl agc(8000.0, mode);
      const auto output = ProcessInBlocks(agc, c.signal, {333});
      for (size_t n = 0; n < output.size(); ++n) {
        ASSERT_TRUE(std::isfinite(output[n])) << c.name << " sample " << n;
      }
    }
  }
}

// Compares for exact equality, so no step may depend on where a block ends. At 8000 Hz the delay
// is 160 samples: the sizes 159 and 161 lie on either side of it, 0 adds empty blocks, and 4096 is
// longer than the delay and the window.
TEST(AutomaticGainControlTest, StateCarriesAcrossBlocksWhateverTheirSizes) {
  const auto input = Concat(
      {Sine(4000, 0.05, 440.0, 8000.0), Sine(6000, 3.0, 440.0, 8000.0, 4000), Sine(10000, 0.3, 440.0, 8000.0, 10000)});
  for (Mode mode : {Mode::Limiter, Mode::Leveller}) {
    AutomaticGainControl whole(8000.0, mode);
    const auto expected = ProcessInBlocks(whole, input, {input.size()});
    for (const std::vector<size_t>& sizes :
         {std::vector<size_t>{1}, std::vector<size_t>{7, 256, 1}, std::vector<size_t>{159, 161, 0, 4096}}) {
      AutomaticGainControl chunked(8000.0, mode);
      ASSERT_EQ(ProcessInBlocks(chunked, input, sizes), expected) << "first size " << sizes[0];
    }
  }
}

TEST(AutomaticGainControlTest, DisabledControlLeavesBlocksAndStateAlone) {
  AutomaticGainControl agc(8000.0, Mode::Limiter);
  const std::vector<float> first(160, 0.5f);
  ProcessInBlocks(agc, first, {160});  // the delay line now holds 160 samples of 0.5
  agc.SetEnabled(false);
  const auto in = MakeSamplesBlock(std::vector<float>(100, 0.25f), 8000.0);
  const auto out = agc.ProcessAudioData(in);
  // Compares the pointers: a disabled control returns the very block it was given, not a copy.
  EXPECT_EQ(out, in);
  EXPECT_EQ(out->GetTimestamp(), in->GetTimestamp());
  EXPECT_EQ(SamplesOf(out), std::vector<float>(100, 0.25f));
  agc.SetEnabled(true);
  // Ten samples are fewer than the delay of 160, so the new 0.1 does not come out yet. What
  // appears is the oldest held 0.5 times the gain below the threshold, 0.828 * 0.5 = 0.414.
  const auto again = ProcessInBlocks(agc, std::vector<float>(10, 0.1f), {10});
  const float gain = static_cast<float>(0.8 * std::pow(10.0, 0.015));
  for (float sample : again) EXPECT_NEAR(sample, gain * 0.5f, 1e-6);
}

TEST(AutomaticGainControlTest, KeysListAndCloneCarryTheSettings) {
  AutomaticGainControl agc(8000.0, Mode::Leveller);
  const ZqKeyValueList list = agc.AsList();
  std::vector<std::string> keys;
  for (const auto& pair : list) keys.push_back(pair.Key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"enabled", "AGCHangEnabled", "AGCThreshold", "AGCSlopeFactor", "AGCDecay"}));
  EXPECT_EQ(agc.GetValueForKey("AGCThreshold").Get<float>(), -120.0f);
  EXPECT_EQ(agc.GetValueForKey("AGCSlopeFactor").Get<float>(), -5.0f);
  EXPECT_EQ(agc.GetValueForKey("AGCDecay").Get<int>(), 1000);
  EXPECT_FALSE(agc.GetValueForKey("AGCHangEnabled").Get<bool>());

  // A threshold of -1 dB on a leveller: quiet signals now get 0.8 * 10^((s - 0.1) * T) with the
  // leveller's slope, since the key form applies the output gain 0.8.
  agc.SetValueForKey("AGCThreshold", ZqValue(-1.0f));
  const auto output = ProcessInBlocks(agc, std::vector<float>(400, 0.01f), {400});
  // The exponent is -0.15 * -0.05 = 0.0075, so the gain is about 0.814. Sample 399 lies past the
  // 160 samples of delay and carries real input.
  EXPECT_NEAR(output[399], 0.01 * 0.8 * std::pow(10.0, (-0.05 - 0.1) * -0.05), 1e-8);

  // A clone keeps the settings, starts with a silent delay line and is enabled.
  agc.SetValueForKey("AGCDecay", ZqValue(250));
  // Disabled before cloning, so that the check below shows the clone does not take over this
  // state.
  agc.SetEnabled(false);
  const auto clone = std::dynamic_pointer_cast<AutomaticGainControl>(agc.Clone());
  ASSERT_TRUE(clone);
  EXPECT_TRUE(clone->IsEnabled());
  EXPECT_EQ(clone->GetSampleRate(), 8000.0);
  EXPECT_EQ(clone->GetValueForKey("AGCThreshold").Get<float>(), -1.0f);
  EXPECT_EQ(clone->GetValueForKey("AGCDecay").Get<int>(), 250);
  // The hang length follows from the cloned decay and rate: 250 ms at 8000 Hz are 2000 samples.
  EXPECT_EQ(clone->GetHangLength(), 2000);
  const auto cloned = ProcessInBlocks(*clone, std::vector<float>(400, 0.01f), {400});
  // Index 159 is the last output fed by the initial delay line. The source has 0.01 in its line by
  // now, so a copied line would show here.
  EXPECT_EQ(cloned[159], 0.0f);
  EXPECT_NEAR(cloned[399], output[399], 1e-9);
}

// Every refused call must leave the object as it was, so settings and rate are read back after
// each case. All cases share one instance, and a value that slipped through would also fail the
// cases after it.
TEST(AutomaticGainControlTest, RefusesBadSettingsWithoutChangingAnything) {
  AutomaticGainControl agc(8000.0, Mode::Limiter);
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string thrown;
  };
  // Holds valid new values for three keys and lacks the fourth. Had the update applied keys one at
  // a time, hang and threshold would have changed before AGCDecay was found missing.
  ZqKeyValueList missingDecay;
  missingDecay.AddOrOverwrite(ZqKeyValuePair("AGCHangEnabled", ZqValue(true)));
  missingDecay.AddOrOverwrite(ZqKeyValuePair("AGCThreshold", ZqValue(-3.0)));
  missingDecay.AddOrOverwrite(ZqKeyValuePair("AGCSlopeFactor", ZqValue(-10.0)));
  const std::string rate = "invalid_argument: AutomaticGainControl::UpdateParameters: sample rate must be > 0";
  const std::string times = "invalid_argument: AutomaticGainControl::UpdateParameters: times and decay must be >= 0";
  // The NaN cases matter for the form of the checks: NaN compares false with everything, so a test
  // written as rate <= 0 would let it pass.
  for (const Case& c : {
           Case{"missing key", [&] { agc.UpdateWithList(missingDecay); },
                "invalid_argument: ZqKeyValueList::Get() Invalid key: AGCDecay"},
           Case{"unknown key to set", [&] { agc.SetValueForKey("gain", ZqValue(1.0)); },
                "invalid_argument: AudioEffect::SetValueForKey: unknown key gain"},
           Case{"unknown key to get", [&] { agc.GetValueForKey("gain"); },
                "invalid_argument: AudioEffect::GetValueForKey: unknown key gain"},
           Case{"negative decay", [&] { agc.SetValueForKey("AGCDecay", ZqValue(-5)); }, times},
           Case{"negative time", [&] { agc.UpdateParameters(false, -1, -20, 1000, 8000.0, -0.02, 5.0, 0.8f); }, times},
           Case{"NaN time", [&] { agc.UpdateParameters(false, -1, -20, 1000, 8000.0, 0.02, std::nan(""), 0.8f); },
                times},
           Case{"zero rate", [&] { agc.UpdateParameters(false, -1, -20, 1000, 0.0, 0.02, 5.0, 0.8f); }, rate},
           Case{"negative rate", [] { AutomaticGainControl(-48000.0, Mode::Limiter); }, rate},
           Case{"NaN rate", [] { AutomaticGainControl(std::nan(""), Mode::Leveller); }, rate},
           Case{"infinite rate", [] { AutomaticGainControl(HUGE_VAL, Mode::Limiter); }, rate},
           Case{"unknown mode", [] { AutomaticGainControl(48000.0, static_cast<Mode>(2)); },
                "invalid_argument: AutomaticGainControl: unknown mode 2"},
       }) {
    EXPECT_EQ(ZqThrownText(c.call), c.thrown) << c.name;
    EXPECT_EQ(agc.GetValueForKey("AGCThreshold").Get<float>(), -1.0f) << c.name;
    EXPECT_EQ(agc.GetValueForKey("AGCDecay").Get<int>(), 1000) << c.name;
    EXPECT_FALSE(agc.GetValueForKey("AGCHangEnabled").Get<bool>()) << c.name;
    EXPECT_EQ(agc.GetSampleRate(), 8000.0) << c.name;
  }
}

namespace {

// The same law written out in numpy with float32 state: the window maximum taken directly over
// the last W levels, the coefficients from the time constants. Reads the parameters and the
// samples, prints the output samples.
constexpr const char* kReferenceScript = R"(
import sys
import numpy as np
f32 = np.float32
words = sys.stdin.read().split()
rate = float(words[0]); hang = words[1] == '1'; threshold = f32(words[2]); slope_factor = f32(words[3])
decay = int(words[4]); fast_attack = float(words[5]); fast_release = float(words[6]); out_gain = f32(words[7])
x = np.array([float(w) for w in words[8:]], dtype=np.float32)
T = f32(float(threshold) * 0.05); s = f32(float(slope_factor) * 0.01)
below = f32(float(out_gain) * 10.0 ** ((float(s) - 0.1) * float(T)))
fa = f32(1 - np.exp(-1 / (fast_attack * rate))); fr = f32(1 - np.exp(-1 / (fast_release * rate)))
D = float(f32(decay)) * rate
sa = f32(1 - np.exp(-3333.3333333333335 / D)); hang_length = int(D / 1000)
sr = f32(1 - np.exp(-20 / rate)) if hang else f32(1 - np.exp(-1000 / D))
delay = min(int(rate * 20 / 1000), 2047); W = min(max(int(rate * 18 / 1000), 1), 2048)
levels = np.log10(np.abs(x.astype(np.float64)) + 1e-8).astype(np.float32)
padded = np.concatenate([np.full(W - 1, -16.0, dtype=np.float32), levels])
vmax = np.lib.stride_tricks.sliding_window_view(padded, W).max(axis=1)
delayed = np.concatenate([np.zeros(delay, dtype=np.float32), x])[:len(x)]
def smooth(k, v, e):
    return f32(float(f32(k * v)) + (1.0 - float(k)) * float(e))
fast = f32(-1.0); slow = f32(-1.0); counter = 0
out = np.empty(len(x), dtype=np.float32)
for n in range(len(x)):
    v = vmax[n]
    fast = smooth(fa if v > fast else fr, v, fast)
    if not hang:
        slow = smooth(sa if v > slow else sr, v, slow)
    elif v > slow:
        slow = smooth(sa, v, slow); counter = 0
    elif counter < hang_length:
        counter += 1
    else:
        slow = smooth(sr, v, slow)
    L = max(fast, slow)
    g = f32(float(out_gain) * 10.0 ** ((float(s) - 1.0) * float(L))) if L > T else below
    out[n] = f32(g * delayed[n])
print(' '.join('%.9g' % v for v in out))
)";

}  // namespace

TEST(AutomaticGainControlTest, MatchesANumpyReferenceOfTheSameLaw) {
  ZQ_REQUIRE_PYTHON_MODULE("numpy");
  struct Case {
    const char* name;
    bool hang;
    float thresholdDb;
    float slopeFactor;
    int decayMs;
    double fastAttackSeconds;
    double fastReleaseSeconds;
    float outputGain;
  };
  const double rate = 8000.0;
  // The first three stretches continue one 440 Hz phase, each starting at the sum of the lengths
  // before it. The levels rise, fall and rise again, so attack, hang and release are all used
  // within 12000 samples.
  const auto input = Concat({Sine(2400, 0.05, 440.0, rate), Sine(4000, 3.0, 440.0, rate, 2400),
                             Sine(3000, 0.3, 440.0, rate, 6400), Sine(2600, 0.9, 97.0, rate, 9400)});
  ZqTestTempFolder folder;
  const auto script = folder / "agc_reference.py";
  ZqTestTempFolder::WriteFile(script, kReferenceScript);
  for (const Case& c : {Case{"limiter", false, -1.0f, -20.0f, 1000, 0.02, 5.0, 0.8f},
                        Case{"leveller", false, -120.0f, -5.0f, 1000, 2.0, 50.0, 0.7f},
                        Case{"fast with hang", true, -10.0f, -30.0f, 100, 0.005, 0.2, 1.0f}}) {
    // The mode given here has no effect on the comparison, because the next call replaces each
    // setting that the script also receives.
    AutomaticGainControl agc(rate, Mode::Limiter);
    agc.UpdateParameters(c.hang, c.thresholdDb, c.slopeFactor, c.decayMs, rate, c.fastAttackSeconds,
                         c.fastReleaseSeconds, c.outputGain);
    const auto output = ProcessInBlocks(agc, input, {300});

    std::ostringstream text;
    text.precision(17);
    // The script reads these eight words by position, so their order must match its header;
    // everything after them counts as a sample.
    text << rate << " " << (c.hang ? 1 : 0) << " " << c.thresholdDb << " " << c.slopeFactor << " " << c.decayMs << " "
         << c.fastAttackSeconds << " " << c.fastReleaseSeconds << " " << c.outputGain << "\n";
    // Nine significant digits bring a float back exactly, and the 17 used above do the same for a
    // double, so both sides start from identical numbers.
    text.precision(9);
    for (float v : input) text << v << " ";
    const auto answer = ZqRunReferenceTool("/usr/bin/python3 " + script.string(), text.str() + "\n");
    ASSERT_TRUE(answer) << c.name << ": the reference script failed";
    std::istringstream words(*answer);
    std::vector<double> expected;
    for (double v; words >> v;) expected.push_back(v);
    ASSERT_EQ(expected.size(), output.size()) << c.name;
    for (size_t n = 0; n < output.size(); ++n) {
      // The limit is absolute up to an output of 1 and relative beyond it.
      ASSERT_NEAR(output[n], expected[n], 1e-6 * std::max(1.0, std::fabs(expected[n]))) << c.name << " sample " << n;
    }
  }
}

// The delay line tells whether the state survived. If it did, the next ten samples are the held
// 0.5 times the new gain, for the second case 0.5 * 10^0.03 = 0.536 and so 0.268. A new rate
// changes the length of the line, which then starts again in silence.
TEST(AutomaticGainControlTest, ParameterChangesKeepTheSignalStateUnlessTheRateChanges) {
  struct Case {
    const char* name;
    std::function<void(AutomaticGainControl&)> change;
    bool cleared;
  };
  for (const Case& c : {
           Case{"decay by key", [](AutomaticGainControl& agc) { agc.SetValueForKey("AGCDecay", ZqValue(500)); }, false},
           Case{"same rate",
                [](AutomaticGainControl& agc) { agc.UpdateParameters(true, -3, -10, 200, 8000.0, 0.1, 1, 0.5f); },
                false},
           Case{"new rate",
                [](AutomaticGainControl& agc) { agc.UpdateParameters(false, -1, -20, 1000, 16000.0, 0.02, 5, 0.8f); },
                true},
       }) {
    AutomaticGainControl agc(8000.0, Mode::Limiter);
    ProcessInBlocks(agc, std::vector<float>(160, 0.5f), {160});  // the delay line holds 0.5
    c.change(agc);
    const auto output = ProcessInBlocks(agc, std::vector<float>(10, 0.01f), {10});
    for (float sample : output) {
      if (c.cleared) {
        EXPECT_EQ(sample, 0.0f) << c.name;
      } else {
        EXPECT_GT(sample, 0.2f) << c.name;
      }
    }
  }
}

TEST(AutomaticGainControlTest, SettingsChangeWhileAnotherThreadProcesses) {
  AutomaticGainControl agc(8000.0, Mode::Limiter);
  const auto input = Sine(256, 2.0, 440.0, 8000.0);
  std::thread setter([&] {
    for (int k = 0; k < 200; ++k) {
      agc.SetValueForKey("AGCThreshold", ZqValue(static_cast<float>(-1 - k % 10)));
      agc.SetValueForKey("AGCHangEnabled", ZqValue(k % 2 == 0));
      agc.SetEnabled(k % 3 != 0);
      (void)agc.GetProcessingDelays();
      (void)agc.AsList();
    }
  });
  for (int block = 0; block < 200; ++block) {
    // Which settings apply to a block depends on the timing of the threads, so the values cannot
    // be predicted and finiteness is what can be checked.
    for (float sample : ProcessInBlocks(agc, input, {256})) ASSERT_TRUE(std::isfinite(sample));
  }
  setter.join();
  // Read after the join, so the last write is certain: k = 199 gives -1 - 9 = -10.
  EXPECT_EQ(agc.GetValueForKey("AGCThreshold").Get<float>(), -10.0f);
}

}  // namespace automatic_gain_control_test
