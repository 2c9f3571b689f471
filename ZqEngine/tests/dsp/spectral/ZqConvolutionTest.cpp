// Direct convolution and correlation in both modes, FIR filtering of a whole sequence,
// convolution through the FFT with the cut-out of its result, and scipy as reference.

#include <core/dsp/spectral/ZqConvolution.h>

#include "dsp/fft/ScipyReference.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace zq_convolution_test {

namespace {

using namespace ZqDsp;
using Values = std::vector<float>;

// The same seed gives the same values, so sequences that should differ need different seeds.
Values RandomValues(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  Values values(n);
  for (float& v : values) v = uniform(random);
  return values;
}

TEST(ZqConvolutionTest, ConvolvesInBothModes) {
  struct Case {
    Values x;
    Values h;
    ConvolveMode mode;
    Values expected;
  };
  // Full returns nx + nh - 1 values. Same returns as many as x has, starting (nh - 1) / 2 values
  // into the full result: {1, 2, 3, 4} with three ones is {1, 3, 6, 9, 7, 4} in full, and from
  // index 1 that leaves {3, 6, 9, 7}. An h longer than x still gives the length of x. The last row
  // fixes that an unknown mode acts as Full.
  const Case cases[] = {
      {{1, 2, 3}, {1, 1}, Full, {1, 3, 5, 3}},
      {{1, 2, 3}, {1, 1}, Same, {1, 3, 5}},
      {{1, 2, 3, 4}, {1, 1, 1}, Same, {3, 6, 9, 7}},
      {{1}, {1, 2, 3}, Same, {2}},
      {{1}, {1, 2, 3}, Full, {1, 2, 3}},
      {{2}, {3}, Same, {6}},
      {{1, 2, 3}, {1, 1}, static_cast<ConvolveMode>(5), {1, 3, 5, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convolve(c.x, c.h, c.mode), c.expected)
        << "x of " << c.x.size() << ", h of " << c.h.size() << ", mode " << c.mode;
  }
}

TEST(ZqConvolutionTest, CorrelatesReversesAndFilters) {
  // The last argument decides whether the second sequence is reversed before convolving: true
  // convolves with {1, 0}, false with {0, 1} as given.
  EXPECT_EQ(Correlate(Values{1, 2, 3}, Values{0, 1}, Full, true), (Values{1, 2, 3, 0}));
  EXPECT_EQ(Correlate(Values{1, 2, 3}, Values{0, 1}, Full, false), (Values{0, 1, 2, 3}));
  // The filter output is the Same part, not the first samples of the full result {0.25, 0.5, 0.25,
  // 0, 0, 0}. It starts at index 1, so the impulse's first tap is cut off and the centre tap lands
  // on the impulse.
  EXPECT_EQ(FilterFIR(Values{1, 0, 0, 0}, Values{0.25f, 0.5f, 0.25f}), (Values{0.5f, 0.25f, 0, 0}));
  EXPECT_EQ(Reverse(Values{}), Values{});
  EXPECT_EQ(Reverse(Values{1, 2, 3}), (Values{3, 2, 1}));
  // A null pointer is accepted when the length is zero.
  EXPECT_EQ(Reverse(nullptr, 0), Values{});
}

TEST(ZqConvolutionTest, RefusesEmptySequences) {
  // The text names Convolve for Correlate and FilterFIR too: they have no message of their own for
  // empty input but let the one from Convolve through.
  const std::string expected =
      "std::vector<float> ZqDsp::Convolve(const float *, const size_t, const float *, const size_t, ConvolveMode): "
      "Can not convolve with empty sequence.";
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { Convolve(Values{}, Values{1}, Full); }), expected);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { Convolve(Values{1}, Values{}, Same); }), expected);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { Correlate(Values{1}, Values{}, Full, true); }), expected);
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] { FilterFIR(Values{}, Values{1}); }), expected);
}

TEST(ZqConvolutionTest, CutsTheWantedPartOutOfAConvolution) {
  // Distinct values, so that a cut at the wrong offset shows up.
  const Values y{10, 11, 12, 13};
  // The cut starts at (nx + nh - 1) / 2 - nx / 2, each division rounding down: 4 / 2 - 3 / 2 = 2 -
  // 1 = 1.
  EXPECT_EQ(ExtractFilteringResultFFT(y, 3, 2, Same), (Values{11, 12, 13}));
  EXPECT_EQ(ExtractFilteringResultFFT(y, 3, 2, Full), y);
  EXPECT_EQ(ExtractFilteringResultFFT(Values{0, 1, 2, 3, 4, 5}, 4, 3, Same), (Values{1, 2, 3, 4}));
  // A longer buffer (a whole transform) gives the same part.
  EXPECT_EQ(ExtractFilteringResultFFT(Values{10, 11, 12, 13, 0, 0, 0, 0}, 3, 2, Full), y);

  const std::string signature =
      "std::vector<float> ZqDsp::ExtractFilteringResultFFT(std::vector<float>, const size_t, const size_t, "
      "ConvolveMode)";
  // The required length is nx + nh - 1 = 3 + 3 - 1 = 5, one more than y holds.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ExtractFilteringResultFFT(y, 3, 3, Full); }),
            signature + ": Result buffer is too short (was 4, expected >= 5)");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ExtractFilteringResultFFT(y, 5, 1, Same); }),
            signature + ": Result buffer is too short (was 4, expected >= 5)");
  // The check for empty sequences has to precede the length check: 0 + 0 - 1 wraps round to the
  // largest size_t and would be reported as a short buffer. With 4 and 0 below, the length 3 would
  // even fit.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ExtractFilteringResultFFT(y, 0, 0, Full); }),
            signature + ": Can not extract the convolution with empty sequence.");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ExtractFilteringResultFFT(y, 4, 0, Same); }),
            signature + ": Can not extract the convolution with empty sequence.");
}

