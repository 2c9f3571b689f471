/*
 * Checks how the effect cuts a stream into overlapping frames, publishes a power spectrum for
 * them, and whether FFTValueTransformer derives the right levels from it. ProcessAudioData gathers
 * samples, and a full frame goes to a worker that publishes to the SpectrumRecorder. A waiting
 * frame can be replaced by the next one, so tests that count frames wait for one before they feed
 * another. A spectrum's timestamp marks the end of its frame, which lets the tests tell which
 * samples went into it.
 */
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>

#include "SpectrumTestSupport.h"

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace fftcalculator_effect_test {

namespace {

// 0.125 s at 48000 Hz are 6000 samples. With an overlap of 0.6, 3600 of them are used again and
// 2400 new ones complete the next frame.
const ZqTimeInterval k125ms(125'000'000);
const ZqTimeInterval k1ms(1'000'000);  // 48 samples, FFT length 64

std::vector<float> UnitSamples(size_t count) { return std::vector<float>(count, 1.0f); }

}  // namespace

TEST(FFTCalculatorEffect, SineGivesItsPowerAtThePeakAndItsLevel) {
  // A bin-centred frequency: bin 171 of 8192 at 48000 Hz.
  const double binCentredHz = 171.0 * kRateHz / 8192.0;
  // Full scale: a sample value of 1 is 10^(26/20) Pa, so an RMS of 10^(-26/20) is 1 Pa, 94 dB SPL.
  const double onePascalAmplitude = std::sqrt(2.0) * std::pow(10.0, -26.0 / 20.0);
  struct Case {
    const char* name;
    double frequencyHz;
    double amplitude;
    bool binCentred;  // the peak bin then holds the whole power
    double levelDb;   // unweighted, and A-weighted at 1 kHz
    double levelToleranceDb;
  };
  // The 120 is 94 + 26: a mean square of 1 lies 26 dB above one pascal. Amplitude 1 has a mean
  // square of 0.5, or -3.01 dB, and so gives 116.99 dB; amplitude 0.1 gives 96.99 dB.
  const std::vector<Case> cases = {
      {"full scale", binCentredHz, 1.0, true, 10.0 * std::log10(0.5) + 120.0, 0.05},
      {"-20 dB", binCentredHz, 0.1, true, 10.0 * std::log10(0.005) + 120.0, 0.05},
      {"-60 dB", binCentredHz, 0.001, true, 10.0 * std::log10(0.0000005) + 120.0, 0.05},
      {"1 kHz at 94 dB SPL", 1000.0, onePascalAmplitude, false, 94.0, 0.1},
  };
  for (const Case& c : cases) {
    FFTCalculatorEffect effect(k125ms, 0.6, SampleDataProcessorOptions::Ignore);
    // Declared after the effect, so it is destroyed first, while the effect it records from still
    // exists.
    SpectrumRecorder recorder(effect);
    const auto block = MonoBlock(Sine(c.amplitude, c.frequencyHz, 0, 6000), 0);
    // One block of exactly one frame. The effect only measures, so the same block comes back.
    EXPECT_EQ(effect.ProcessAudioData(block), block);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(effect.GetNumberOfSamples(), 6000);
    EXPECT_EQ(effect.GetNumberOfSamplesToOverlap(), 3600);

    const FFTCalculatorEffect::OutputData data = recorder.Data().front();
    // The 6000 samples go into an FFT of length 8192, which has 8192 / 2 + 1 = 4097 bins.
    ASSERT_EQ(data.spectrum.size(), 4097u);
    EXPECT_EQ(data.timestamp.GetNanoSeconds(), SampleTimeNs(6000));
    EXPECT_EQ(data.sampleRate, kRateHz);
    EXPECT_EQ(data.interval, k125ms);
    const auto peak = std::max_element(data.spectrum.begin(), data.spectrum.end());
    // Both frequencies peak in bin 171: the centred one lies exactly on it, and 1 kHz lies at
    // 170.67, which rounds to it.
    EXPECT_EQ(peak - data.spectrum.begin(), std::lround(c.frequencyHz * 8192.0 / kRateHz)) << c.name;
    const double meanSquare = c.amplitude * c.amplitude / 2.0;
    if (c.binCentred) {
      // Compared as a ratio, so the tolerance of 1 percent means the same for a mean square of 0.5
      // as for 0.0000005. A tone between two bins spreads its power over several, so this holds
      // for the centred ones alone.
      EXPECT_NEAR(*peak / meanSquare, 1.0, 0.01) << c.name;
    }

    // The corrected sum over all bins is the signal's mean square power.
    FFTValueTransformer transformer;
    transformer.AddFFTData(data);
    const auto set = transformer.GetCurrentValueSet();
    ASSERT_TRUE(set);
    EXPECT_NEAR(set->GetData<FFTValueTransformer::FFTValueSet::NoWeightedData>().level, c.levelDb, c.levelToleranceDb)
        << c.name;
    // Turns the level back into a pressure: 94 dB gives 1 Pa, and the full-scale 116.99 dB give
    // about 14.1 Pa.
    const double pascal = std::pow(10.0, (c.levelDb - 94.0) / 20.0);
    EXPECT_NEAR(set->GetData<FFTValueTransformer::FFTValueSet::PaData>().level, pascal, pascal * 0.01) << c.name;
    // A-weighting leaves 1 kHz unchanged, so the weighted level must equal the unweighted one
    // there. The exact comparison works because the case holds the same literal.
    if (c.frequencyHz == 1000.0) {
      EXPECT_NEAR(set->GetData<FFTValueTransformer::FFTValueSet::AWeightedData>().level, c.levelDb, c.levelToleranceDb)
          << c.name;
    }
  }
}

TEST(FFTCalculatorEffect, PublishesOneSpectrumPerHopInFrameOrderOnOneQueue) {
  FFTCalculatorEffect effect(k125ms, 0.6, SampleDataProcessorOptions::Ignore);
  SpectrumRecorder recorder(effect);
  // 6000 samples make the first frame; each further 2400 samples one more.
  const std::vector<size_t> blocks = {3000, 3000, 2400, 1000, 1400, 2400};
  // After each block the totals are 3000, 6000, 8400, 9400, 10800 and 13200, so the first and the
  // fourth block complete no frame.
  const std::vector<long long> frameEnds = {6000, 8400, 10800, 13200};
  long long first = 0;
  size_t published = 0;
  for (const size_t count : blocks) {
    effect.ProcessAudioData(MonoBlock(Sine(0.5, 1000.0, first, count), first));
    first += static_cast<long long>(count);
    // Counts the frame ends the stream has reached so far, which is the number of spectra due by
    // now.
    const size_t expected = static_cast<size_t>(
        std::count_if(frameEnds.begin(), frameEnds.end(), [&](long long end) { return end <= first; }));
    // Waits only after a block that completed a frame; a wait after the others would have nothing
    // new to wait for.
    if (expected > published) {
      ASSERT_TRUE(recorder.WaitFor(expected));
      published = expected;
    }
  }
  const auto data = recorder.Data();
  ASSERT_EQ(data.size(), frameEnds.size());
  for (size_t i = 0; i < data.size(); ++i) {
    // The timestamps advance by one hop of 2400 samples, which shows that no frame was skipped or
    // published out of order.
    EXPECT_EQ(data[i].timestamp.GetNanoSeconds(), SampleTimeNs(frameEnds[i])) << "frame " << i;
  }
  EXPECT_FALSE(recorder.Overlapped());
}

// Waiting for what was fed: on return every completed frame has been published, and a frame
// still filling (or nothing fed at all) does not hold the caller.
TEST(FFTCalculatorEffect, WaitUntilPublishedReturnsOnceEveryCompletedFrameIsOut) {
  struct Case {
    std::vector<size_t> blocks;  // samples of each block; 6000 make a frame, 2400 more the next
    size_t published;
  };
  // 12000 samples complete the frames ending at 6000, 8400 and 10800; the next would end at 13200.
  // With 6000 + 1200 the second frame is only half way through its hop.
  const std::vector<Case> cases = {{{}, 0},           {{3000}, 0},       {{6000}, 1}, {{3000, 3000}, 1},
                                   {{6000, 1200}, 1}, {{6000, 2400}, 2}, {{12000}, 3}};
  for (const Case& c : cases) {
    FFTCalculatorEffect effect(k125ms, 0.6, SampleDataProcessorOptions::Ignore);
    SpectrumRecorder recorder(effect);
    long long first = 0;
    for (const size_t count : c.blocks) {
      effect.ProcessAudioData(MonoBlock(Sine(0.5, 1000.0, first, count), first));
      first += static_cast<long long>(count);
    }
    effect.WaitUntilPublished();
    const auto data = recorder.Data();
    // Frames fed without a pause may replace one another, so the exact count is not fixed, but one
    // completed frame must give at least one spectrum.
    ASSERT_GE(data.size(), std::min<size_t>(c.published, 1)) << first << " samples";
    // A frame completed while the worker was busy may replace the one before it.
    EXPECT_LE(data.size(), c.published) << first << " samples";
    if (!data.empty()) {
      // Whatever was replaced, the newest frame must come out: for three frames it ends at 6000 +
      // 2400 * 2 = 10800.
      EXPECT_EQ(data.back().timestamp.GetNanoSeconds(),
                SampleTimeNs(6000 + 2400 * static_cast<long long>(c.published - 1)))
          << "the last completed frame is out, " << first << " samples";
    }
  }
}

TEST(FFTCalculatorEffect, MeasuresOnlyBlocksWhollyInsideTheTimeWindow) {
  // The first block (samples 0 to 47) would complete a frame by itself; when it is skipped the
  // first frame ends with the second block (samples 48 to 95).
  struct Case {
    const char* name;
    long long windowStart;
    long long windowEnd;
    // Given as a sample position; -1 stands for a window that holds neither block.
    long long firstFrameEnd;
    size_t frames;
  };
  // A block is measured when both its start and its end lie in the window, edges included. A
  // window from sample 1 therefore rejects the block from 0 to 48, while one from 48 to 96 accepts
  // the block that fills it exactly.
  const std::vector<Case> cases = {
      {"whole stream inside", 0, 96, 48, 2},
      {"window starts inside the first block", 1, 96, 96, 1},
      {"window ends inside the first block", -100, 47, -1, 1},
      {"window starts exactly at the second block", 48, 96, 96, 1},
  };
  for (const Case& c : cases) {
    FFTCalculatorEffect effect(k1ms, 0.0, SampleDataProcessorOptions::Ignore);
    SpectrumRecorder recorder(effect);
    // Set before the first block, because the window is meant to apply to both blocks.
    effect.SetRectangularTimeWindow(ZqTimestamp(SampleTimeNs(c.windowStart)), ZqTimestamp(SampleTimeNs(c.windowEnd)));
    effect.ProcessAudioData(MonoBlock(UnitSamples(48), 0));
    if (c.firstFrameEnd == 48) {
      // Waiting here keeps the next frame from replacing this one before the worker takes it.
      ASSERT_TRUE(recorder.WaitFor(1)) << c.name;
    }
    effect.ProcessAudioData(MonoBlock(UnitSamples(48), 48));
    if (c.firstFrameEnd < 0) {
      // Nothing inside: a later window shows that no sample was kept.
      effect.SetRectangularTimeWindow(ZqTimestamp::DistantPast(), ZqTimestamp::DistantFuture());
      effect.ProcessAudioData(MonoBlock(UnitSamples(48), 96));
      ASSERT_TRUE(recorder.WaitFor(1)) << c.name;
      // The frame is exactly the third block, 96 + 48 = 144. Samples kept from the rejected blocks
      // would have completed it earlier.
      EXPECT_EQ(recorder.Data().front().timestamp.GetNanoSeconds(), SampleTimeNs(144)) << c.name;
      continue;
    }
    // Every frame is in before the recorder goes.
    ASSERT_TRUE(recorder.WaitFor(c.frames)) << c.name;
    EXPECT_EQ(recorder.Data().front().timestamp.GetNanoSeconds(), SampleTimeNs(c.firstFrameEnd)) << c.name;
  }
}

TEST(FFTCalculatorEffect, DisabledEffectPassesBlocksUnmeasured) {
  FFTCalculatorEffect effect(k1ms, 0.0, SampleDataProcessorOptions::Ignore);
  SpectrumRecorder recorder(effect);
  effect.SetEnabled(false);
  const auto skipped = MonoBlock(UnitSamples(48), 0);
  EXPECT_EQ(effect.ProcessAudioData(skipped), skipped);
  effect.SetEnabled(true);
  effect.ProcessAudioData(MonoBlock(UnitSamples(48), 48));
  ASSERT_TRUE(recorder.WaitFor(1));
  // The first frame ends at 96 and not at 48, so the block passed while the effect was off added
  // no samples.
  EXPECT_EQ(recorder.Data().front().timestamp.GetNanoSeconds(), SampleTimeNs(96));
  // 48 samples use an FFT of length 64, which gives 64 / 2 + 1 = 33 bins.
  EXPECT_EQ(recorder.Data().front().spectrum.size(), 33u);
}

TEST(FFTCalculatorEffect, LossyBlockDropsThePartialFrameOnlyWithReset) {
  // 20 good samples, 20 lost ones, then 48 good ones.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<AudioEffect>()> make;
    long long firstFrameEnd;
  };
  // Reset drops the first 20 samples and the lost ones, so the frame is the last block, 40 + 48 =
  // 88. Ignore counts them all, and 20 + 20 + 8 samples end the frame at 48. The clone does not
  // carry the Reset handling over and ends its frame like Ignore.
  const std::vector<Case> cases = {
      {"reset", [] { return std::make_shared<FFTCalculatorEffect>(k1ms, 0.0, SampleDataProcessorOptions::Reset); }, 88},
      {"ignore", [] { return std::make_shared<FFTCalculatorEffect>(k1ms, 0.0, SampleDataProcessorOptions::Ignore); },
       48},
      {"clone of reset", [] { return FFTCalculatorEffect(k1ms, 0.0, SampleDataProcessorOptions::Reset).Clone(); }, 48},
  };
  for (const Case& c : cases) {
    // Clone gives a pointer to the base class. The static cast holds because each factory above
    // creates an FFTCalculatorEffect.
    auto effect = std::static_pointer_cast<FFTCalculatorEffect>(c.make());
    SpectrumRecorder recorder(*effect);
    effect->ProcessAudioData(MonoBlock(UnitSamples(20), 0));
    effect->ProcessAudioData(MonoBlock(UnitSamples(20), 20, 7));
    effect->ProcessAudioData(MonoBlock(UnitSamples(48), 40));
    ASSERT_TRUE(recorder.WaitFor(1)) << c.name;
    EXPECT_EQ(recorder.Data().front().timestamp.GetNanoSeconds(), SampleTimeNs(c.firstFrameEnd)) << c.name;
  }
}

