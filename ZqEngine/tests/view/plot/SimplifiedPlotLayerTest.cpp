#include <core/view/plot/SimplifiedPlotLayer.h>

#include "PlotRenderingFixture.h"
#include "PlotTestSupport.h"

#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

namespace simplified_plot_layer_test {

using plot_test::LevelsPlot;
using view_test::Rgb;

namespace {

class SimplifiedPlotLayerTest : public plot_test::PlotRenderingFixture {
 protected:
  void SetUp() override {
    layer = std::make_unique<SimplifiedPlotLayer>(view, *controller);
    plotLayers.push_back(layer.get());
  }
  void TearDown() override {
    DetachContext();
    layer.reset();
  }
  std::set<float> Levels() const {
    std::set<float> levels;
    for (const PlotContourSegment& segment : layer->GetPrepared().segments) levels.insert(segment.level);
    return levels;
  }

  std::unique_ptr<SimplifiedPlotLayer> layer;
};

TEST_F(SimplifiedPlotLayerTest, LooksColoursUpInItsFixedMap) {
  const auto& map = SimplifiedPlotLayer::kColours;
  struct Case {
    float position;
    std::array<float, 4> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.6f,
       {map[2][0] * 0.6f + map[3][0] * 0.4f, map[2][1] * 0.6f + map[3][1] * 0.4f, map[2][2] * 0.6f + map[3][2] * 0.4f,
        map[2][3] * 0.6f + map[3][3] * 0.4f}},
      {0.0f, map[0]},
      {-3.0f, map[0]},
      {0.5f, map[2]},
      {1.0f, map[4]},
      {9.0f, map[4]},
      {nan, map[4]},
  };
  for (const Case& c : cases) {
    const ZqOpenGlColor colour = SimplifiedPlotLayer::GetColormapColor(c.position);
    EXPECT_NEAR(colour.red, c.expected[0], 1e-6) << c.position;
    EXPECT_NEAR(colour.green, c.expected[1], 1e-6) << c.position;
    EXPECT_NEAR(colour.blue, c.expected[2], 1e-6) << c.position;
    EXPECT_NEAR(colour.alpha, c.expected[3], 1e-6) << c.position;
  }
}

TEST_F(SimplifiedPlotLayerTest, DrawsLevelsEveryFifthOfADecibelOverTheFortyBelowTheMaximum) {
  struct Case {
    const char* what;
    std::function<float(int, int)> level;
    float lowest;  // about
    float top;
    size_t count;  // about, within one
  };
  const Case cases[] = {
      // 20 dB from left to right: from just above 50 dB up to 69.96 dB.
      {"a ramp of 20 dB", [](int x, int) { return 50.0f + 20.0f * static_cast<float>(x) / 223.0f; }, 50.16f, 69.96f,
       100},
      // 60 dB: the lowest level is 40.04 dB below the maximum.
      {"a ramp of 60 dB", [](int x, int) { return 20.0f + 60.0f * static_cast<float>(x) / 223.0f; }, 39.96f, 79.96f,
       201},
  };
  // The controller's range and contour switch play no part.
  SetDynamics(false, 3.0, 0.0, 10.0, 12.0);
  for (const Case& c : cases) {
    controller->SetCustomPlot(LevelsPlot(224, 160, c.level));
    const SimplifiedPlotLayer::Prepared prepared = layer->GetPrepared();
    const std::set<float> levels = Levels();
    EXPECT_EQ(prepared.colours.size(), levels.size()) << c.what;
    EXPECT_NEAR(static_cast<double>(levels.size()), static_cast<double>(c.count), 1.0) << c.what;
    EXPECT_NEAR(*levels.begin(), c.lowest, 0.2) << c.what;
    EXPECT_NEAR(*levels.rbegin(), c.top, 0.2) << c.what;
    // The top 3 dB run up the map, all lower levels are blue.
    EXPECT_EQ(prepared.colours.front(), SimplifiedPlotLayer::GetColormapColor(0.0f)) << c.what;
    EXPECT_GT(prepared.colours.back().red, 0.99f) << c.what;
  }
}

TEST_F(SimplifiedPlotLayerTest, AFlatPlotHasNoLevel) {
  controller->SetCustomPlot(LevelsPlot(224, 160, [](int, int) { return 65.0f; }));
  EXPECT_NE(layer->GetPrepared().plot, nullptr);
  EXPECT_TRUE(layer->GetPrepared().colours.empty());
  EXPECT_TRUE(layer->GetPrepared().segments.empty());
}

TEST_F(SimplifiedPlotLayerTest, CirclesThePeakAndDrawsNothingAfterANullPlot) {
  UsePushedPicture(Rgb{80, 80, 80});
  const auto frame = DrawPlot(plot_test::Blob(56, 40, 14.0f, 10.0f, 6.0f));
  const auto hottest = plot_test::HottestPixel(*frame);
  EXPECT_NEAR(hottest.x, kWidth * 0.25 + kWidth / 112.0, 6.0);
  EXPECT_NEAR(hottest.y, kHeight * 0.75 - kHeight / 80.0, 6.0);
  view_test::ExpectMatchesGolden("plot_simplified", *frame);

  visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  EXPECT_EQ(layer->GetPrepared().plot, nullptr);
  EXPECT_FALSE(plot_test::CentreOfColouredPixels(*Draw(), Rgb{80, 80, 80}).has_value());
}

}  // namespace

}  // namespace simplified_plot_layer_test