// Both sequences zero-padded to N >= nx + nh - 1 and transformed: the product's inverse is their
// linear convolution, from full spectra and from single-sided ones alike.
TEST(ZqConvolutionTest, ConvolvesThroughTheFft) {
  const Values x = RandomValues(40, 1);
  const Values h = RandomValues(17, 2);
  // 2^6 = 64 points hold the 40 + 17 - 1 = 56 values of the linear convolution. With fewer than 56
  // points the end of the result would wrap round onto its start.
  auto fft = ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(6), ZqFft::ZqRealFourierTransform::WithInverse);
  const Values direct = Convolve(x, h, Full);
  for (const auto type : {ZqFft::FullSpectrum, ZqFft::SingleSided}) {
    const Values y = ConvolveFFT(fft->ForwardTransform(x, type, 1), fft->ForwardTransform(h, type, 1), fft);
    ASSERT_EQ(y.size(), 64u);
    const Values full = ExtractFilteringResultFFT(y, x.size(), h.size(), Full);
    ASSERT_EQ(full.size(), direct.size());
    for (size_t i = 0; i < full.size(); ++i) {
      EXPECT_NEAR(full[i], direct[i], 1e-5f) << "value " << i << " type " << type;
    }
    // Values 56 to 63 lie beyond the linear convolution and must vanish up to rounding.
    for (size_t i = full.size(); i < y.size(); ++i) {
      EXPECT_NEAR(y[i], 0.0f, 1e-5f) << "value " << i << " type " << type;
    }
  }
}

// The form into the caller's buffers scales the products by 1/N instead of the result: for a
// power-of-two N this has exactly the bits of dividing the inverse transform's values, in place
// or not; the cut-out is a view of the result at the same values as the copying form.
TEST(ZqConvolutionTest, TheBufferFormGivesTheBitsOfDividingTheInverse) {
  const Values x = RandomValues(300, 3);
  const Values h = RandomValues(211, 4);
  // 300 + 211 - 1 = 510 values fit into 2^9 = 512 points.
  auto fft = ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(9), ZqFft::ZqRealFourierTransform::WithInverse);
  const ZqFft::FrequencySpectrum X = fft->ForwardTransform(x, ZqFft::SingleSided, 1);
  const ZqFft::FrequencySpectrum H = fft->ForwardTransform(h, ZqFft::SingleSided, 1);
  ZqFft::FrequencySpectrum products(X.size());
  for (size_t k = 0; k < X.size(); ++k) products[k] = X[k] * H[k];
  // The inverse transform is unscaled, so the reference still has to be divided by N = 512. That
  // only lowers the exponent, which is why exact comparison is possible below.
  Values expected = fft->InverseTransform(products);
  for (float& value : expected) value /= 512.0f;

  // Prefilled, so that a value the call fails to write differs from the expected one.
  Values y(512, 7.0f);
  // One buffer serves as second factor and as product store. It is a copy because the products
  // overwrite it, while H is needed again for the calls below.
  ZqFft::FrequencySpectrum inPlace = H;
  ConvolveFFT(X, inPlace, *fft, inPlace, y);
  EXPECT_EQ(y, expected);
  EXPECT_EQ(ConvolveFFT(X, H, fft), expected);
  // Passing a span picks the form that returns a view into y without copying, so y must outlive it
  // and keep its storage; passing the vector itself picks the copying form.
  const std::span<const float> full = ExtractFilteringResultFFT(std::span<const float>(y), x.size(), h.size(), Full);
  EXPECT_EQ(full.data(), y.data());
  EXPECT_EQ(Values(full.begin(), full.end()), ExtractFilteringResultFFT(y, x.size(), h.size(), Full));
  const std::span<const float> same = ExtractFilteringResultFFT(std::span<const float>(y), x.size(), h.size(), Same);
  // The view starts at 510 / 2 - 300 / 2 = 255 - 150 = 105 and covers 300 values, so it ends
  // within y.
  EXPECT_EQ(same.data(), y.data() + (x.size() + h.size() - 1) / 2 - x.size() / 2);
  EXPECT_EQ(same.size(), x.size());

  // One value short of N, while products has exactly the 512 / 2 + 1 = 257 bins needed, so the
  // result buffer alone causes the refusal. The message reports both sizes either way.
  Values shortResult(511);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([&] { ConvolveFFT(X, H, *fft, products, shortResult); }),
            "std::vector<float> ZqDsp::ConvolveFFT(const ZqFft::FrequencySpectrum &, const ZqFft::FrequencySpectrum "
            "&, std::unique_ptr<ZqFft::ZqRealFourierTransform> &): Result buffers are too short (were 257 bins and "
            "511 values, expected >= 257 and 512)");
}