TEST(FFTCalculatorEffect, LeavesLostDataOutOfItsFramesWhenAsked) {
  // 20 good samples, 20 lost ones, 48 good ones, then only lost ones: the first frame is the 48
  // good samples up to sample 68, and the lost data after it makes no frame.
  FFTCalculatorEffect effect(k1ms, 0.0, SampleDataProcessorOptions::Ignore);
  // Here the lost samples are left out one block at a time and the partial frame is kept, unlike
  // Reset, which starts the frame again.
  effect.SetLeavesOutLostData(true);
  SpectrumRecorder recorder(effect);
  effect.ProcessAudioData(MonoBlock(UnitSamples(20), 0));
  effect.ProcessAudioData(MonoBlock(UnitSamples(20), 20, 7));
  effect.ProcessAudioData(MonoBlock(UnitSamples(48), 40));
  // If they counted, these 240 samples and the 20 good ones left over would fill five more frames.
  // The 20 alone stay a partial frame, which WaitUntilPublished does not wait for.
  effect.ProcessAudioData(MonoBlock(UnitSamples(240), 88, 7));
  effect.WaitUntilPublished();
  const auto data = recorder.Data();
  ASSERT_EQ(data.size(), 1u);
  // The frame takes samples 0 to 19 and 40 to 67, 20 + 28 = 48 good ones, and its time is that of
  // the last good sample's end in the stream.
  EXPECT_EQ(data.front().timestamp.GetNanoSeconds(), SampleTimeNs(68));
}

