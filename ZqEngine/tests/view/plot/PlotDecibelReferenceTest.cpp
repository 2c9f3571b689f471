// The plotting controller layer's decibels and automatic range of a fixture map
// (tests/data/view/plot/broadband_map_14x10.txt) against numpy in double precision
// (tests/data/view/plot/plot_reference.py, run by Debian's python3).
#include <core/view/plot/PlottingControllerLayer.h>

#include "PlotTestSupport.h"

#include "support/ZqReferenceTool.h"
#include "support/ZqTestTempFolder.h"

#include <core/view/camera/CameraView.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace plot_decibel_reference_test {

namespace {

// The tolerance scales with the expected value: a reference of 70 dB allows 0.0007 dB, and a
// reference of exactly 0 allows no difference at all.
constexpr double kRelativeTolerance = 1e-5;
constexpr int kWidth = 14;
constexpr int kHeight = 10;

// Returns the map row after row, so that column x of row y is at y * kWidth + x. A file that can't
// be opened gives an empty vector rather than an error; the size check in SetUp catches that.
std::vector<float> FixtureValues() {
  std::ifstream in(std::string(ZQ_TEST_DATA_DIR) + "/view/plot/broadband_map_14x10.txt");
  std::vector<float> values;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    // Extraction stops at the first word that isn't a number, which drops the rest of that line
    // and leaves the count short.
    for (float v; words >> v;) values.push_back(v);
  }
  return values;
}

// Passes the input to the script as text, one value to a line, and parses the words it answers
// with. A tool that gives no output yields nullopt, which the tests assert on before they use the
// numbers.
std::optional<std::vector<double>> Reference(const std::string& arguments, const std::vector<float>& input) {
  std::ostringstream text;
  // Nine significant digits bring back any float exactly, so the script works on the same values
  // as the layer.
  text.precision(9);
  for (float v : input) text << v << "\n";
  const auto output = ZqRunReferenceTool(
      std::string("/usr/bin/python3 ") + ZQ_TEST_DATA_DIR + "/view/plot/plot_reference.py " + arguments, text.str());
  if (!output) return std::nullopt;
  std::vector<double> numbers;
  // std::stod throws on a word that is no number, so garbled output ends the test with an
  // exception and not with nullopt.
  for (const std::string& word : ZqWords(*output)) numbers.push_back(std::stod(word));
  return numbers;
}

void ExpectRelativelyNear(double actual, double expected, const std::string& what) {
  EXPECT_LE(std::abs(actual - expected), kRelativeTolerance * std::abs(expected))
      << what << ": " << actual << " against numpy's " << expected;
}

class PlotDecibelReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("numpy");
    fixture = FixtureValues();
    // 14 * 10 = 140 values. A fatal failure here keeps the test body from running, and the bodies
    // index the fixture without a check of their own.
    ASSERT_EQ(fixture.size(), static_cast<size_t>(kWidth * kHeight));
  }

  std::vector<float> fixture;
  CameraView view;
  std::shared_ptr<ZqSoundVisualization> visualization =
      std::make_shared<ZqSoundVisualization>(false, ZqSoundVisualization::ResolutionModeAutomatic);
};

