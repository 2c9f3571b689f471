// The spectrum plot's rows: per FFT bin in narrowband, per band from 20 Hz to 20 kHz otherwise, in
// dB or pascal, of the weighting asked for; the bands keep the spectrum's power; the progress text
// of a running pass.
#include <shell/panels/ZQLSpectrumPlotController.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kResolution = 10.0;  // Hz per bin

// A spectrum of 2049 bins (0 to 20480 Hz) with one power at the bin of that frequency.
ZQLSpectrumPlotController::BinPowers Peak(double frequencyHz, float power) {
  ZQLSpectrumPlotController::BinPowers bins;
  bins.powers.assign(2049, 0.0f);
  bins.powers[static_cast<size_t>(std::lround(frequencyHz / kResolution))] = power;
  bins.resolutionHz = kResolution;
  return bins;
}

float LevelAt(const std::vector<std::pair<float, float>>& rows, float frequency) {
  for (const auto& [f, level] : rows) {
    if (f == frequency) return level;
  }
  ADD_FAILURE() << "no row at " << frequency;
  return 0.0f;
}

TEST(SpectrumPlotControllerTest, RowsPerBinOrPerBandInDecibelsOrPascal) {
  const auto bins = Peak(1000.0, 1e-6f);
  struct Case {
    int rendering;
    int weighting;
    size_t rows;
    float firstFrequency;
    float lastFrequency;
    float levelAt1k;
  };
  const Case cases[] = {
      {0, 0, 2049, 0.0f, 20480.0f, 60.0f},      // narrowband, dB
      {0, 3, 2049, 0.0f, 20480.0f, 0.019953f},  // narrowband, Pa
      {2, 0, 31, 20.0f, 20000.0f, 60.0f},       // third octaves
      {3, 2, 10, 31.5f, 16000.0f, 60.0f},       // octaves (the powers given are already weighted)
      {2, 3, 31, 20.0f, 20000.0f, 0.019953f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "rendering " << c.rendering << ", weighting " << c.weighting);
    const auto rows = ZQLSpectrumPlotController::plotRows(bins, c.rendering, c.weighting);
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_FLOAT_EQ(rows.front().first, c.firstFrequency);
    EXPECT_FLOAT_EQ(rows.back().first, c.lastFrequency);
    EXPECT_NEAR(LevelAt(rows, 1000.0f), c.levelAt1k, c.weighting == 3 ? 1e-5 : 1e-3);
  }
}

// Bins on a band's edge are shared between the two bands: the bands add up to the whole power.
TEST(SpectrumPlotControllerTest, TheBandsKeepThePowerOfTheSpectrum) {
  ZQLSpectrumPlotController::BinPowers bins;
  bins.resolutionHz = 21.533203;  // 44.1 kHz, 2048 points
  for (int i = 0; i < 1025; ++i) bins.powers.push_back(1e-8f * static_cast<float>(1 + i % 7));
  double inside = 0.0;
  for (size_t i = 0; i < bins.powers.size(); ++i) {
    const double f = static_cast<double>(i) * bins.resolutionHz;
    if (f > 200.0 && f < 10000.0) inside += bins.powers[i];
  }
  for (const int rendering : {2, 3}) {
    double bands = 0.0;
    for (const auto& [frequency, level] : ZQLSpectrumPlotController::plotRows(bins, rendering, 0)) {
      if (frequency >= 250.0f && frequency <= 8000.0f) bands += std::pow(10.0, (level - 120.0) / 10.0);
    }
    // The bands from 250 Hz to 8 kHz span about 223 Hz to 8.9 kHz (third octaves) or 177 Hz to
    // 11.2 kHz (octaves): at least the bins between 200 Hz and 10 kHz minus the ends.
    EXPECT_GT(bands, 0.7 * inside) << rendering;
    EXPECT_LT(bands, 1.3 * inside) << rendering;
  }
  // Every band of a flat spectrum holds power: none falls between bins.
  for (const auto& [frequency, level] : ZQLSpectrumPlotController::plotRows(bins, 2, 0)) {
    EXPECT_GT(level, 0.0f) << frequency;
  }
}

TEST(SpectrumPlotControllerTest, TheModesChooseTheWeightingsPowersAndMakeTheRowsAgain) {
  ZQLSpectrumPlotController plot;
  std::atomic<int> changes{0};
  plot.setChangeHandler([&] { ++changes; });
  EXPECT_TRUE(plot.getCurrentPlotData().empty());
  std::vector<int> asked;
  plot.setPowers([&](int weighting) {
    asked.push_back(weighting);
    return Peak(weighting == 1 ? 2000.0 : 1000.0, 1e-4f);
  });
  EXPECT_EQ(changes.load(), 1);
  EXPECT_FLOAT_EQ(LevelAt(plot.getCurrentPlotData(), 1000.0f), 80.0f);
  plot.setWeightingMode(1);
  EXPECT_FLOAT_EQ(LevelAt(plot.getCurrentPlotData(), 2000.0f), 80.0f) << "A-weighted powers";
  plot.setRenderingMode(3);
  EXPECT_EQ(plot.getCurrentPlotData().size(), 10u);
  EXPECT_NEAR(LevelAt(plot.getCurrentPlotData(), 2000.0f), 80.0f, 1e-3);
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(changes.load(), 3);
  plot.reset();
  EXPECT_TRUE(plot.getCurrentPlotData().empty());
}

TEST(SpectrumPlotControllerTest, ARunningPassShowsItsProgress) {
  ZQLSpectrumPlotController plot;
  EXPECT_EQ(plot.progressText(), "");
  plot.progressUpdatedOnCalculatingPostProcessingFFT(0.4213, "Calculating...");
  EXPECT_EQ(plot.progressText(), "Calculating... (42.1 %)");
  plot.progressUpdatedOnCalculatingPostProcessingFFT(1.0, "Done");
  EXPECT_EQ(plot.progressText(), "");
}

}  // namespace
