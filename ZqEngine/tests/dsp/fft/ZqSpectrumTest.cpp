// Spectrum sizes, resolution, frequency axes and the normalised power spectral density.

#include <core/dsp/fft/ZqSpectrum.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace zq_spectrum_test {

namespace {

using namespace ZqFft;

// Neither of the two layouts used below; functions that branch on the type are expected to throw
// for it, not to fall back to one of them.
const auto kUnknownType = static_cast<SpectrumType>(7);

TEST(ZqSpectrumTest, SizesSpectraByType) {
  // A single-sided spectrum keeps bins 0 to N / 2, Nyquist included: 1024 / 2 + 1 = 513.
  EXPECT_EQ(GetSpectrumSize(SingleSided, ZqPowerOf2(10)), 513u);
  EXPECT_EQ(GetSpectrumSize(FullSpectrum, ZqPowerOf2(10)), 1024u);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { GetSpectrumSize(kUnknownType, ZqPowerOf2(10)); }),
            "Unknown spectrum type");
}

TEST(ZqSpectrumTest, DerivesTheFullSizeFromASingleSidedSize) {
  // The inverse of the single-sided size: (513 - 1) * 2 = 1024 = 2^10.
  const ZqPowerOf2 full = GetSpectrumFullSizeFromSingleSidedSize(513);
  EXPECT_EQ(full.Exponent(), 10u);
  EXPECT_EQ(full.Value(), 1024u);
  EXPECT_EQ(GetSpectrumFullSizeFromSingleSidedSize(2).Value(), 2u);
  // Twice the size less one must be a power of two. 1 gives 0, 512 gives 1022 and 514 gives 1026,
  // and 0 has no bin to take away, so each is refused.
  for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{512}, uint64_t{514}}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { GetSpectrumFullSizeFromSingleSidedSize(size); }),
              "Invalid single-sided spectrum size")
        << "size " << size;
  }
}

TEST(ZqSpectrumTest, GivesResolutionAndAxis) {
  // Both layouts describe 1024 points, so the bin spacing is 48000 / 1024 = 46.875 Hz. That value
  // has an exact binary form, so EXPECT_EQ will do.
  EXPECT_EQ(GetFrequencyResolution(513, 48000.0, SingleSided), 46.875);
  EXPECT_EQ(GetFrequencyResolution(1024, 48000.0, FullSpectrum), 46.875);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { GetFrequencyResolution(512, 48000.0, SingleSided); }),
            "Invalid single-sided spectrum size");
  // The size refused as single-sided above gives a type error here: the size rule belongs to
  // SingleSided.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { GetFrequencyResolution(512, 48000.0, kUnknownType); }),
            "Unknown spectrum type");

  const std::vector<double> single = GetFrequencyAxis(SingleSided, ZqPowerOf2(10), 48000.0);
  ASSERT_EQ(single.size(), 513u);
  EXPECT_EQ(single[0], 0.0);
  EXPECT_EQ(single[1], 46.875);
  EXPECT_EQ(single[512], 24000.0);
  const std::vector<double> full = GetFrequencyAxis(FullSpectrum, ZqPowerOf2(10), 48000.0);
  ASSERT_EQ(full.size(), 1024u);
  // The full axis keeps rising past the Nyquist frequency of 24000, up to 47953.125, instead of
  // wrapping to negative frequencies.
  EXPECT_EQ(full[1023], 1023.0 * 48000.0 / 1024.0);
}

TEST(ZqSpectrumTest, NormalisesPowerSpectralDensity) {
  // Each power is divided by the size squared and by the last argument, and the bins after the
  // first are doubled, the last one too: 16 / (4 * 4) = 1, then 2. An argument of 0.5 makes the
  // results twice as large.
  EXPECT_EQ(NormalizedPowerSpectralDensity(std::vector<float>{16, 16, 16}, 4, 1.0f), (std::vector<float>{1, 2, 2}));
  EXPECT_EQ(NormalizedPowerSpectralDensity(std::vector<float>{16, 16}, 4, 0.5f), (std::vector<float>{2, 4}));

  // Input and output may be the same memory: 16, 32, 48 become 1, 2 * 2, 3 * 2.
  std::vector<float> inPlace{16, 32, 48};
  NormalizedPowerSpectralDensity(std::span<const float>(inPlace), std::span<float>(inPlace), 4, 1.0f);
  EXPECT_EQ(inPlace, (std::vector<float>{1, 4, 6}));

  // The input length sets how much is written; the -1 marks show that the rest of a longer output
  // stays as it was.
  std::vector<float> longer(4, -1.0f);
  NormalizedPowerSpectralDensity(std::vector<float>{16, 16}, longer, 4, 1.0f);
  EXPECT_EQ(longer, (std::vector<float>{1, 2, -1, -1}));
}