TEST(ZqConvolutionTest, RefusesUnequalSpectraAndMissingTransform) {
  const std::string signature =
      "std::vector<float> ZqDsp::ConvolveFFT(const ZqFft::FrequencySpectrum &, const ZqFft::FrequencySpectrum &, "
      "std::unique_ptr<ZqFft::ZqRealFourierTransform> &)";
  auto fft = ZqFft::ZqRealFourierTransform::Create(ZqPowerOf2(6), ZqFft::ZqRealFourierTransform::WithInverse);
  // 33 bins would suit the 64-point transform (64 / 2 + 1), so only the unequal lengths can be the
  // cause.
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { ConvolveFFT(ZqFft::FrequencySpectrum(33), ZqFft::FrequencySpectrum(65), fft); }),
            signature + ": Frequency spectrums must have equal length.");
  // Equal lengths pass the first check, but 32 bins are one short; the error then comes from the
  // inverse transform and carries its signature.
  EXPECT_EQ(ZqErrorText<std::runtime_error>(
                [&] { ConvolveFFT(ZqFft::FrequencySpectrum(32), ZqFft::FrequencySpectrum(32), fft); }),
            "std::vector<float> ZqFft::ZqRealFourierTransform::InverseTransform(std::span<const ZqComplexFloat>) "
            "Input buffer is too small to perform FFT operations.");
  std::unique_ptr<ZqFft::ZqRealFourierTransform> none;
  // Both spectra are valid for a 64-point transform, which leaves the empty pointer as the only
  // reason to refuse.
  EXPECT_EQ(ZqErrorText<std::invalid_argument>(
                [&] { ConvolveFFT(ZqFft::FrequencySpectrum(33), ZqFft::FrequencySpectrum(33), none); }),
            signature + ": No transform given.");
}

// scipy.signal.convolve and correlate (direct method) on random sequences, x longer and shorter
// than the second sequence, in both modes. Each value is a sum of at most 16 products of values
// in [-1, 1]: agreement within 1e-5.
TEST(ZqConvolutionTest, AgreesWithScipy) {
  struct Case {
    size_t nx;
    size_t nh;
    ConvolveMode mode;
    bool correlate;
  };
  std::vector<Case> cases;
  // Six size pairs in two modes, convolved and correlated, give 24 cases. Even lengths of the
  // second sequence matter for Same, where the surplus is odd: 16 with 6 has 21 values in full, 5
  // too many, of which 2 are dropped in front and 3 behind.
  for (const auto& [nx, nh] : {std::pair<size_t, size_t>{16, 5}, {16, 6}, {7, 16}, {8, 13}, {1, 1}, {3, 1}}) {
    for (const ConvolveMode mode : {Full, Same}) {
      for (const bool correlate : {false, true}) cases.push_back({nx, nh, mode, correlate});
    }
  }
  ScipyReference reference;
  // The inputs are kept because our own results are computed only after the reference has
  // answered, and must use the same values.
  std::vector<std::pair<Values, Values>> inputs;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Seeds 2i and 2i + 1 are not shared between sequences, so no two start from the same random
    // stream.
    inputs.emplace_back(RandomValues(c.nx, static_cast<unsigned>(2 * i)),
                        RandomValues(c.nh, static_cast<unsigned>(2 * i + 1)));
    // Requests go out in the order of the cases, because the answers are matched to them by index
    // alone.
    reference.Request(std::string(c.correlate ? "correlate " : "convolve ") + (c.mode == Full ? "full" : "same"))
        .Vector(inputs.back().first)
        .Vector(inputs.back().second);
  }
  ZQ_SCIPY_ANSWERS(answers, reference, cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const auto& [x, h] = inputs[i];
    // Correlate needs true here to reverse the second sequence, as scipy's correlate does for real
    // input.
    const Values ours = c.correlate ? Correlate(x, h, c.mode, true) : Convolve(x, h, c.mode);
    const std::string name = std::string(c.correlate ? "correlate" : "convolve") + " " + std::to_string(c.nx) +
                             " with " + std::to_string(c.nh) + (c.mode == Full ? " full" : " same");
    // The lengths must agree before the loop, which indexes the answer by our own length.
    ASSERT_EQ(ours.size(), answers[i].size()) << name;
    for (size_t k = 0; k < ours.size(); ++k) {
      EXPECT_NEAR(ours[k], answers[i][k], 1e-5) << name << ", value " << k;
    }
  }
}

}  // namespace

}  // namespace zq_convolution_test
