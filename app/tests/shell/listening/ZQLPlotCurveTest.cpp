// Plot curves present a value set in its weighting's unit and readout; the equaliser-weighted
// curve applies the response's gains to the power; the test curve needs no data.
#include "ListeningPanelFixture.h"
#include "SpectrumFixtures.h"

#include <shell/listening/ZQLPlotCurve.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zqlplot_curve_test {

namespace {

using spectrum_test::Set;

TEST(PlotCurveTest, EachWeightingShowsItsUnitAndNoPowerIsMinus1000) {
  listening_test::Application();
  // Five bins reach from 0 to half of 8000 Hz, which makes the step 4000 / 4 = 1000 Hz.
  const auto set = Set({1e-12f, 0.0f, 1e-6f, 1e-4f, 1e-2f}, 8000.0);
  struct Case {
    uint64_t weighting;
    const char* readout;
  };
  for (const Case& c : {Case{NoWeighting, "12.3 dB"}, Case{AWeighting, "12.3 dBA"}, Case{CWeighting, "12.3 dBC"}}) {
    const ZQLFFTPlotCurve curve(set, c.weighting);
    ASSERT_EQ(curve.curveValueCount(), 5u);
    EXPECT_FLOAT_EQ(curve.curveFrequencyIncrement(), 1000.0f);
    EXPECT_EQ(curve.curveStartFrequency(), 0.0f);
    EXPECT_EQ(curve.formatAlreadyPresentedValue(12.34f), c.readout);
    EXPECT_TRUE(curve.visible && curve.fillColor && curve.strokeColor && curve.highligtedFillColor);
  }
  const ZQLFFTPlotCurve db(set, NoWeighting);
  // The level is 10 * log10(power / 1e-12): 1e-12 gives 0 dB and 1e-2 gives 100 dB. Zero has no
  // finite logarithm, so it gets the fixed -1000, and so does NaN.
  EXPECT_NEAR(db.getPresentationValue(1e-12f), 0.0f, 1e-4);
  EXPECT_EQ(db.getPresentationValue(0.0f), -1000.0f);
  EXPECT_EQ(db.getPresentationValue(std::nanf("")), -1000.0f);
  EXPECT_NEAR(db.getPresentationValue(1e-2f), 100.0f, 1e-4);

  const ZQLFFTPlotCurve pascal(set, Pascal);
  EXPECT_EQ(pascal.getPresentationValue(0.25f), 0.25f);
  // The value is taken as pascals, and small ones are printed in thousandths: 0.05 becomes 50.0
  // mPa.
  EXPECT_EQ(pascal.formatAlreadyPresentedValue(0.05f), "50.0 mPa");
  EXPECT_EQ(pascal.formatAlreadyPresentedValue(2.0f), "2.0 Pa");
  // The power 1e-2 has the root 0.1, so about 1.995 is expected.
  EXPECT_NEAR(pascal.curveValues()[4], std::sqrt(1e-2) * 19.952623, 1e-4) << "the pressure of the power";
}

TEST(PlotCurveTest, AnUnknownWeightingIsRefused) {
  const auto set = Set({1.0f, 1.0f, 1.0f}, 8000.0);
  try {
    // The constructor itself has to throw, so no curve with an unusable weighting can exist.
    ZQLFFTPlotCurve curve(set, 4);
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Unknown enum value");
  }
}

TEST(PlotCurveTest, TheEqualiserResponseWeighsThePowerByItsSquaredGain) {
  listening_test::Application();
  // Bins 0, 1000, ... 8000 Hz.
  const auto set = Set(std::vector<float>(9, 1e-4f), 16000.0);
  // The response is a list of frequencies followed by a list of linear gains. Power scales with
  // the square of the gain, so 0.5 leaves a quarter.
  const ZQLEqWeigthedFFTPlotCurve unity(set, {{100.0f, 7000.0f}, {1.0f, 1.0f}});
  const ZQLEqWeigthedFFTPlotCurve half(set, {{100.0f, 7000.0f}, {0.5f, 0.5f}});
  // The gain falls from 1 at 1000 Hz to 0 at 3000 Hz: bin 2 gets 0.5, and bin 0, on the extended
  // line, gets 1.5, whose square is 2.25.
  const ZQLEqWeigthedFFTPlotCurve ramp(set, {{1000.0f, 3000.0f}, {1.0f, 0.0f}});
  for (int i = 0; i <= 7; ++i) {
    EXPECT_FLOAT_EQ(unity.curveValues()[i], 1e-4f) << i;
    EXPECT_FLOAT_EQ(half.curveValues()[i], 0.25e-4f) << i << ": -6 dB";
  }
  // Subtracting two levels cancels the reference, leaving the gain alone, about -6.02 dB.
  EXPECT_NEAR(ramp.getPresentationValue(ramp.curveValues()[2]) - ramp.getPresentationValue(1e-4f),
              20.0 * std::log10(0.5), 1e-3)
      << "half way between the points";
  EXPECT_FLOAT_EQ(ramp.curveValues()[0], 2.25e-4f) << "the first segment goes on below the first point";
  // Above the last response point the last gain holds: the bin is weighted too, not shown as
  // a power of 1 or unweighted.
  EXPECT_FLOAT_EQ(half.curveValues()[8], 0.25e-4f);
  EXPECT_FLOAT_EQ(ramp.curveValues()[8], 0.0f);
  EXPECT_EQ(half.formatAlreadyPresentedValue(3.0f), "3.0 dB");
}

TEST(PlotCurveTest, TheTestCurveDrawsWithoutData) {
  // A factor of 0 flattens the sine, so all 500 values are exactly 0.
  const SinusTestCurve flat(0.0f);
  ASSERT_EQ(flat.curveValueCount(), 500u);
  for (uint64_t i = 0; i < 500; ++i) EXPECT_EQ(flat.curveValues()[i], 0.0f);
  const SinusTestCurve wave(1.0f);
  EXPECT_EQ(wave.curveStartFrequency(), 20.0f);
  // 500 steps of 39.96 Hz cover the 19980 Hz from 20 to 20000 Hz.
  EXPECT_FLOAT_EQ(wave.curveFrequencyIncrement(), 39.96f);
  // Value 10 lies at 419.6 Hz, which gives 30 * sin(0.8392), about 22.3.
  EXPECT_NEAR(wave.curveValues()[10], 30.0 * std::sin(0.002 * (20.0 + 10 * 39.96)), 1e-3);
  // 1.25 is exact in binary, and the tie rounds to the even digit, hence 1.2 and not 1.3.
  EXPECT_EQ(wave.formatAlreadyPresentedValue(1.25f), "1.2");
  const ZQLPlotCurve base;
  EXPECT_EQ(base.curveValueCount(), 0u);
  // A curve without data returns a null pointer, so the count has to be checked before values are
  // read.
  EXPECT_EQ(base.curveValues(), nullptr);
}

}  // namespace

}  // namespace zqlplot_curve_test
