// The A, B and C weighting curves per bin, checked at known levels and against the closed forms
// of IEC 61672-1 (numpy), and the beam level correction factor.

#include <core/dsp/fft/ZqSoundWeighting.h>

#include <core/dsp/fft/ZqSpectrum.h>

#include "ScipyReference.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace zq_sound_weighting_test {

namespace {

using namespace ZqFft;

// 1025 bins spaced 100 Hz: bin i is at i x 100 Hz.
std::vector<float> LevelsEvery100Hz(ZqWeightings::SoundWeighting weighting) {
  // 1025 single-sided bins belong to a 2048-point transform, and 204800 / 2048 = 100 Hz. The
  // argument true asks for levels in dB instead of factors.
  return GetSoundWeighting(weighting, true, 204800.0, 1025, SingleSided);
}

TEST(ZqSoundWeightingTest, GivesTheKnownLevels) {
  struct Case {
    ZqWeightings::SoundWeighting weighting;
    size_t bin;
    float levelDb;
  };
  // Bin 10 is 1000 Hz, where the curves are normalised to 0 dB; bin 1 is 100 Hz and bin 100 is 10
  // kHz. The levels are rounded to one decimal, hence the tolerance of 0.05 dB.
  const Case cases[] = {
      {ZqWeightings::AWeighting, 10, 0.0f},   {ZqWeightings::AWeighting, 1, -19.1f},
      {ZqWeightings::AWeighting, 100, -2.5f}, {ZqWeightings::CWeighting, 1, -0.3f},
      {ZqWeightings::CWeighting, 10, 0.0f},   {ZqWeightings::BWeighting, 1, -5.6f},
      {ZqWeightings::BWeighting, 10, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(LevelsEvery100Hz(c.weighting)[c.bin], c.levelDb, 0.05f)
        << ZqWeightings::SoundWeightingName(c.weighting) << " at " << c.bin * 100 << " Hz";
  }
}

TEST(ZqSoundWeightingTest, SilencesDcAndLeavesUnweightedBinsAlone) {
  for (const auto weighting : {ZqWeightings::AWeighting, ZqWeightings::BWeighting, ZqWeightings::CWeighting}) {
    // At 0 Hz the level is very low but finite, so callers get no infinity.
    EXPECT_NEAR(LevelsEvery100Hz(weighting)[0], -757.0f, 2.0f) << ZqWeightings::SoundWeightingName(weighting);
    // As a power factor, -757 dB would be 10^-75.7, far below the smallest positive float, so
    // exactly 0 is expected.
    EXPECT_EQ(GetSoundWeighting(weighting, false, 48000.0, 513, SingleSided)[0], 0.0f);
  }
  for (const auto weighting : {ZqWeightings::NoWeighting, ZqWeightings::NoWeightingPa}) {
    // Without weighting, the neutral value depends on the form: a factor of 1 or a level of 0 dB,
    // and bin 0 is no exception.
    EXPECT_EQ(GetSoundWeighting(weighting, false, 48000.0, 513, SingleSided), std::vector<float>(513, 1.0f));
    EXPECT_EQ(GetSoundWeighting(weighting, true, 48000.0, 513, SingleSided), std::vector<float>(513, 0.0f));
  }
}

TEST(ZqSoundWeightingTest, GivesPowerFactorsOfTheLevels) {
  const std::vector<float> factors = GetSoundWeighting(ZqWeightings::AWeighting, false, 48000.0, 513, SingleSided);
  const std::vector<float> levels = GetSoundWeighting(ZqWeightings::AWeighting, true, 48000.0, 513, SingleSided);
  ASSERT_EQ(factors.size(), 513u);
  for (size_t bin = 1; bin < factors.size(); ++bin) {
    // The factors apply to power, so the level is divided by 10 and not by 20: -20 dB becomes
    // 0.01.
    EXPECT_FLOAT_EQ(factors[bin], static_cast<float>(std::pow(10.0, levels[bin] / 10.0))) << "bin " << bin;
  }
  // A full size of 1024 still gives 1024 / 2 + 1 = 513 values, so the result is single-sided
  // whichever type is passed.
  EXPECT_EQ(GetSoundWeighting(ZqWeightings::AWeighting, false, 48000.0, 1024, FullSpectrum), factors);
  // A full size that is no power of two counts as the next one.
  EXPECT_EQ(GetSoundWeighting(ZqWeightings::AWeighting, false, 48000.0, 1000, FullSpectrum), factors);
}

TEST(ZqSoundWeightingTest, RefusesBadSizesAndSelectors) {
  struct Case {
    uint64_t size;
    SpectrumType type;
  };
  // A single-sided size must be a power of two plus one, which 512 misses by one. A full size of 1
  // would leave 1 / 2 + 1 = 1 bin, as invalid as a single-sided size of 1, and gets the same
  // message.
  for (const Case c : {Case{512, SingleSided}, Case{0, SingleSided}, Case{1, SingleSided}, Case{1, FullSpectrum},
                       Case{0, FullSpectrum}}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                  [&] { GetSoundWeighting(ZqWeightings::AWeighting, true, 48000.0, c.size, c.type); }),
              "Invalid single-sided spectrum size")
        << "size " << c.size << " type " << c.type;
  }
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              GetSoundWeighting(static_cast<ZqWeightings::SoundWeighting>(5), true, 48000.0, 513, SingleSided);
            }),
            "Unsupported sound weighting");
}

