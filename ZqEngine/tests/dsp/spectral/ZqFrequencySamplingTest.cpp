// Linear interpolation of a gain curve and FIR design by frequency sampling, with scipy's firwin2
// as reference.

#include <core/dsp/spectral/ZqFrequencySampling.h>

#include "dsp/fft/ScipyReference.h"
#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace zq_frequency_sampling_test {

namespace {

using ZqDsp::Firwin2;
using ZqDsp::Interp;

template <typename T>
class ZqFrequencySamplingTest : public testing::Test {
 protected:
  static std::string TypeName() { return std::is_same_v<T, float> ? "float" : "double"; }
  static std::string Firwin2Signature() {
    return "ZqVector<FloatType> ZqDsp::Firwin2(const size_t, const std::vector<FrequencyType<FloatType>>, const "
           "std::vector<FloatType>, const FrequencyType<FloatType>) [FloatType = " +
           TypeName() + "]";
  }
};
using FloatTypes = testing::Types<float, double>;
TYPED_TEST_SUITE(ZqFrequencySamplingTest, FloatTypes);

TYPED_TEST(ZqFrequencySamplingTest, InterpolatesWithConstantEnds) {
  using V = std::vector<TypeParam>;
  EXPECT_EQ(Interp<TypeParam>({-1, 0, 0.5, 1, 2}, {0, 1}, {0, 10}), (V{0, 0, 5, 10, 10}));
  EXPECT_EQ(Interp<TypeParam>({-5, 3, 9}, {3}, {7}), (V{7, 7, 7}));
  EXPECT_EQ(Interp<TypeParam>({}, {0, 1}, {0, 10}), V{});
  EXPECT_EQ(Interp<TypeParam>({}, {}, {}), V{});
  // A step between equal knots divides by nothing.
  EXPECT_EQ(Interp<TypeParam>({0.5, 1, 1.5, 2, 3}, {0, 1, 1, 2}, {0, 0, 4, 8}), (V{0, 0, 6, 8, 8}));
  // Points after a larger one are read off the larger one's segment.
  EXPECT_EQ(Interp<TypeParam>({2.5, 0.5}, {0, 1, 2, 3}, {0, 10, 10, 0}), (V{5, 25}));
}

TYPED_TEST(ZqFrequencySamplingTest, RefusesMismatchedKnots) {
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              Interp<TypeParam>({1}, {0, 1}, {0});
            }),
            "std::vector<FloatType> ZqDsp::Interp(std::vector<FloatType>, std::vector<FloatType>, "
            "std::vector<FloatType>) [FloatType = " +
                this->TypeName() + "]: `xp` and `yp` must have equal size.");
  EXPECT_EQ(ZqErrorText<std::out_of_range>([] { Interp<TypeParam>({1}, {}, {}); }), "vector");
}

TYPED_TEST(ZqFrequencySamplingTest, DesignsAnAllPassAsADelayedImpulse) {
  const ZqVector<TypeParam> taps = Firwin2<TypeParam>(9, {0, 24000}, {1, 1}, 48000);
  ASSERT_EQ(taps.Size(), 9);
  for (int n = 0; n < 9; ++n) {
    EXPECT_NEAR(taps[n], n == 4 ? 1.0 : 0.0, 1e-6) << "tap " << n;
  }
  // A list ending beyond the Nyquist frequency is accepted.
  EXPECT_EQ(Firwin2<TypeParam>(9, {0, 30000}, {1, 1}, 48000).Size(), 9);
}

TYPED_TEST(ZqFrequencySamplingTest, RefusesBadDesigns) {
  const std::string curve =
      this->Firwin2Signature() +
      ": Function need at least two freq values. The first value in the list must be 0.0, and the last value must be "
      "`samplingRate`/2";
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { Firwin2<TypeParam>(9, {0, 1000}, {1, 0}, 48000); }), curve);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { Firwin2<TypeParam>(9, {24000}, {1}, 48000); }), curve);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] { Firwin2<TypeParam>(9, {10, 24000}, {1, 1}, 48000); }), curve);
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              Firwin2<TypeParam>(9, {0, 24000}, {1}, 48000);
            }),
            this->Firwin2Signature() + ": `freq` and `gain` must have the same size.");
  EXPECT_EQ(ZqErrorText<std::invalid_argument>([] {
              Firwin2<TypeParam>(8, {0, 24000}, {1, 1}, 48000);
            }),
            "ZqRealFourierTransform: FFT length must be at least 32, got 16");
}

// scipy.signal.firwin2 with fs on low-pass, band-pass and high-pass curves of odd and even tap
// counts (even ones with zero gain at the Nyquist frequency, which scipy requires). Both run the
// same method; the single-precision transform here limits agreement to 1e-6, and the float
// variant's phases of up to 160 radians, held in single precision, to 2e-5.
TYPED_TEST(ZqFrequencySamplingTest, AgreesWithScipy) {
  struct Case {
    size_t taps;
    double rateHz;
    std::vector<double> freq;
    std::vector<double> gain;
  };
  const std::vector<Case> cases = {
      {31, 48000, {0, 4000, 6000, 24000}, {1, 1, 0, 0}},
      {64, 44100, {0, 1000, 2000, 5000, 8000, 22050}, {0, 0, 1, 1, 0, 0}},
      {101, 33075, {0, 3000, 5000, 16537.5}, {0, 0, 1, 1}},
      {16, 48000, {0, 12000, 24000}, {1, 0.5, 0}},
      {9, 16000, {0, 8000}, {0.5, 2}},
  };
  ScipyReference reference;
  for (const Case& c : cases) {
    reference.Request("firwin2 " + std::to_string(c.taps) + " " + std::to_string(c.rateHz))
        .Vector(c.freq)
        .Vector(c.gain);
  }
  ZQ_SCIPY_ANSWERS(answers, reference, cases.size());
  const double tolerance = std::is_same_v<TypeParam, float> ? 2e-5 : 1e-6;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::vector<TypeParam> freq(c.freq.begin(), c.freq.end());
    const std::vector<TypeParam> gain(c.gain.begin(), c.gain.end());
    const ZqVector<TypeParam> taps = Firwin2<TypeParam>(c.taps, freq, gain, static_cast<TypeParam>(c.rateHz));
    ASSERT_EQ(answers[i].size(), c.taps) << "case " << i;
    ASSERT_EQ(taps.Size(), static_cast<int>(c.taps)) << "case " << i;
    for (int n = 0; n < taps.Size(); ++n) {
      EXPECT_NEAR(taps[n], answers[i][static_cast<size_t>(n)], tolerance) << "case " << i << ", tap " << n;
    }
  }
}

}  // namespace

}  // namespace zq_frequency_sampling_test
