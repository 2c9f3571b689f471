/*
 * Tests the filter-and-sum beam: its sizes, its windows, its sound and how it takes up new
 * steering. A rig feeds periods of samples into a buffer, MakeFilterAndSum describes the filters,
 * and MakeBeamformer builds a beamformer on both. A test then pulls blocks from that beamformer,
 * or makes a subarray of its own and runs it with BeamformOnce. Such a subarray needs
 * PerformArrayConfigSetup and then SteeringHasChanged before it gives sound. A block is computed
 * from three periods, so the sound tests feed at least two periods before the one whose output
 * they check.
 */
#include <core/listening/beamformer/FilterAndSumBeamformer.h>
#include <core/listening/beamformer/Subarray.h>

#include "listening/beamformer/BeamformerTestFakes.h"

#include <core/beamforming/filterandsum/FilterAndSumCalculator.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace filter_and_sum_beamformer_test {

namespace {

constexpr double kRate = 44100.0;
constexpr double kSoundSpeed = 343.0;

// A filter-and-sum subarray with a filter of 2 (entries - 1) bins and the per-microphone
// weights, constant over the bins (missing weights are 1).
std::shared_ptr<const BeamformingConfiguration> MakeFilterAndSum(const SingleArrayRig& rig, int entries,
                                                                 const std::vector<float>& weights = {}) {
  FilterAndSumConfig config;
  // The entries are the single-sided bins, both ends included: 17 entries make a filter of 32
  // samples and 513 make one of 1024. One entry gives a length of 0, which the set-up test uses as
  // a bad size.
  config.filterSize = 2 * (entries - 1);
  for (int i = 0; i < entries; ++i) {
    config.phasemodeOrderMapping[static_cast<float>(i)] = {{0, 1.0f}};
  }
  // The weights are keyed by microphone ids made from positions relative to the mass centre of the
  // group, so the element's transform is moved back by that centre before any id is made.
  const ZqPoint3<float> massCenter = rig.group->GetArrayGroupMassCenter(rig.vectors);
  ZqAffineTransform<float> transform = rig.group->GetArrayGroupElementWithIndex(0).GetTransform();
  transform.Translate(massCenter * -1.0f);
  for (size_t m = 0; m < rig.vectors[0].size(); ++m) {
    // Weights go by microphone index, so a short list leaves the remaining microphones at 1 and
    // surplus weights are ignored.
    const float weight = m < weights.size() ? weights[m] : 1.0f;
    config.broadsideElementWeighting[BeamformingConfig::MicrophonePositionId(rig.vectors[0][m], transform)] =
        std::vector<float>(static_cast<size_t>(entries), weight);
  }
  BeamformingConfiguration::SubarrayMap map;
  map[rig.array->GetBeamformerSampleRate()].emplace_back(
      SubarrayConfiguration({-1.0, -1.0}, {-1.0, -1.0}, config),
      BeamformingConfiguration::SubarrayFilter{{-1.0, -1.0}, std::make_shared<FakeBandFilter>(1.0f)});
  return std::make_shared<const BeamformingConfiguration>(BeamformingConfiguration::HighQualityAudio,
                                                          BeamformingConfiguration::Description{"test", ""}, "",
                                                          BeamformingConfiguration::FilterAndSum, std::move(map));
}

FilterAndSumConfig ConfigOf(const BeamformingConfiguration& configuration, double rate) {
  // Takes the first subarray at the rate; std::get throws if its parameters are of another kind
  // than filter-and-sum.
  return std::get<FilterAndSumConfig>(configuration.GetSubarrayConfiguration(rate, 0).GetParameters());
}

std::unique_ptr<Beamformer> MakeBeamformer(SingleArrayRig& rig, std::shared_ptr<const BeamformingConfiguration> config,
                                           std::size_t groupIndex = 0) {
  // The beamformer is given the address of the rig's endpoint, so the rig must outlive it. Callers
  // declare the rig first, which makes the beamformer go first. The 1 is the interpolation factor;
  // the test that varies it builds its beamformers itself.
  auto beamformer = std::make_unique<Beamformer>(groupIndex, std::move(config), rig.group, rig.vectors, &rig.endpoint,
                                                 kSoundSpeed, rig.buffer, 1, BeamformerType::Focused);
  beamformer->SetArrayConfiguration(rig.array, BeamformingComplexity::Full);
  return beamformer;
}

// Uniform int16 noise, one row per channel.
std::vector<std::vector<int16_t>> Noise(int channels, int frames, unsigned seed) {
  // The generator is seeded by the caller, so a failing run can be repeated with the same samples.
  std::mt19937 generator(seed);
  std::uniform_int_distribution<int> sample(-8000, 8000);
  std::vector<std::vector<int16_t>> rows(static_cast<size_t>(channels),
                                         std::vector<int16_t>(static_cast<size_t>(frames)));
  for (auto& row : rows) {
    for (auto& value : row) {
      value = static_cast<int16_t>(sample(generator));
    }
  }
  return rows;
}

std::vector<float> Samples(const std::shared_ptr<const ProcessingBlock>& block) {
  // Reads the block as floats and copies them out, so the result no longer depends on the block.
  // The block must not be null; tests that may get none check before calling.
  const auto* data = static_cast<const float*>(block->GetData()->Data());
  return std::vector<float>(data, data + block->GetData()->Size() / sizeof(float));
}

// The impulse response of one column of single-sided filters of a transform of n samples,
// lags -n/2 .. n/2 - 1 at index lag + n/2, scaled by n (the inverse transform does not divide).
std::vector<double> ImpulseResponse(const ZqMatrix<std::complex<float>>& filters, int column, int n) {
  std::vector<double> h(static_cast<size_t>(n), 0.0);
  for (int lag = -n / 2; lag < n / 2; ++lag) {
    double sum = 0.0;
    for (int k = 0; k <= n / 2; ++k) {
      const std::complex<double> value(filters.At(k, column));
      // Sums the real part of each bin times its rotation at this lag, a plain inverse transform
      // that shares no code with the one under test.
      const double angle = 2.0 * M_PI * k * lag / n;
      const double term = value.real() * std::cos(angle) - value.imag() * std::sin(angle);
      // Bins 0 and n/2 are their own mirror images and count once. Each bin between them also
      // stands for its conjugate in the missing half, so it counts twice.
      sum += (k == 0 || k == n / 2) ? term : 2.0 * term;
    }
    // Negative lags go in the first half: with n = 1024, lag -512 is at index 0 and lag 0 at index
    // 512.
    h[static_cast<size_t>(lag + n / 2)] = sum;
  }
  return h;
}

}  // namespace