TEST_F(PlotDecibelReferenceTest, ConvertsTheFixtureToDecibelsAsNumpyDoes) {
  PlottingControllerLayer layer(view, visualization, {}, {});
  // Seven by ten copies of the map: 9800 points are enlarged by 1, so the published plot shows
  // the conversion alone.
  const auto tiled = plot_test::LevelsPlot(
      7 * kWidth, 10 * kHeight, [&](int x, int y) { return fixture[(y % kHeight) * kWidth + x % kWidth]; }, false);
  // The plot was built with asPower false, so the fixture's numbers went in as they stand, without
  // PowerOfLevel, and the layer does the one conversion under test.
  layer.SetCustomPlot(tiled);
  const auto published = layer.GetLatestPlot();
  // 98 columns, as put in, show that the layer did not enlarge this plot; an enlarged one could
  // not be compared point by point.
  ASSERT_EQ(published->Width(), 7 * kWidth);
  const auto expected = Reference("decibels", fixture);
  ASSERT_TRUE(expected) << "plot_reference.py failed";
  ASSERT_EQ(expected->size(), fixture.size());
  for (int y = 0; y < published->Height(); ++y) {
    for (int x = 0; x < published->Width(); ++x) {
      // The reference holds a single tile, so the indices wrap: point (15, 12) is column 1 of row
      // 2, value 2 * 14 + 1 = 29.
      ExpectRelativelyNear(published->At(x, y), (*expected)[(y % kHeight) * kWidth + x % kWidth],
                           "point " + std::to_string(x) + ", " + std::to_string(y));
    }
  }
}

TEST_F(PlotDecibelReferenceTest, TheAutomaticRangeOfTheEnlargedFixtureIsNumpys) {
  struct Case {
    const char* what;
    double dynamic, threshold;
    bool meanAsReference;
  };
  const Case cases[] = {
      {"three dB from the top", 3.0, 0.0, false},
      {"ten dB from the top", 10.0, 0.0, false},
      {"a threshold above the range's foot", 3.0, 71.0, false},
      {"the mean as reference, the range above it", 3.0, 0.0, true},
      {"the mean as reference, a wide range", 30.0, 0.0, true},
  };
  for (const Case& c : cases) {
    // The settings are read, changed and written back, so the fields not named here keep their
    // values. The visualisation is shared by the cases, which is why each case sets both numbers
    // and the mean flag again.
    ZqSoundVisualization::SoundDynamicControl dynamics = visualization->GetPlotDynamicSettingsIndB();
    dynamics.dynamic = c.dynamic;
    dynamics.lowerdynamicThresholdIndB = c.threshold;
    visualization->SetPlotDynamicSettingsIndB(dynamics);
    visualization->SetUseMeanAsReference(c.meanAsReference);
    // A new layer for each case, built after the settings are in place, so its range owes nothing
    // to the plot of the case before.
    PlottingControllerLayer layer(view, visualization, {}, {});
    layer.SetCustomPlot(plot_test::LevelsPlot(
        kWidth, kHeight, [&](int x, int y) { return fixture[y * kWidth + x]; }, false));
    const auto published = layer.GetLatestPlot();
    // 14 * 16 by 10 * 16 points: a map this small is enlarged by 16 in both directions.
    ASSERT_EQ(published->NumberOfPlotPoints(), 224 * 160) << c.what;
    // The reference gets the published, enlarged levels and not the 140 fixture values, so the
    // comparison covers the statistics and the range but not the enlargement itself.
    const std::vector<float> levels(published->PlotData().Data(),
                                    published->PlotData().Data() + published->NumberOfPlotPoints());
    const auto expected = Reference("range " + std::to_string(c.dynamic) + " " + std::to_string(c.threshold) + " " +
                                        (c.meanAsReference ? "1" : "0"),
                                    levels);
    ASSERT_TRUE(expected) << "plot_reference.py failed";
    // The script answers with maximum, mean, low end and high end in this order, and the indices
    // below depend on it.
    ASSERT_EQ(expected->size(), 4u);
    ExpectRelativelyNear(layer.GetPlotMaximum(), (*expected)[0], std::string(c.what) + ", maximum");
    ExpectRelativelyNear(layer.GetPlotMean(), (*expected)[1], std::string(c.what) + ", mean");
    ExpectRelativelyNear(layer.GetDbLow(), (*expected)[2], std::string(c.what) + ", dB low");
    ExpectRelativelyNear(layer.GetDbHigh(), (*expected)[3], std::string(c.what) + ", dB high");
  }
}

}  // namespace

}  // namespace plot_decibel_reference_test