TEST(FFTCalculatorEffect, RefusesOverlapFactorsOutsideTheUnitInterval) {
  const std::string refused =
      "runtime_error: FFTCalculatorEffect::FFTCalculatorEffect(ZqTimeInterval, double, "
      "SampleDataProcessorOptions::DataLossHandling): overlap factor must be in [0.0, 1.0]";
  struct Case {
    double overlap;
    std::string expected;
  };
  // Both ends of the range are accepted. NaN compares false with every number, so the check has to
  // reject it as well as values that lie outside. An overlap of 1.0 passes here and fails later,
  // when audio arrives.
  const std::vector<Case> cases = {
      {1.5, refused},
      {-0.1, refused},
      {std::numeric_limits<double>::quiet_NaN(), refused},
      {0.0, "(nothing thrown)"},
      {1.0, "(nothing thrown)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZqThrownText([&] { FFTCalculatorEffect effect(k125ms, c.overlap, SampleDataProcessorOptions::Ignore); }),
              c.expected)
        << c.overlap;
  }
}

TEST(FFTCalculatorEffect, FrameThatCannotAdvanceFailsAtEveryBlock) {
  // An overlap of 1.0 keeps all 6000 samples for the next frame, so no new ones would ever be
  // taken in. The constructor accepts this, and the error comes with the first block.
  FFTCalculatorEffect effect(k125ms, 1.0, SampleDataProcessorOptions::Ignore);
  const std::string expected =
      "invalid_argument: SampleDataProcessor numberOfSamplesToOverlap cannot be larger or equal than "
      "numberOfSamplesToAccumulate";
  EXPECT_EQ(ZqThrownText([&] { effect.ProcessAudioData(MonoBlock(UnitSamples(48), 0)); }), expected);
  // The second block fails with the same text, so the first failure must not leave the effect
  // looking configured.
  EXPECT_EQ(ZqThrownText([&] { effect.ProcessAudioData(MonoBlock(UnitSamples(48), 48)); }), expected);
}