TEST(FilterAndSumBeamformerTest, SizesFollowTheBlockAndTheFilterLength) {
  // The margin is what the three periods exceed the filter by, halved and never below 0, and the
  // window is the three periods less both margins. A block of 20 with a filter of 32 gives (60 -
  // 32) / 2 = 14 and 60 - 28 = 32. With a block of 16 and a filter of 128 the margin is 0 and the
  // window is all 48 samples. The transform has the filter's length and n/2 + 1 bins.
  const struct {
    int block;
    int entries;
    uint64_t filter, margin, window, transform;
    int bins;
  } cases[] = {
      {512, 513, 1024, 256, 1024, 1024, 513},
      {16, 17, 32, 8, 32, 32, 17},
      {16, 65, 128, 0, 48, 128, 65},  // the filter is longer than the three periods
      {20, 17, 32, 14, 32, 32, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    SingleArrayRig rig({{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}}, kRate, c.block);
    auto configuration = MakeFilterAndSum(rig, c.entries);
    auto beamformer = MakeBeamformer(rig, configuration);
    FilterAndSumBeamformer subarray(*beamformer, 0, ConfigOf(*configuration, kRate), rig.array);
    EXPECT_FALSE(subarray.IsInitialized());
    subarray.PerformArrayConfigSetup();
    EXPECT_TRUE(subarray.IsInitialized());
    EXPECT_EQ(subarray.GetChannelCount(), 2);
    EXPECT_EQ(subarray.GetBlockLength(), c.block);
    EXPECT_EQ(subarray.GetSegmentLength(), 3u * c.block);
    EXPECT_EQ(subarray.GetFilterLength(), c.filter);
    EXPECT_EQ(subarray.GetMargin(), c.margin);
    EXPECT_EQ(subarray.GetWindowLength(), c.window);
    EXPECT_EQ(subarray.GetTransformSize().Value(), c.transform);
    EXPECT_EQ(subarray.GetBinCount(), c.bins);
  }
}

// The overlap-add copies one block out of the window and the window must fit the transform:
// sizes that break either are refused when the subarray is made.
TEST(FilterAndSumBeamformerTest, WindowsThatDoNotFitAreRefusedAtSetUp) {
  // The halved margin rounds down, so an odd block can make the window longer than the filter: 45
  // samples less a filter of 32 leave 13, the margin is 6 and the window is 33, one more than the
  // transform holds. In the last case the window of 16 just covers the block, and it is the
  // transform that is too short.
  const struct {
    int block;
    int entries;
    const char* error;
  } cases[] = {
      {64, 17,
       "invalid_argument: FilterAndSumBeamformer: the window of 32 samples is shorter than a block of 64 samples"},
      {15, 17,
       "invalid_argument: FilterAndSumBeamformer: the window of 33 samples is longer than the transform of 32 "
       "samples"},
      {16, 0,
       "invalid_argument: FilterAndSumBeamformer: the window of 0 samples is shorter than a block of 16 samples"},
      {16, 1,
       "invalid_argument: FilterAndSumBeamformer: the window of 0 samples is shorter than a block of 16 samples"},
      {16, 9, "invalid_argument: ZqRealFourierTransform: FFT length must be at least 32, got 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    SingleArrayRig rig({{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}}, kRate, c.block);
    auto configuration = MakeFilterAndSum(rig, c.entries);
    // The beamformer gets a plain delay-and-sum configuration, so the bad sizes are first met in
    // Subarray::Create and the text caught below comes from there.
    auto beamformer = MakeBeamformer(rig, rig.Configuration(1.0f));
    EXPECT_EQ(ZqThrownText([&] {
                Subarray::Create(0, configuration->GetSubarrayConfiguration(kRate, 0), beamformer.get(), rig.array);
              }),
              c.error);
  }
}

TEST(FilterAndSumBeamformerTest, ChannelsAreSpreadOverAtMostFourJobs) {
  using Ranges = std::vector<std::pair<int, int>>;
  // Ranges are half-open and as long as a quarter of the channels, rounded up. Nine channels give
  // ranges of 3, so three jobs are enough; five give ranges of 2 and a last one of 1. No channels
  // means no jobs, not one empty range.
  const struct {
    int channels;
    Ranges ranges;
  } cases[] = {
      {64, {{0, 16}, {16, 32}, {32, 48}, {48, 64}}},
      {9, {{0, 3}, {3, 6}, {6, 9}}},
      {5, {{0, 2}, {2, 4}, {4, 5}}},
      {1, {{0, 1}}},
      {0, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FilterAndSumBeamformer::JobRanges(c.channels), c.ranges) << c.channels;
  }
}

TEST(FilterAndSumBeamformerTest, AnalysisAndSynthesisWindowsSumToOneAtTheHop) {
  // The pairs include hops that do not divide the window, where the number of overlapping windows
  // changes from sample to sample, and a hop as long as the window, where a single window covers
  // each sample and the two factors alone must multiply to one.
  const struct { size_t window, hop; } cases[] = {{1024, 512}, {32, 16}, {48, 16}, {33, 15}, {512, 512}, {100, 37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.window) + "/" + std::to_string(c.hop));
    std::vector<float> analysis(c.window);
    for (size_t j = 0; j < c.window; ++j) {
      analysis[j] = ZqWeightings::GetWindowFunctionFactor<float>(ZqWeightings::Hamming, j, c.window, Periodic);
    }
    const auto synthesis = FilterAndSumBeamformer::SynthesisWindow(analysis, c.hop);
    // Every sample of a long signal is covered by the windows at all shifts of the hop.
    for (long long n = 0; n < static_cast<long long>(c.window); ++n) {
      double sum = 0.0;
      // Goes through every window start that still covers sample n and keeps the multiples of the
      // hop. For window 33 and hop 15, sample 0 is covered from starts -30, -15 and 0, which read
      // window positions 30, 15 and 0. The remainder is brought into 0 .. hop - 1 first, because
      // C++ gives negative remainders for negative starts.
      for (long long start = n - static_cast<long long>(c.window) + 1; start <= n; ++start) {
        if (((start % static_cast<long long>(c.hop)) + static_cast<long long>(c.hop)) % static_cast<long long>(c.hop) ==
            0) {
          sum +=
              static_cast<double>(analysis[static_cast<size_t>(n - start)]) * synthesis[static_cast<size_t>(n - start)];
        }
      }
      EXPECT_NEAR(sum, 1.0, 1e-5) << n;
    }
  }
}

// Two seconds of noise through the subarray against the direct convolution of each microphone
// with the impulse response of its filter, summed. The steering keeps the filters to whole
// sample delays (microphones on the steering axis, one sample of sound travel apart), which the
// windowed overlap-add reproduces; fractional delays it only approximates.
TEST(FilterAndSumBeamformerTest, MatchesTheDirectConvolutionOfEveryMicrophone) {
  const float step = static_cast<float>(kSoundSpeed / kRate);  // one sample of sound travel
  const struct {
    const char* name;
    std::vector<ZqPoint3<float>> positions;
    std::vector<float> weights;
  } cases[] = {
      {"level array ahead",
       {{0.0f, 0.0f, 0.0f}, {0.01f, 0.0f, 0.0f}, {-0.01f, 0.0f, 0.0f}, {0.0f, 0.01f, 0.0f}},
       {1.0f, 0.5f, 2.0f, 1.0f}},
      {"one microphone a sample behind",
       {{0.0f, 0.0f, 0.0f}, {0.01f, 0.0f, 0.0f}, {-0.01f, 0.0f, 0.0f}, {0.0f, 0.0f, -step}},
       {1.0f, 1.0f, 0.5f, 1.5f}},
  };
  constexpr int kBlock = 512;
  constexpr int kEntries = 513;
  constexpr int kTransform = 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SingleArrayRig rig(c.positions, kRate, kBlock);
    auto configuration = MakeFilterAndSum(rig, kEntries, c.weights);
    auto beamformer = MakeBeamformer(rig, configuration);
    // So far away that the wave is practically level at the array: a microphone 0.01 m off the
    // axis is only about 5e-8 m further from the focus, against 0.0078 m for one sample. The
    // delays therefore stay whole samples.
    const ZqPoint3<float> focus(0.0f, 0.0f, 1000.0f);
    beamformer->SetMultiArrayFocalPoint(focus);

    const int channels = static_cast<int>(c.positions.size());
    // 88200 samples hold 172 whole blocks of 512. The noise is two blocks longer, for the two
    // periods fed before the first pull.
    const int blocks = static_cast<int>(2.0 * kRate) / kBlock;
    const int frames = (blocks + 2) * kBlock;
    const auto noise = Noise(channels, frames, 7);
    const auto sample = [&](int channel, int frame) {
      return frame < frames ? static_cast<double>(noise[static_cast<size_t>(channel)][static_cast<size_t>(frame)])
                            : 0.0;
    };
    // Two periods go in ahead, so that the first pull in the loop already has its three periods.
    rig.Feed(sample);
    rig.Feed(sample);
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
      rig.Feed(sample);
      const auto pulled = beamformer->GetProcessingSource("")->PullData(static_cast<unsigned long long>(b + 1));
      ASSERT_NE(pulled, nullptr);
      const auto samples = Samples(pulled);
      ASSERT_EQ(samples.size(), static_cast<size_t>(kBlock));
      out.insert(out.end(), samples.begin(), samples.end());
    }

    // The filters the subarray works with, designed the same way.
    FilterAndSumCalculator calculator(*rig.group, 0, static_cast<float>(kSoundSpeed), ConfigOf(*configuration, kRate),
                                      rig.array->GetMicrophoneElements(), static_cast<float>(kRate));
    // Designed from the focal point and delays the beamformer itself holds, so a difference found
    // below comes from the block processing and not from the steering. Rows are bins and columns
    // are microphones.
    const auto filters = calculator.CalculateBeamformingFiltersForSteeringDirection(
        beamformer->GetCorrigatedFocalPoint(), beamformer->GetTimeDelays(), nullptr);
    ASSERT_EQ(filters.GetNumberOfRows(), kTransform / 2 + 1);
    std::vector<double> reference(static_cast<size_t>(frames), 0.0);
    for (int ch = 0; ch < channels; ++ch) {
      const auto h = ImpulseResponse(filters, ch, kTransform);
      double peak = 0.0;
      for (double v : h) {
        peak = std::max(peak, std::abs(v));
      }
      for (int i = 0; i < kTransform; ++i) {
        const double tap = h[static_cast<size_t>(i)];
        if (std::abs(tap) < 1e-7 * peak) {
          continue;  // rounding noise of the design
        }
        // Undoes the index shift of ImpulseResponse.
        const int lag = i - kTransform / 2;
        // The bounds keep n - lag inside the noise. A lag of 100 starts at n = 100, while a lag of
        // -100 starts at 0 and stops 100 samples before the end.
        for (int n = std::max(0, lag); n < frames && n - lag < frames; ++n) {
          // The division brings int16 samples to the float scale of the beam, where full scale is
          // 1.
          reference[static_cast<size_t>(n)] +=
              tap * noise[static_cast<size_t>(ch)][static_cast<size_t>(n - lag)] / 32768.0;
        }
      }
    }

    // Compare after the start-up blocks at the latency that fits a short stretch best.
    const auto errorDb = [&](int lag, int first, int length) {
      double error = 0.0;
      double energy = 0.0;
      for (int n = first; n < first + length; ++n) {
        // A positive lag compares the beam with a later sample of the reference. The stretches
        // used start at block 8 and end 4 blocks before the end of the beam, so lags of up to two
        // blocks either way stay inside the reference.
        const double r = reference[static_cast<size_t>(n + lag)];
        const double d = out[static_cast<size_t>(n)] - r;
        error += d * d;
        energy += r * r;
      }
      // A ratio of energies: -60 dB means that the error has a millionth of the reference's
      // energy.
      return 10.0 * std::log10(error / energy);
    };
    int bestLag = 0;
    double shortBest = 1e9;
    // The search tries 2049 lags on four blocks only; the full stretch of 160 blocks is then
    // measured once, at the lag that won.
    for (int lag = -2 * kBlock; lag <= 2 * kBlock; ++lag) {
      const double db = errorDb(lag, 8 * kBlock, 4 * kBlock);
      if (db < shortBest) {
        shortBest = db;
        bestLag = lag;
      }
    }
    const double best = errorDb(bestLag, 8 * kBlock, (blocks - 12) * kBlock);
    EXPECT_LT(best, -60.0) << "at lag " << bestLag;
    // The beam trails the converted row by the window's margin, (3 x 512 - 1024) / 2 samples.
    EXPECT_EQ(bestLag, 256);
  }
}