// Every bin from 10 Hz to 24 kHz against IEC 61672-1. The curves here take 12200 Hz for the
// standard's 12194 Hz and 0.06 dB for its 0.062 dB; together less than 0.01 dB below 24 kHz.
TEST(ZqSoundWeightingTest, FollowsTheIecCurves) {
  // 4096 points at 48 kHz give 2049 bins spaced 11.71875 Hz apart, the last one at 24 kHz.
  const std::vector<double> frequencies = GetFrequencyAxis(SingleSided, ZqPowerOf2(12), 48000.0);
  // Bin 0 is dropped because the curves have no finite level at 0 Hz. Index i here therefore
  // stands for bin i + 1 in the weighting vectors below.
  const std::vector<double> audible(frequencies.begin() + 1, frequencies.end());
  ScipyReference reference;
  reference.Request("weighting A").Vector(audible);
  reference.Request("weighting C").Vector(audible);
  ZQ_SCIPY_ANSWERS(answers, reference, 2);
  const std::vector<float> a = GetSoundWeighting(ZqWeightings::AWeighting, true, 48000.0, 2049, SingleSided);
  const std::vector<float> c = GetSoundWeighting(ZqWeightings::CWeighting, true, 48000.0, 2049, SingleSided);
  ASSERT_EQ(answers[0].size(), audible.size());
  ASSERT_EQ(answers[1].size(), audible.size());
  for (size_t i = 0; i < audible.size(); ++i) {
    EXPECT_NEAR(a[i + 1], answers[0][i], 0.01) << "A at " << audible[i] << " Hz";
    EXPECT_NEAR(c[i + 1], answers[1][i], 0.01) << "C at " << audible[i] << " Hz";
  }
}

TEST(ZqSoundWeightingTest, CorrectsBeamValuesForWindowAndPadding) {
  // The value agrees with (sum w)^2 / (N * sum w^2) for a symmetric Hann window of 64 points: the
  // sums are 31.5 and 23.625, and 992.25 / 1512 = 0.65625.
  EXPECT_NEAR(GetBeamValueCorrectionFactor(ZqPowerOf2(6), 64, ZqWeightings::Hann), 0.65625, 1e-12);
  // For a rectangular window the same formula leaves the filled share of the transform: 512 of
  // 1024 points give 0.5.
  EXPECT_DOUBLE_EQ(GetBeamValueCorrectionFactor(ZqPowerOf2(10), 512, ZqWeightings::Rectangular), 0.5);
  EXPECT_DOUBLE_EQ(GetBeamValueCorrectionFactor(ZqPowerOf2(10), 1024, ZqWeightings::Rectangular), 1.0);
  // An empty window gives NaN without an exception, while a Hann window of one sample throws;
  // callers have to expect both.
  EXPECT_TRUE(std::isnan(GetBeamValueCorrectionFactor(ZqPowerOf2(10), 0, ZqWeightings::Hann)));
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([] { GetBeamValueCorrectionFactor(ZqPowerOf2(10), 1, ZqWeightings::Hann); }),
      "static FP ZqWeightings::GetWindowFunctionFactor(ZqWeightings::WindowFunction, size_t, size_t, "
      "WindowFunctionSymmetry) [FP = double]: fftLenght must be larger than 1.");
}

}  // namespace

}  // namespace zq_sound_weighting_test