TEST(FFTCalculatorEffect, ReconfiguredEffectRestartsWithTheNewFrame) {
  FFTCalculatorEffect effect(k1ms, 0.0, SampleDataProcessorOptions::Ignore);
  SpectrumRecorder recorder(effect);
  effect.ProcessAudioData(MonoBlock(UnitSamples(48), 0));
  ASSERT_TRUE(recorder.WaitFor(1));
  effect.ProcessAudioData(MonoBlock(UnitSamples(20), 48));  // partial, dropped by the change
  // 2 ms are 96 samples, and half of them, 48, overlap.
  effect.UpdateNumberOfSamplesToCalculate(ZqTimeInterval(2'000'000), 0.5);
  EXPECT_TRUE(effect.IsEnabled());
  EXPECT_EQ(effect.GetNumberOfSamples(), 96);
  EXPECT_EQ(effect.GetNumberOfSamplesToOverlap(), 48);
  effect.ProcessAudioData(MonoBlock(UnitSamples(96), 68));
  // The recorder still holds the spectrum from before the change, so the new one is the second
  // entry.
  ASSERT_TRUE(recorder.WaitFor(2));
  const auto data = recorder.Data();
  // 96 samples use an FFT of length 128, so there are 128 / 2 + 1 = 65 bins.
  EXPECT_EQ(data[1].spectrum.size(), 65u);
  // 68 + 96 = 164. Had the 20 partial samples been kept, the frame would have ended at 48 + 96 =
  // 144.
  EXPECT_EQ(data[1].timestamp.GetNanoSeconds(), SampleTimeNs(164));
  EXPECT_EQ(data[1].interval, ZqTimeInterval(2'000'000));
}

TEST(FFTCalculatorEffect, NearestPowerOfTwo) {
  // 3, 6 and 12 lie midway between two powers and go up, to 4, 8 and 16. 5 and 9 go down to the
  // nearer one, and a power of two, 1 included, stays as it is.
  const std::vector<std::pair<unsigned, unsigned>> cases = {{9, 8}, {12, 16}, {16, 16}, {1, 1},      {2, 2},
                                                            {3, 4}, {5, 4},   {6, 8},   {1000, 1024}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(FFTCalculatorEffect::GetNearestPowerOfTwo(value), expected) << value;
  }
}

}  // namespace fftcalculator_effect_test