namespace {

// One block of the subarray on the buffer's current three periods.
std::vector<float> BeamformOnce(FilterAndSumBeamformer& subarray, SingleArrayRig& rig) {
  const auto block = ProcessingBlock::As<AudioProcessingBlock>(rig.buffer->PullAudio(0));
  auto output = std::make_shared<ZqHeapDataBlock>(
      static_cast<unsigned long>(subarray.GetOutputLength()) * sizeof(float), std::nullopt);
  // Cleared first, so that a Beamform call that writes nothing reads as silence. The test of the
  // unsteered subarray depends on this.
  output->Zero();
  subarray.Beamform(block, output, subarray.GetOutputLength());
  const auto* data = static_cast<const float*>(output->Data());
  return std::vector<float>(data, data + subarray.GetOutputLength());
}

// Each channel has its own frequency and offset, so mixed-up channels would change the beam. The
// peaks, 3000 plus 100 per channel, stay far inside int16 for the arrays used here.
double Wobble(int channel, int frame) { return 3000.0 * std::sin(0.05 * frame * (channel + 1)) + 100.0 * channel; }

}  // namespace

TEST(FilterAndSumBeamformerTest, SilentUntilTheFirstSteering) {
  SingleArrayRig rig({{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}}, kRate, 16);
  auto configuration = MakeFilterAndSum(rig, 17);
  auto beamformer = MakeBeamformer(rig, configuration);
  FilterAndSumBeamformer subarray(*beamformer, 0, ConfigOf(*configuration, kRate), rig.array);
  // The buffer is full before the first call, so silence below comes from the missing set-up or
  // steering and not from missing input.
  for (int i = 0; i < 3; ++i) {
    rig.Feed(Wobble);
  }
  // Not set up: nothing written.
  EXPECT_EQ(BeamformOnce(subarray, rig), std::vector<float>(16, 0.0f));
  subarray.PerformArrayConfigSetup();
  // Set-up alone is not enough: without a steering the output is still silent.
  EXPECT_EQ(BeamformOnce(subarray, rig), std::vector<float>(16, 0.0f));
  subarray.SteeringHasChanged();
  const auto steered = BeamformOnce(subarray, rig);
  EXPECT_TRUE(std::any_of(steered.begin(), steered.end(), [](float v) { return v != 0.0f; }));
}