TEST(ZqSpectrumTest, RefusesEmptyAndShortPowerBuffers) {
  std::vector<float> out(2);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { NormalizedPowerSpectralDensity(std::span<const float>(), out, 4, 1.0f); }),
            "Input or/and output buffers had size=0");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              NormalizedPowerSpectralDensity(std::vector<float>{1, 2}, std::span<float>(), 4, 1.0f);
            }),
            "Input or/and output buffers had size=0");
  // Three powers do not fit in the two values of out; an output may be longer than the input but
  // not shorter.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] {
              NormalizedPowerSpectralDensity(std::vector<float>{1, 2, 3}, out, 4, 1.0f);
            }),
            "\u00b4outPsdData\u00b4 data buffer out of bounds");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { NormalizedPowerSpectralDensity(std::vector<float>(), 4, 1.0f); }),
            "Input or/and output buffers had size=0");
}

// A signal of DC, sines on bins and no Nyquist part: the normalised one-sided density puts each
// sine's mean power A^2 / 2 into its bin and adds up to the signal's mean square.
TEST(ZqSpectrumTest, NormalisedDensityOfATransformHoldsTheMeanPower) {
  constexpr size_t kN = 256;
  std::vector<float> x(kN);
  for (size_t i = 0; i < kN; ++i) {
    const double t = static_cast<double>(i) / kN;
    // Whole numbers of cycles, 10 and 37, fit in the 256 samples, so each sine falls on one bin
    // and does not leak into others.
    x[i] = static_cast<float>(0.5 + 2.0 * std::cos(2 * M_PI * 10 * t) + 1.0 * std::sin(2 * M_PI * 37 * t));
  }
  const auto fft = ZqRealFourierTransform::Create(ZqPowerOf2(8), ZqRealFourierTransform::ForwardOnly);
  const std::vector<float> density = NormalizedPowerSpectralDensity(*fft, x, kN, 1.0f);
  ASSERT_EQ(density.size(), kN / 2 + 1);
  // DC gives 0.5^2 = 0.25, the sines 2^2 / 2 = 2 and 1^2 / 2 = 0.5, so the total is 2.75.
  EXPECT_NEAR(density[0], 0.25f, 1e-5f);
  EXPECT_NEAR(density[10], 2.0f, 1e-5f);
  EXPECT_NEAR(density[37], 0.5f, 1e-5f);
  const double meanSquare = std::inner_product(x.begin(), x.end(), x.begin(), 0.0) / kN;
  EXPECT_NEAR(std::accumulate(density.begin(), density.end(), 0.0), meanSquare, 1e-4);

  std::vector<ZqComplexFloat> scratch(kN / 2 + 1);
  std::vector<float> out(kN / 2 + 1);
  NormalizedPowerSpectralDensity(*fft, x, scratch, out, kN, 1.0f);
  EXPECT_EQ(out, density);
  // A longer out is normalised over its whole length, the values after the spectrum included.
  std::vector<float> longer(kN / 2 + 3, 64.0f * kN * kN);
  NormalizedPowerSpectralDensity(*fft, x, scratch, longer, kN, 1.0f);
  EXPECT_EQ(std::vector<float>(longer.begin(), longer.begin() + kN / 2 + 1), density);
  // Unlike the overload that takes ready powers, this one scales the tail as well: 64 * 256^2 /
  // 256^2, doubled, is 128.
  EXPECT_EQ(std::vector<float>(longer.begin() + kN / 2 + 1, longer.end()), (std::vector<float>{128.0f, 128.0f}));
  // One short of the 129 bins that 256 samples need.
  std::vector<ZqComplexFloat> shortScratch(kN / 2);
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([&] { NormalizedPowerSpectralDensity(*fft, x, shortScratch, out, kN, 1.0f); }),
      "Complex data buffer is too short (was 128, expected >= 129)");
  std::vector<float> shortOut(kN / 2);
  EXPECT_EQ(
      ZqErrorText<std::invalid_argument>([&] { NormalizedPowerSpectralDensity(*fft, x, scratch, shortOut, kN, 1.0f); }),
      "Output data buffer is too short (was 128, expected >= 129)");
}

}  // namespace

}  // namespace zq_spectrum_test
