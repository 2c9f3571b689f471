/*
 * Feeds sample streams block by block through effects that change the rate or length of audio, or
 * filter it, and compares the joined output with what the unbroken stream should give. Small
 * integer streams are compared exactly, while the fractional rate converter is judged by fitting a
 * sine to its output and measuring what is left over. Within a stream one effect object must see
 * the blocks in order, since it carries its position or filter memory from call to call. The
 * remaining tests pin down length calculations, rate ratios and refused arguments.
 */
#include <core/audio/effects/AudioResampler.h>
#include <core/audio/effects/FilterEffect.h>
#include <core/audio/effects/TimeStretchEffect.h>

#include "EffectTestBlocks.h"
#include "support/ZqErrorText.h"

#include <core/dsp/filter/ZqFilter.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace resampling_effects_test {

namespace {

// The block must be an AudioProcessingBlock, as the result of the cast is used unchecked.
double RateOf(const std::shared_ptr<ProcessingBlock>& block) {
  return std::dynamic_pointer_cast<AudioProcessingBlock>(block)->GetSampleRate();
}

}  // namespace

// Consecutive blocks of one stream through each effect: the outputs joined must be what the
// whole stream gives, whatever the block boundaries.
TEST(ResamplingEffectsTest, BlocksJoinIntoTheWholeStream) {
  // The uneven sizes make the state cross block borders. Downsampling by 3 takes 1 and 4 from the
  // first block, 7 from the second, nothing from {8}, then 10 and 13; restarting the count in each
  // block would give 1, 4, 5, 8, 9, 12.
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
    // A new effect per case but one for all its blocks, because the memory between calls is what
    // is tested. The mean, for example, starts the second block with (4 + 5) / 2 = 4.5.
    auto effect = c.make();
    std::vector<float> joined;
    for (const auto& samples : blocks) {
      auto out = effect->ProcessAudioData(MakeSamplesBlock(samples, 44100.0));
      // A block that yields no samples, such as {8} when downsampling, must still come back as an
      // empty block with the new rate, not as null.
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

namespace {

constexpr double kPi = 3.14159265358979323846;

// The level of what is left of x after the best fit of a sine and cosine of the frequency
// (a fraction of the sample rate) and a constant, relative to the fitted tone, in dB; and the
// largest single residual.
std::pair<double, double> ResidualOfTone(const std::vector<float>& x, double frequency) {
  // Least squares over the basis sin, cos, 1 (normal equations, solved directly).
  double m[3][3] = {};
  double r[3] = {};
  // The basis values are kept because the second pass needs them again to rebuild the fitted tone.
  std::vector<std::array<double, 3>> basis(x.size());
  for (size_t n = 0; n < x.size(); ++n) {
    const double phase = 2.0 * kPi * frequency * static_cast<double>(n);
    basis[n] = {std::sin(phase), std::cos(phase), 1.0};
    for (int i = 0; i < 3; ++i) {
      r[i] += basis[n][i] * x[n];
      for (int j = 0; j < 3; ++j) m[i][j] += basis[n][i] * basis[n][j];
    }
  }
  // Gaussian elimination of the 3 x 3 system.
  double c[3];
  // There is no pivoting, so the diagonal must stay away from zero. Over many periods of a tone
  // the three basis functions are nearly orthogonal and the diagonal is about N/2, N/2 and N,
  // which dominates the rest.
  for (int i = 0; i < 3; ++i) {
    for (int k = i + 1; k < 3; ++k) {
      const double f = m[k][i] / m[i][i];
      for (int j = i; j < 3; ++j) m[k][j] -= f * m[i][j];
      r[k] -= f * r[i];
    }
  }
  // Back substitution runs from the last row up, as each row needs the coefficients after it.
  for (int i = 2; i >= 0; --i) {
    double sum = r[i];
    for (int j = i + 1; j < 3; ++j) sum -= m[i][j] * c[j];
    c[i] = sum / m[i][i];
  }
  double tone = 0.0;
  double residual = 0.0;
  double largest = 0.0;
  for (size_t n = 0; n < x.size(); ++n) {
    const double fitted = c[0] * basis[n][0] + c[1] * basis[n][1] + c[2] * basis[n][2];
    tone += fitted * fitted;
    residual += (x[n] - fitted) * (x[n] - fitted);
    largest = std::max(largest, std::fabs(x[n] - fitted));
  }
  // Both sums run over the same samples, so their ratio is a power ratio and takes the factor 10,
  // not 20. The fit must not be all zero.
  return {10.0 * std::log10(residual / tone), largest};
}

}  // namespace

TEST(AudioResamplerTest, ASineFromFortyFourPointOneToFortyEightKilohertzHasNoInsertedZerosAndLowDistortion) {
  // Blocks of the listening path (256) and of awkward sizes: whatever the converter hands out
  // per call, the stream must come out whole.
  for (const std::vector<size_t>& sizes : {std::vector<size_t>{256}, std::vector<size_t>{1, 7, 300, 64, 1000}}) {
    AudioResampler resampler(44100.0, 48000.0);
    const double toneHz = 1000.0;
    std::vector<float> out;
    size_t in = 0;
    size_t step = 0;
    // At least two seconds of input; the last block may run past the mark, so 256-sample blocks
    // end at 88320.
    while (in < 2 * 44100) {
      const size_t n = sizes[step++ % sizes.size()];
      std::vector<float> block(n);
      for (size_t k = 0; k < n; ++k) {
        // The phase counts from the start of the stream, not of the block; otherwise the input
        // itself would jump at each border and spoil the distortion figure.
        block[k] = 0.5f * static_cast<float>(std::sin(2.0 * kPi * toneHz * static_cast<double>(in + k) / 44100.0));
      }
      in += n;
      const auto result =
          ProcessingBlock::As<AudioProcessingBlock>(resampler.ProcessAudioData(MakeSamplesBlock(block)));
      EXPECT_EQ(result->GetSampleRate(), 48000.0);
      const auto samples = SamplesOf(result);
      // The calculated count is an upper bound for one call, so a caller can size a buffer by it.
      // The exact number varies with the fraction carried over.
      ASSERT_LE(samples.size(), static_cast<size_t>(resampler.CalculateOutputSampleCount(static_cast<int>(n))));
      out.insert(out.end(), samples.begin(), samples.end());
      // The stream keeps the exact ratio.
      ASSERT_EQ(out.size(), in * 48000 / 44100) << "after " << in << " input samples";
    }
    // Zeros only in front, for the converter's delay: after the first non-zero sample the tone
    // runs on without a gap.
    size_t lead = 0;
    while (lead < out.size() && out[lead] == 0.0f) ++lead;
    EXPECT_LT(lead, 64u);
    // Another 256 samples are dropped so that the converter's settling does not count as
    // distortion. The tone then starts at an unknown phase, which the sine and cosine pair of the
    // fit absorbs.
    const std::vector<float> steady(out.begin() + static_cast<std::ptrdiff_t>(lead + 256), out.end());
    const auto [levelDb, largest] = ResidualOfTone(steady, toneHz / 48000.0);
    // -80 dB means the residual holds at most 1e-8 of the tone's power, about 3.5e-5 RMS for this
    // 0.5 amplitude.
    EXPECT_LT(levelDb, -80.0) << "distortion and noise of the converted tone";
    EXPECT_LT(largest, 1e-3) << "a zero inserted into the tone would leave 0.5";
  }
}

TEST(AudioResamplerTest, ConvertsBareDataBlocksAndCountsLikeItsConverter) {
  AudioResampler resampler(48000.0, 44100.0);
  EXPECT_EQ(resampler.CalculateOutputSampleCount(256), 236);  // ceil(235.2)
  EXPECT_EQ(resampler.CalculateInputSampleCount(236), 256);   // floor(256.87)
  EXPECT_EQ(resampler.ProcessDataBlock(nullptr), nullptr);
  EXPECT_EQ(resampler.ProcessAudioData(nullptr), nullptr);
  // The running total is compared, not each block: 256 samples make 235.2, so four blocks give 235
  // and the fifth 236, reaching exactly 1176. Rounding each block by itself would drift.
  size_t total = 0;
  for (int b = 0; b < 40; ++b) {
    const std::vector<float> ones(256, 1.0f);
    const auto out = resampler.ProcessDataBlock(ZqHeapDataBlock::CreateByCopyingData(ones.data(), 1024));
    total += out->Size() / sizeof(float);
    EXPECT_EQ(total, static_cast<size_t>((b + 1) * 256 * 44100 / 48000));
  }
  const auto clone = std::dynamic_pointer_cast<AudioResampler>(resampler.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetInputSampleRate(), 48000.0);
  EXPECT_EQ(clone->GetOutputSampleRate(), 44100.0);
}

TEST(AudioResamplerTest, ReducesTwoRatesToTheirSmallestRatio) {
  struct Case {
    double a;
    double b;
    std::pair<int, int> expected;
  };
  // Both rates are divided by their greatest common divisor: 48000 and 44100 share 300, giving 160
  // and 147. The order of the arguments is kept, so the first number may be the smaller one.
  for (const Case& c : {Case{48000, 44100, {160, 147}}, Case{48000, 48000, {1, 1}}, Case{44100, 33075, {4, 3}},
                        Case{16000, 44100, {160, 441}}, Case{7, 3, {7, 3}}, Case{96000, 48000, {2, 1}}}) {
    EXPECT_EQ(AudioResampler::CalculateSmallestFactorBetweenSamplerates(c.a, c.b), c.expected) << c.a << " " << c.b;
  }
  EXPECT_EQ(ZqErrorText<ZqException>([] { AudioResampler::CalculateSmallestFactorBetweenSamplerates(48000.5, 44100); }),
            "Not created for not whole numbers yet");
  EXPECT_THROW(AudioResampler::CalculateSmallestFactorBetweenSamplerates(0, 44100), ZqException);
}

TEST(TimeStretchEffectTest, GivesSilenceOfTheLengthTheSpeedAsksFor) {
  struct Case {
    double factor;
    size_t bytes;
    size_t outBytes;
  };
  // The byte size is divided by the factor and truncated: 1024 / 1.5 gives 682. That is not a
  // whole number of floats, so the silence is checked byte by byte.
  for (const Case& c : {Case{2.0, 1024, 512}, Case{1.5, 1024, 682}, Case{0.5, 16, 32}, Case{4.0, 1024, 256}}) {
    TimeStretchEffect stretch(c.factor);
    // A non-zero input, so that samples copied through would fail the check for silence.
    std::vector<float> samples(c.bytes / sizeof(float), 0.75f);
    const auto input = MakeSamplesBlock(samples, 48000.0);
    const auto output = ProcessingBlock::As<AudioProcessingBlock>(stretch.ProcessAudioData(input));
    ASSERT_NE(output, input);
    ASSERT_EQ(output->GetData()->Size(), c.outBytes) << c.factor;
    const auto* bytes = static_cast<const unsigned char*>(output->GetData()->Data());
    for (size_t k = 0; k < c.outBytes; ++k) ASSERT_EQ(bytes[k], 0) << c.factor << " at " << k;
    EXPECT_EQ(output->GetTimestamp(), input->GetTimestamp());
    EXPECT_EQ(output->GetSampleRate(), 48000.0);
    EXPECT_EQ(stretch.ProcessDataBlock(input->GetData())->Size(), c.outBytes);
  }
  TimeStretchEffect half(1.5);
  // Both directions truncate, so they are not exact inverses: 256 / 1.5 = 170.67 becomes 170, and
  // 170 * 1.5 is 255.
  EXPECT_EQ(half.CalculateOutputSampleCount(256), 170);
  EXPECT_EQ(half.CalculateInputSampleCount(170), 255);
  // Factor 1 passes the very block, enabled or not.
  for (const bool enabled : {true, false}) {
    TimeStretchEffect same(1.0, enabled);
    auto block = MakeSamplesBlock({1.0f, 2.0f});
    EXPECT_EQ(same.ProcessAudioData(block), block);
  }
  // Switching the effect off does not bring the input back at other factors: two samples at factor
  // 2 still become one zero sample.
  TimeStretchEffect disabled(2.0, false);
  EXPECT_EQ(SamplesOf(disabled.ProcessAudioData(MakeSamplesBlock({1.0f, 2.0f}))), std::vector<float>{0.0f});
  // NaN fails every ordered comparison, so it is refused only if the check asks for a factor above
  // 0 rather than rejecting those at or below it.
  for (const double bad : {0.0, -1.0, std::nan("")}) {
    EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { half.SetSpeedupFactor(bad); }),
              std::string(TimeStretchEffect::kSetFactorSignature) + ": factor must be > 0");
  }
  // The refused values must leave the earlier factor in place.
  EXPECT_EQ(half.GetSpeedupFactor(), 1.5);
}

}  // namespace resampling_effects_test