// A microphone disabled after set-up is left out from the next steering on: the beam then
// equals the beam of the same array whose microphone is silent.
TEST(FilterAndSumBeamformerTest, ADisabledMicrophoneIsLeftOutFromTheNextSteering) {
  const std::vector<ZqPoint3<float>> positions = {{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}, {0.0f, 0.04f, 0.0f}};
  const struct {
    const char* disabled;
    int channel;
  } cases[] = {{"M0", 0}, {"M1", 1}, {"M2", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disabled);
    SingleArrayRig rig(positions, kRate, 16);
    SingleArrayRig silent(positions, kRate, 16);
    // One configuration serves both beamformers. The two rigs have the same positions, so its
    // microphone ids fit either array.
    auto configuration = MakeFilterAndSum(rig, 17);
    auto beamformer = MakeBeamformer(rig, configuration);
    auto silentBeamformer = MakeBeamformer(silent, configuration);
    FilterAndSumBeamformer subarray(*beamformer, 0, ConfigOf(*configuration, kRate), rig.array);
    FilterAndSumBeamformer expected(*silentBeamformer, 0, ConfigOf(*configuration, kRate), silent.array);
    subarray.PerformArrayConfigSetup();
    expected.PerformArrayConfigSetup();
    subarray.SteeringHasChanged();
    expected.SteeringHasChanged();
    for (int i = 0; i < 3; ++i) {
      rig.Feed(Wobble);
      silent.Feed([&](int channel, int frame) { return channel == c.channel ? 0.0 : Wobble(channel, frame); });
    }
    // Only this rig's array is changed. The subarray holds that array, but takes up the new state
    // when it is steered again.
    rig.array->SetAutoDisabledMicrophones({ArrayDescription::MicrophoneName(c.disabled)});
    EXPECT_TRUE(subarray.IsValidChannel(c.channel));  // until the next steering
    subarray.SteeringHasChanged();
    const auto out = BeamformOnce(subarray, rig);
    EXPECT_FALSE(subarray.IsValidChannel(c.channel));
    // The silent array keeps the filters of all its microphones. Equal beams therefore also show
    // that leaving one out does not rescale the others.
    const auto reference = BeamformOnce(expected, silent);
    ASSERT_EQ(out.size(), reference.size());
    for (size_t k = 0; k < out.size(); ++k) {
      EXPECT_NEAR(out[k], reference[k], 1e-6f) << k;
    }
    // Three microphones have channels 0 to 2; numbers on either side throw.
    EXPECT_THROW(subarray.IsValidChannel(3), std::out_of_range);
    EXPECT_THROW(subarray.IsValidChannel(-1), std::out_of_range);
  }
}

