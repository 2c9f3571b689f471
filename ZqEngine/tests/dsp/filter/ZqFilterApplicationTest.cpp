/*
 * Checks the free filter functions against values worked out by hand and against each other. The
 * functions that return a new vector start from zero history, whereas the in-place ones overwrite
 * the data and need buffers that hold the history in front of it. The spectrum functions multiply
 * a magnitude response into an existing vector, and their frequency scale differs between FIR and
 * IIR. Error cases compare the exception type and the failed condition in its text, so rewording a
 * check breaks them.
 */
#include <core/dsp/filter/ZqFilterApplication.h>

#include "dsp/filter/FilterTestSignals.h"
#include "support/ZqErrorText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace zq_filter_application_test {

namespace {

using filtertest::RandomSignal;
using filtertest::ToStd;
using filtertest::V;

using ::testing::FloatNear;
using ::testing::HasSubstr;
using ::testing::Pointwise;

// Outputs follow y[n] = (sum of b[k] x[n-k] - sum of a[k] y[n-k] for k >= 1) / a[0], with zeros
// before the first sample. For the one pole, an impulse gives 1, then 0.5 * 1 = 0.5, then 0.5 *
// 0.5 = 0.25.
TEST(ZqFilterApplicationTest, FilterIirComputesTheDifferenceEquation) {
  struct Case {
    const char* name;
    std::vector<float> x, a, b, expected;
  };
  // Sets need equal lengths, so the moving average pads a with a zero. Two empty sets pass the
  // signal through unchanged.
  const std::vector<Case> cases = {
      {"one pole", {1, 0, 0, 0}, {1, -0.5f}, {1, 0}, {1, 0.5f, 0.25f, 0.125f}},
      {"gain", {1, -2, 3}, {1}, {2.5f}, {2.5f, -5, 7.5f}},
      {"no coefficients", {1, -2, 3}, {}, {}, {1, -2, 3}},
      {"moving average", {1, 1, 1}, {1, 0}, {0.5f, 0.5f}, {0.5f, 1, 1}},
      // a[0] = 2 divides the equation: the same filter as a = (1, -0.5), b = (1, 0).
      {"unnormalised feedback", {1, 0, 0, 0}, {2, -1}, {2, 0}, {1, 0.5f, 0.25f, 0.125f}},
      {"empty signal", {}, {1, -0.5f}, {1, 0}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(ZqDsp::FilterIIR(c.x, c.a, c.b), Pointwise(FloatNear(1e-6f), c.expected)) << c.name;
  }
}

TEST(ZqFilterApplicationTest, FilterIirRefusesInvalidSets) {
  // Unequal lengths raise a runtime_error, while a zero a[0], by which the equation is divided,
  // raises an invalid_argument.
  EXPECT_EQ(ZqErrorText<std::runtime_error>([] {
              ZqDsp::FilterIIR({1, 2}, {1, 0}, {1, 0, 0});
            }),
            "std::vector<float> ZqDsp::FilterIIR(std::vector<float>, std::vector<float>, std::vector<float>): a and b "
            "coeff buffers must have equal length.");
  EXPECT_THAT(ZqErrorText<std::invalid_argument>([] {
                ZqDsp::FilterIIR({1, 2}, {0, 1}, {1, 0});
              }),
              HasSubstr("coeffA[0] != 0"));
}

TEST(ZqFilterApplicationTest, FilterIirCascadeFiltersCountTimesInSeries) {
  const std::vector<float> impulse = {1, 0, 0, 0};
  // (1 - 0.5 z^-1)^-2: 1, 1, 0.75, 0.5.
  EXPECT_THAT(ZqDsp::FilterIIRCascade(impulse, {1, -0.5f}, {1, 0}, 2),
              Pointwise(FloatNear(1e-6f), std::vector<float>{1, 1, 0.75f, 0.5f}));
  const std::vector<float> x = RandomSignal(50, 5);
  // One section must match the plain filter bit for bit, hence no tolerance.
  EXPECT_EQ(ZqDsp::FilterIIRCascade(x, {1, -0.3f, 0.1f}, {0.2f, 0.4f, 0.2f}, 1),
            ZqDsp::FilterIIR(x, {1, -0.3f, 0.1f}, {0.2f, 0.4f, 0.2f}));
  EXPECT_THAT(ZqErrorText<std::invalid_argument>([&] { ZqDsp::FilterIIRCascade(x, {1}, {1}, 0); }),
              HasSubstr("count > 0"));
  EXPECT_THAT(ZqErrorText<std::runtime_error>([&] {
                ZqDsp::FilterIIRCascade(x, {1}, {1, 0}, 2);
              }),
              HasSubstr("a and b coeff buffers must have equal length."));
}

TEST(ZqFilterApplicationTest, ApplyIirDividesByTheLeadingFeedbackCoefficient) {
  const std::vector<float> x = RandomSignal(20, 9);
  const std::vector<float> normalised = ZqDsp::FilterIIR(x, {1, -0.5f, 0.25f}, {0.5f, 0.25f, 0.125f});
  // Both sets are four times those above, so dividing by a[0] = 4 restores the same filter.
  const std::vector<float> scaled = ZqDsp::FilterIIR(x, {4, -2, 1}, {2, 1, 0.5f});
  EXPECT_THAT(scaled, Pointwise(FloatNear(1e-6f), normalised));
  const float xs[] = {0, 1};
  const float ys[] = {0, 0};
  const float a[] = {0, 1};
  const float b[] = {1, 1};
  EXPECT_THAT(ZqErrorText<std::invalid_argument>([&] { ConvolveIIRSample(1, 1, xs, ys, a, b); }),
              HasSubstr("coeffA[0] != 0"));
  // The arrays run from old to new: y2[0] = 4 is the previous output, which a2[1] = -1 feeds back,
  // and xs[1] = 1 is the current input.
  const float a2[] = {2, -1};
  const float y2[] = {4, 0};
  // (1 * 1 + 1 * 0 - (-1) * 4) / 2
  EXPECT_FLOAT_EQ(ConvolveIIRSample(1, 1, xs, y2, a2, b), 2.5f);
}

// Filtering in blocks, with indices n ... n + p - 1 of each buffer carried to the front of the
// next, gives the outputs of one block over the whole signal.
TEST(ZqFilterApplicationTest, BlockwiseInplaceFilteringEqualsWholeSignal) {
  const std::vector<float> b = {0.1f, 0.3f, -0.2f, 0.05f};
  const std::vector<float> a = {1, -0.4f, 0.2f, -0.05f};
  // The order, one less than the number of coefficients: each output looks back at three earlier
  // samples.
  const int p = 3;
  const std::vector<float> x = RandomSignal(40, 1);
  // The sizes add up to the 40 samples and include an empty block and blocks of 1 and 2, shorter
  // than the order, after which the carried history still contains part of the old one.
  const std::vector<int> blocks = {1, 2, 7, 3, 0, 13, 14};
  for (bool iir : {false, true}) {
    ZqVector<float> whole = V(x);
    // The buffers hold p history values and then one slot per sample; zeros in front stand for
    // silence before the signal.
    ZqVector<float> processing(static_cast<int>(x.size()) + p, 0.0f);
    ZqVector<float> feedback(static_cast<int>(x.size()) + p, 0.0f);
    if (iir) {
      ZqDsp::ApplyIirInplace(whole, V(a), V(b), processing, feedback);
    } else {
      ZqDsp::ApplyFirInplace(whole, V(b), processing);
    }
    std::vector<float> inputHistory(p, 0.0f), outputHistory(p, 0.0f), joined;
    size_t at = 0;
    for (int n : blocks) {
      ZqVector<float> block = V(std::vector<float>(x.begin() + at, x.begin() + at + n));
      at += n;
      ZqVector<float> proc(n + p, 0.0f), fb(n + p, 0.0f);
      // Only the history is filled in here. The call itself has to put the block's samples into
      // proc and its outputs into fb, because the copies after it read them from there.
      std::copy(inputHistory.begin(), inputHistory.end(), proc.Begin());
      std::copy(outputHistory.begin(), outputHistory.end(), fb.Begin());
      if (iir) {
        ZqDsp::ApplyIirInplace(block, V(a), V(b), proc, fb);
      } else {
        ZqDsp::ApplyFirInplace(block, V(b), proc);
      }
      // The last p entries start at n. With n = 1 they are two old values and one new; with n = 0
      // they are the unchanged history. In the FIR pass fb stays all zero.
      std::copy(proc.Begin() + n, proc.Begin() + n + p, inputHistory.begin());
      std::copy(fb.Begin() + n, fb.Begin() + n + p, outputHistory.begin());
      joined.insert(joined.end(), block.Begin(), block.End());
    }
    ASSERT_EQ(at, x.size());
    EXPECT_THAT(joined, Pointwise(FloatNear(1e-6f), ToStd(whole))) << (iir ? "IIR" : "FIR");
  }
}

TEST(ZqFilterApplicationTest, InplaceFilteringRefusesBuffersOfTheWrongSize) {
  struct Case {
    const char* name;
    int dataSize, bSize, aSize, processingSize, feedbackSize;
    const char* condition;
  };
  // The order is bSize - 1, so three coefficients and four samples ask for buffers of exactly 6:
  // both 5 and 7 are refused. An aSize of -1 marks the FIR rows.
  const std::vector<Case> cases = {
      {"FIR without coefficients", 4, 0, -1, 4, 0, "coeffB.Size() > 0"},
      {"FIR short processing", 4, 3, -1, 5, 0, "processingBuffer.Size() == (data.Size() + order)"},
      {"IIR sets differ", 4, 3, 2, 6, 6, "coeffA.Size() == coeffB.Size()"},
      {"IIR without coefficients", 4, 0, 0, 4, 4, "coeffB.Size() > 0"},
      {"IIR long processing", 4, 3, 3, 7, 6, "processingBuffer.Size() == (data.Size() + order)"},
      {"IIR short feedback", 4, 3, 3, 6, 5, "feedbackBuffer.Size() == (data.Size() + order)"},
  };
  for (const Case& c : cases) {
    ZqVector<float> data(c.dataSize, 1.0f);
    ZqVector<float> b(c.bSize, 1.0f), processing(c.processingSize, 0.0f), feedback(c.feedbackSize, 0.0f);
    const std::string text = ZqErrorText<std::invalid_argument>([&] {
      if (c.aSize < 0) {
        ZqDsp::ApplyFirInplace(data, b, processing);
      } else {
        ZqVector<float> a(c.aSize, 1.0f);
        ZqDsp::ApplyIirInplace(data, a, b, processing, feedback);
      }
    });
    EXPECT_THAT(text, HasSubstr(std::string(": ") + c.condition)) << c.name;
    // The checks run before any write: refused data still holds its ones.
    EXPECT_EQ(ToStd(data), std::vector<float>(c.dataSize, 1.0f)) << c.name;
  }
}

TEST(ZqFilterApplicationTest, SpectraAtKnownFrequencies) {
  struct Case {
    const char* name;
    bool iir;
    std::vector<float> b, a;
    int m;
    std::vector<float> frequencies, expected;
  };
  const float s = std::sqrt(0.5f);
  // FIR frequencies are fractions of Nyquist, so 1 is Nyquist; IIR ones are fractions of the
  // sampling rate, so 0.5 is. The moving average therefore falls to s = cos(pi / 4) at 0.5 in one
  // row and at 0.25 in the other. A cascade of m sections raises the magnitude to the power m: 2
  // becomes 4 and 2 / 3 becomes 4 / 9.
  const std::vector<Case> cases = {
      {"FIR unit gain", false, {1}, {}, 3, {0, 0.3f, 1}, {1, 1, 1}},
      {"FIR moving average", false, {0.5f, 0.5f}, {}, 1, {0, 0.5f, 1}, {1, s, 0}},
      {"FIR moving average twice", false, {0.5f, 0.5f}, {}, 2, {0.5f}, {0.5f}},
      {"IIR moving average", true, {0.5f, 0.5f}, {1, 0}, 1, {0, 0.25f, 0.5f}, {1, s, 0}},
      // |1 / (1 - 0.5 e^-jw)|: 2 at DC, 2/3 at Nyquist.
      {"IIR one pole", true, {1, 0}, {1, -0.5f}, 1, {0, 0.5f}, {2, 2.0f / 3.0f}},
      {"IIR one pole twice", true, {1, 0}, {1, -0.5f}, 2, {0, 0.5f}, {4, 4.0f / 9.0f}},
      {"IIR unnormalised", true, {2, 0}, {2, -1}, 1, {0, 0.5f}, {2, 2.0f / 3.0f}},
  };
  for (const Case& c : cases) {
    // The response multiplies into what the spectrum holds.
    ZqVector<float> spectrum(static_cast<int>(c.frequencies.size()), 3.0f);
    if (c.iir) {
      ZqDsp::CalculateIirSpectrum(spectrum, V(c.frequencies), V(c.b), V(c.a), c.m);
    } else {
      ZqDsp::CalculateFirSpectrum(spectrum, V(c.frequencies), V(c.b), c.m);
    }
    std::vector<float> expected = c.expected;
    for (float& v : expected) v *= 3.0f;
    EXPECT_THAT(ToStd(spectrum), Pointwise(FloatNear(1e-5f), expected)) << c.name;
  }
}

TEST(ZqFilterApplicationTest, SpectraRefuseInvalidArguments) {
  ZqVector<float> two(2, 1.0f), three(3, 1.0f), none;
  auto fir = [&](ZqVector<float>& spectrum, const ZqVector<float>& b, int m) {
    return ZqErrorText<std::invalid_argument>([&] { ZqDsp::CalculateFirSpectrum(spectrum, two, b, m); });
  };
  auto iir = [&](ZqVector<float>& spectrum, const ZqVector<float>& b, const ZqVector<float>& a, int m) {
    return ZqErrorText<std::invalid_argument>([&] { ZqDsp::CalculateIirSpectrum(spectrum, two, b, a, m); });
  };
  EXPECT_THAT(fir(two, none, 1), HasSubstr(": coeffB.Size() > 0"));
  EXPECT_THAT(fir(three, two, 1), HasSubstr(": spectrum.Size() == frequencies.Size()"));
  EXPECT_THAT(fir(two, two, 0), HasSubstr(": cascadingFactor > 0"));
  // Two empty sets have equal lengths, so it is the check for emptiness that refuses them.
  EXPECT_THAT(iir(two, none, none, 1), HasSubstr(": coeffB.Size() > 0"));
  EXPECT_THAT(iir(two, two, three, 1), HasSubstr(": coeffA.Size() == coeffB.Size()"));
  ZqVector<float> one(1, 1.0f);
  // The IIR function asks for a spectrum at least as long as the frequencies, the FIR one for
  // equal lengths; one value for two frequencies is too short.
  EXPECT_THAT(iir(one, two, two, 1), HasSubstr(": spectrum.Size() >= frequencies.Size()"));
  EXPECT_THAT(iir(two, two, two, 0), HasSubstr(": cascadingFactor > 0"));
}

TEST(ZqFilterApplicationTest, CascadeCutoffShiftFactor) {
  struct Case {
    int p, m;
    double expected;
  };
  // The figures follow (2^(1 / m) - 1)^(1 / (2p)). A single section needs no shift, so its factor
  // is 1; p = 1 and m = 2 give sqrt(sqrt(2) - 1) = 0.64359.
  for (const Case& c : std::vector<Case>{{2, 1, 1.0}, {2, 2, 0.80224}, {1, 2, 0.64359}, {4, 3, 0.844997}}) {
    EXPECT_NEAR(ZqDsp::GetCascadeCutoffShiftFactorEstimate(c.p, c.m), c.expected, 1e-5) << c.p << " " << c.m;
  }
  // A zero order or factor would stand in a denominator of that expression.
  EXPECT_THAT(ZqErrorText<std::invalid_argument>([] { ZqDsp::GetCascadeCutoffShiftFactorEstimate(0, 2); }),
              HasSubstr("order > 0"));
  EXPECT_THAT(ZqErrorText<std::invalid_argument>([] { ZqDsp::GetCascadeCutoffShiftFactorEstimate(2, 0); }),
              HasSubstr("cascadingFactor > 0"));
}

}  // namespace

}  // namespace zq_filter_application_test
