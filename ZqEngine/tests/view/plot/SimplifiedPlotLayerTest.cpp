/*
 * Checks the simplified sound map, which takes its plots from a PlottingControllerLayer and turns
 * them into contour segments and one colour for each level. A test sets a plot on the controller
 * and reads the outcome with GetPrepared, or renders a frame and looks at its pixels. Colours and
 * levels depend on the plot alone and not on the controller's range. One test runs the contour
 * calculator itself on the prepared plot and compares its segments with the layer's.
 */
#include <core/view/plot/SimplifiedPlotLayer.h>

#include "PlotRenderingFixture.h"
#include "PlotTestSupport.h"

#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <zqf/math/geometry/ZqContourCalculator.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace simplified_plot_layer_test {

using plot_test::LevelsPlot;
using view_test::Rgb;

namespace {

class SimplifiedPlotLayerTest : public plot_test::PlotRenderingFixture {
 protected:
  void SetUp() override {
    // The layer refers to the fixture's controller, so plots set there reach it without another
    // call.
    layer = std::make_unique<SimplifiedPlotLayer>(view, *controller);
    plotLayers.push_back(layer.get());
  }
  void TearDown() override {
    // The fixture's plotLayers holds only a raw pointer, so the context is detached while the
    // layer still exists.
    DetachContext();
    layer.reset();
  }
  // Collects levels from the segments, so a level without any line does not show up here.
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

// Levels are 0.2 dB apart, the highest 0.04 dB below the maximum. For a maximum of 80 they run
// from 79.96 down to 39.96, which makes 40 / 0.2 + 1 = 201. A ramp of only 20 dB has lines for
// about 100 of them.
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
    // Levels index into the colours, so the two counts have to agree.
    EXPECT_EQ(prepared.colours.size(), levels.size()) << c.what;
    EXPECT_NEAR(static_cast<double>(levels.size()), static_cast<double>(c.count), 1.0) << c.what;
    EXPECT_NEAR(*levels.begin(), c.lowest, 0.2) << c.what;
    EXPECT_NEAR(*levels.rbegin(), c.top, 0.2) << c.what;
    // The top 3 dB run up the map, all lower levels are blue.
    EXPECT_EQ(prepared.colours.front(), SimplifiedPlotLayer::GetColormapColor(0.0f)) << c.what;
    // Colours run from the lowest level to the highest, so the last one belongs to the top of the
    // map.
    EXPECT_GT(prepared.colours.back().red, 0.99f) << c.what;
  }
}

// Without a difference in level there is nothing to draw a line around. The plot itself is still
// kept, which tells this state from having no plot.
TEST_F(SimplifiedPlotLayerTest, AFlatPlotHasNoLevel) {
  controller->SetCustomPlot(LevelsPlot(224, 160, [](int, int) { return 65.0f; }));
  EXPECT_NE(layer->GetPrepared().plot, nullptr);
  EXPECT_TRUE(layer->GetPrepared().colours.empty());
  EXPECT_TRUE(layer->GetPrepared().segments.empty());
}