// The window, the block and the filters are made for the beamformer sample rate: a beamformer
// that interpolates its time-domain subarrays gives the same filter-and-sum beam.
TEST(FilterAndSumBeamformerTest, TheInterpolationFactorDoesNotChangeTheBeam) {
  const std::vector<ZqPoint3<float>> positions = {{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}, {0.0f, 0.04f, 0.0f}};
  std::vector<std::vector<float>> beams;
  for (int interpolation : {1, 2, 3}) {
    SingleArrayRig rig(positions, kRate, 16);
    auto configuration = MakeFilterAndSum(rig, 17);
    // Built here and not with MakeBeamformer, which fixes the interpolation factor at 1.
    Beamformer beamformer(0, configuration, rig.group, rig.vectors, &rig.endpoint, kSoundSpeed, rig.buffer,
                          interpolation, BeamformerType::Focused);
    beamformer.SetArrayConfiguration(rig.array, BeamformingComplexity::Full);
    beamformer.SetMultiArrayFocalPoint({0.2f, 0.1f, 1.0f});
    std::vector<float> beam;
    for (int b = 0; b < 6; ++b) {
      rig.Feed(Wobble);
      // The first two periods only fill the buffer. The other four give 16 samples each, the 64
      // expected below.
      if (b >= 2) {
        const auto samples = Samples(beamformer.GetProcessingSource("")->PullData(static_cast<unsigned long long>(b)));
        beam.insert(beam.end(), samples.begin(), samples.end());
      }
    }
    beams.push_back(beam);
  }
  ASSERT_EQ(beams[0].size(), 64u);
  EXPECT_TRUE(std::any_of(beams[0].begin(), beams[0].end(), [](float v) { return v != 0.0f; }));
  // Exact equality is intended: the factor must not enter the filter-and-sum path at all, so not
  // even rounding may differ.
  EXPECT_EQ(beams[1], beams[0]);
  EXPECT_EQ(beams[2], beams[0]);
}

