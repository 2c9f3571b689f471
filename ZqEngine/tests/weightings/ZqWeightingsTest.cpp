#include <core/weightings/ZqWeightings.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct WindowCase {
  ZqWeightings::WindowFunction window;
  WindowFunctionSymmetry symmetry;
  std::vector<double> expected;
};

}  // namespace

TEST(ZqWeightingsTest, WindowFactorsMatchTheirDefinitions) {
  const std::vector<WindowCase> cases = {
      {ZqWeightings::Hann, Symmetric, {0.0, 0.5, 1.0, 0.5, 0.0}},
      {ZqWeightings::Hann, Periodic, {0.0, 0.5, 1.0, 0.5}},
      {ZqWeightings::Hamming, Periodic, {0.08, 0.54, 1.0, 0.54}},
      {ZqWeightings::Hamming, Symmetric, {0.08, 0.77, 0.77, 0.08}},
      {ZqWeightings::BartlettHann, Symmetric, {0.0, 1.0, 0.0}},
      {ZqWeightings::FlatTop, Symmetric, {-0.000421051, 1.0, -0.000421051}},
      {ZqWeightings::Rectangular, Symmetric, {1.0, 1.0, 1.0}},
      {static_cast<ZqWeightings::WindowFunction>(9), Periodic, {1.0, 1.0}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const auto& row = cases[c];
    const size_t length = row.expected.size();
    for (size_t n = 0; n < length; ++n) {
      EXPECT_NEAR(ZqWeightings::GetWindowFunctionFactor<double>(row.window, n, length, row.symmetry), row.expected[n],
                  1e-6)
          << "case " << c << " sample " << n;
      EXPECT_NEAR(ZqWeightings::GetWindowFunctionFactor<float>(row.window, n, length, row.symmetry), row.expected[n],
                  1e-6)
          << "case " << c << " sample " << n;
    }
  }
}

TEST(ZqWeightingsTest, RefusesWindowsOfOneSample) {
  for (size_t length : {0u, 1u}) {
    try {
      ZqWeightings::GetWindowFunctionFactor<float>(ZqWeightings::Hann, 0, length, Symmetric);
      ADD_FAILURE() << "length " << length;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()),
                "static FP ZqWeightings::GetWindowFunctionFactor(ZqWeightings::WindowFunction, size_t, size_t, "
                "WindowFunctionSymmetry) [FP = float]: fftLenght must be larger than 1.");
    }
  }
  EXPECT_THROW(ZqWeightings::GetWindowFunctionFactor<double>(ZqWeightings::Hann, 0, 1, Periodic),
               std::invalid_argument);
}

TEST(ZqWeightingsTest, NamesTheFrequencyWeightings) {
  EXPECT_STREQ(ZqWeightings::SoundWeightingName(ZqWeightings::AWeighting), "A-weighting");
  EXPECT_STREQ(ZqWeightings::SoundWeightingName(ZqWeightings::NoWeightingPa), "No weighting (Pa)");
  EXPECT_STREQ(ZqWeightings::SoundWeightingName(static_cast<ZqWeightings::SoundWeighting>(7)), "");
}