// Each segment of the calculator once, the levels in the calculator's order, and the segments
// of a level that the calculator reports together one after the other along their lines.
TEST_F(SimplifiedPlotLayerTest, SegmentsFollowTheirLinesInTheCalculatorsOrderOfLevels) {
  controller->SetCustomPlot(plot_test::Blob(56, 40, 14.0f, 10.0f, 6.0f));
  const SimplifiedPlotLayer::Prepared prepared = layer->GetPrepared();
  ASSERT_NE(prepared.plot, nullptr);
  ASSERT_FALSE(prepared.segments.empty());
  // Recovers the list of levels from the segments, sorted by index. The indices must run 0, 1, 2
  // without a gap, or the calculator below would number the same levels differently.
  std::map<float, float> levelOfIndex;
  for (const PlotContourSegment& segment : prepared.segments) levelOfIndex[segment.levelIndex] = segment.level;
  std::vector<float> levels;
  for (const auto& [index, level] : levelOfIndex) {
    ASSERT_EQ(index, static_cast<float>(levels.size())) << "every level has lines";
    levels.push_back(level);
  }
  std::vector<PlotContourSegment> found;
  const IntensityPlot::RoomCoordinates room = prepared.plot->PlotRoomCoordinates();
  // Runs the calculator on the plot the layer prepared, with the same levels, as the reference for
  // the comparisons below.
  ZqContourCalculator<ZqMatrix<float>, ZqMatrix<ZqPoint3<float>>>::CalculateCountours(
      prepared.plot->PlotData(), *room,
      [&found](float level, int index, ZqPoint3<float> start, ZqPoint3<float> end) {
        found.push_back({level, static_cast<float>(index), start, end});
      },
      levels);

  // The same segments, either way round.
  using Key = std::tuple<float, float, float, float, float>;
  // Orders the two ends of each segment and then the whole list, so direction and sequence no
  // longer matter. A vector is compared, not a set, so a segment drawn twice or left out shows up.
  const auto keys = [](const std::vector<PlotContourSegment>& segments) {
    std::vector<Key> result;
    for (const PlotContourSegment& s : segments) {
      const auto a = std::make_pair(s.start.x, s.start.y);
      const auto b = std::make_pair(s.end.x, s.end.y);
      const auto [low, high] = std::minmax(a, b);
      result.emplace_back(s.levelIndex, low.first, low.second, high.first, high.second);
    }
    std::sort(result.begin(), result.end());
    return result;
  };
  EXPECT_EQ(keys(prepared.segments), keys(found));
  // The levels one after the other as the calculator reports them.
  const auto levelRuns = [](const std::vector<PlotContourSegment>& segments) {
    std::vector<float> runs;
    for (const PlotContourSegment& s : segments) {
      if (runs.empty() || runs.back() != s.levelIndex) runs.push_back(s.levelIndex);
    }
    return runs;
  };
  EXPECT_EQ(levelRuns(prepared.segments), levelRuns(found));
  // Along the lines: most segments start where the one before ends, fewer in the calculator's order.
  const auto continuing = [](const std::vector<PlotContourSegment>& segments) {
    size_t count = 0;
    for (size_t k = 1; k < segments.size(); ++k) {
      const PlotContourSegment& a = segments[k - 1];
      const PlotContourSegment& b = segments[k];
      count += a.levelIndex == b.levelIndex && a.end.x == b.start.x && a.end.y == b.start.y ? 1 : 0;
    }
    return count;
  };
  EXPECT_GT(continuing(prepared.segments), prepared.segments.size() / 2);
  // Keeps the test from passing on an order that was already joined up: the layer must link at
  // least a quarter of the segments more than the calculator does.
  EXPECT_GT(continuing(prepared.segments), continuing(found) + found.size() / 4);
}

TEST_F(SimplifiedPlotLayerTest, CirclesThePeakAndDrawsNothingAfterANullPlot) {
  // A plain grey picture, so any coloured pixel must come from the plot.
  UsePushedPicture(Rgb{80, 80, 80});
  const auto frame = DrawPlot(plot_test::Blob(56, 40, 14.0f, 10.0f, 6.0f));
  const auto hottest = plot_test::HottestPixel(*frame);
  // Column 56 and row 40 are a quarter of the way across and down a 224 x 160 map. The expected
  // height is 0.75 because pixel rows are counted from the bottom here.
  EXPECT_NEAR(hottest.x, kWidth * 0.25 + kWidth / 112.0, 6.0);
  EXPECT_NEAR(hottest.y, kHeight * 0.75 - kHeight / 80.0, 6.0);
  view_test::ExpectMatchesGolden("plot_simplified", *frame);

  // A change of mode makes the controller publish a null plot. The layer has to drop its prepared
  // plot too, or the old contours would stay on the picture.
  visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  EXPECT_EQ(layer->GetPrepared().plot, nullptr);
  EXPECT_FALSE(plot_test::CentreOfColouredPixels(*Draw(), Rgb{80, 80, 80}).has_value());
}

}  // namespace

}  // namespace simplified_plot_layer_test