// New filters and disabled-channel masks arrive between blocks while the transforms run on the
// pool: every block is whole and finite.
TEST(FilterAndSumBeamformerTest, SteeringChangesWhilePulling) {
  SingleArrayRig rig(SunflowerPositions(9, 0.2f), kRate, 16);
  auto beamformer = MakeBeamformer(rig, MakeFilterAndSum(rig, 17));
  std::atomic<bool> stop{false};
  std::thread steering([&] {
    for (int i = 0; !stop; ++i) {
      // Steps the focus through seven points from x = -0.3 to 0.3, without waiting for the pulls,
      // so a change can fall at any moment of a block.
      beamformer->SetMultiArrayFocalPoint({0.1f * static_cast<float>(i % 7) - 0.3f, 0.0f, 1.0f});
    }
  });
  for (int period = 0; period < 60; ++period) {
    rig.Feed(Wobble);
    auto block = beamformer->GetProcessingSource("")->PullData(static_cast<unsigned long long>(period + 1));
    // The first two pulls come before three periods have been fed, so their result is left
    // unchecked, even for null.
    if (period >= 2) {
      ASSERT_NE(block, nullptr);
      const auto samples = Samples(block);
      ASSERT_EQ(samples.size(), 16u);
      EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float v) { return std::isfinite(v); }));
    }
  }
  stop = true;
  steering.join();
}

}  // namespace filter_and_sum_beamformer_test
