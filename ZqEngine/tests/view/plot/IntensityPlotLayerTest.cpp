/*
 * Feeds plots with known levels through the controller and checks what the layer prepares from
 * them: contour segments, a mesh, or neither. Setting a plot is enough for the next GetPrepared to
 * reflect it, so many tests need no frame at all; the drawing tests go on to check pixels and
 * golden images. A heat-map mesh needs a camera lens, which a test gets by pushing a picture
 * first. The last test runs the same path from three threads at once.
 */
#include <core/view/plot/IntensityPlotLayer.h>

#include "PlotRenderingFixture.h"
#include "PlotTestSupport.h"

#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace intensity_plot_layer_test {

using plot_test::LevelsPlot;
using view_test::PixelAt;
using view_test::Rgb;

namespace {

// Adds the layer under test to the fixture, which supplies the view, the controller and the
// drawing surface.
class IntensityPlotLayerTest : public plot_test::PlotRenderingFixture {
 protected:
  void SetUp() override {
    layer = std::make_unique<IntensityPlotLayer>(view, *controller, IntensityPlotLayer::Colours{},
                                                 IntensityPlotLayer::Colours{});
    // The fixture receives a plain pointer; ownership stays with this class.
    plotLayers.push_back(layer.get());
  }
  void TearDown() override {
    // The context has to let go of the layer before the layer is destroyed, because it was handed
    // only a plain pointer.
    DetachContext();
    layer.reset();
  }
  // The distinct levels of the prepared contour lines.
  std::set<float> ContourLevels() const {
    // Many segments share one level, and the set folds them together. Levels compare as exact
    // floats, so this relies on the segments of one line carrying the identical value.
    std::set<float> levels;
    for (const PlotContourSegment& segment : layer->GetPrepared().segments) levels.insert(segment.level);
    return levels;
  }

  // Sole owner of the layer; reset in TearDown after the context is detached.
  std::unique_ptr<IntensityPlotLayer> layer;
};

TEST_F(IntensityPlotLayerTest, LooksColoursUpBetweenTheEntriesOfItsMaps) {
  using Colours = IntensityPlotLayer::Colours;
  const Colours one = {{0.25f, 0.5f, 0.75f, 1.0f}};
  // A map of one colour has no neighbour to mix with, so every position must give that colour.
  const IntensityPlotLayer single(view, *controller, one, one);
  struct Case {
    const IntensityPlotLayer* layer;
    float position;
    bool contour;
    ZqOpenGlColor expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto mix = [](std::array<float, 4> a, std::array<float, 4> b, float f) {
    return ZqOpenGlColor(a[0] * (1 - f) + b[0] * f, a[1] * (1 - f) + b[1] * f, a[2] * (1 - f) + b[2] * f,
                         a[3] * (1 - f) + b[3] * f);
  };
  const Colours& contour = PlottingControllerLayer::kDefaultContourColours;
  const Colours& heat = PlottingControllerLayer::kDefaultHeatColours;
  const auto entry = [](const std::array<float, 4>& c) { return ZqOpenGlColor(c[0], c[1], c[2], c[3]); };
  const Case cases[] = {
      {layer.get(), 0.6f, true, mix(contour[2], contour[3], 0.4f)},
      {layer.get(), 0.6f, false, mix(heat[2], heat[3], 0.4f)},
      {layer.get(), 0.0f, false, entry(heat[0])},
      {layer.get(), 0.25f, false, entry(heat[1])},
      {layer.get(), 1.0f, true, entry(contour[4])},
      {layer.get(), -2.0f, true, entry(contour[0])},
      {layer.get(), 7.0f, false, entry(heat[4])},
      {layer.get(), nan, false, entry(heat[4])},
      {&single, 0.0f, false, entry(one[0])},
      {&single, 0.6f, true, entry(one[0])},
      {&single, 1.0f, false, entry(one[0])},
  };
  // The position and the map are printed on failure, since the cases have no names.
  for (const Case& c : cases) {
    const ZqOpenGlColor colour = c.layer->GetColormapColor(c.position, c.contour);
    EXPECT_NEAR(colour.red, c.expected.red, 1e-6) << c.position << " " << c.contour;
    EXPECT_NEAR(colour.green, c.expected.green, 1e-6) << c.position << " " << c.contour;
    EXPECT_NEAR(colour.blue, c.expected.blue, 1e-6) << c.position << " " << c.contour;
    EXPECT_NEAR(colour.alpha, c.expected.alpha, 1e-6) << c.position << " " << c.contour;
  }
}

// The lines run 0.2 dB apart from the map's lower level (the threshold where it lifts the range)
// up to 0.04 dB below the maximum: below the range the picture stays clear, as under the heat
// map, with or without a threshold.
TEST_F(IntensityPlotLayerTest, ContourLevelsRunFromTheMapsLowerLevelToJustBelowTheMaximum) {
  struct Case {
    const char* what;
    double threshold;
    std::vector<float> levels;  // the lowest ones, 0.2 dB apart
    size_t count;
  };
  // A ramp from 60 dB on the left to 70 dB on the right; the range is the top 3 dB, from 67 dB.
  const auto ramp = [](int x, int) { return 60.0f + 10.0f * static_cast<float>(x) / 223.0f; };
  // For 67 dB the lines run 67.0, 67.2 and so on up to 69.8, which is 15, as the next at 70.0
  // would pass the limit of 69.96. From 69.5 there is room for 69.5, 69.7 and 69.9. A start at 70
  // or above is already past the limit, so no line is left.
  const Case cases[] = {
      {"threshold off", 0.0, {67.0f, 67.2f, 67.4f}, 15},
      {"threshold at the minimum", 60.0, {67.0f, 67.2f, 67.4f}, 15},
      // The threshold lifts the range to start at it.
      {"threshold half a dB below the maximum", 69.5, {69.5f, 69.7f, 69.9f}, 3},
      {"maximum at the threshold", 70.0, {}, 0},
      {"maximum below the threshold", 80.0, {}, 0},
  };
  visualization->SetContoursOn(true);
  for (const Case& c : cases) {
    SetDynamics(true, 3.0, c.threshold);
    controller->SetCustomPlot(LevelsPlot(224, 160, ramp));
    const IntensityPlotLayer::Prepared prepared = layer->GetPrepared();
    EXPECT_EQ(prepared.mesh, nullptr) << c.what << ": contours leave the mesh empty";
    const std::set<float> levels = ContourLevels();
    EXPECT_EQ(prepared.contourColours.size(), levels.size()) << c.what << ": one colour per level";
    // The count may differ by one, which leaves room for rounding where a level falls close to
    // either end.
    EXPECT_NEAR(static_cast<double>(levels.size()), static_cast<double>(c.count), 1.0) << c.what;
    auto level = levels.begin();
    for (float expected : c.levels) {
      // Has to stop the test here: the next line would otherwise dereference the end of the set.
      ASSERT_NE(level, levels.end()) << c.what;
      EXPECT_NEAR(*level, expected, 2e-3) << c.what;
      ++level;
    }
    // An empty set has no first or last level to read.
    if (levels.empty()) continue;
    EXPECT_LE(*levels.rbegin(), 70.0f - 0.04f + 1e-5f) << c.what;
    EXPECT_GE(*levels.begin(), controller->GetDbLow() - 1e-4f) << c.what << ": nothing below the map's range";
  }
}

TEST_F(IntensityPlotLayerTest, APlotWithoutPositiveValuesTakesTheSmallestNormalFloatAsItsMaximum) {
  visualization->SetContoursOn(true);
  // Every level at -5 dB, one point at -10 dB, nowhere above 0.
  controller->SetCustomPlot(LevelsPlot(224, 160, [](int x, int y) { return x == 100 && y == 80 ? -10.0f : -5.0f; }));
  const IntensityPlotLayer::Prepared prepared = layer->GetPrepared();
  // One level: 0.04 dB below FLT_MIN, above the minimum.
  ASSERT_EQ(prepared.contourColours.size(), 1u);
  for (const PlotContourSegment& segment : prepared.segments) {
    // FLT_MIN is about 1.2e-38 and vanishes beside 0.04, so the expected level is in effect -0.04
    // dB.
    EXPECT_FLOAT_EQ(segment.level, static_cast<float>(static_cast<double>(FLT_MIN) - 0.04000000059604645));
  }
}

// The mesh holds one record for each column of each strip, a strip joining two neighbouring rows:
// 160 rows make 159 strips of 224 records. It depends on the map's size and quad and not on its
// levels, which is why a new plot with other levels may share it.
TEST_F(IntensityPlotLayerTest, TheMeshTakesTheRoomPointsIntoTheCameraFrameAndIsKeptForTheSameKey) {
  UsePushedPicture(Rgb{80, 80, 80});
  const auto first = LevelsPlot(224, 160, [](int, int) { return 70.0f; });
  controller->SetCustomPlot(first);
  const auto prepared = layer->GetPrepared();
  ASSERT_NE(prepared.mesh, nullptr);
  ASSERT_EQ(prepared.mesh->size(), 159u * 224u);
  const auto room = prepared.plot->PlotRoomCoordinates();
  // Column 7 of the strip between rows 5 and 6: u is 7 / 224, and v runs from 5 / 160 to 6 / 160.
  const IntensityPlotLayer::MeshRecord& record = (*prepared.mesh)[5 * 224 + 7];
  EXPECT_FLOAT_EQ(record.u, 7.0f / 224.0f);
  EXPECT_FLOAT_EQ(record.v0, 5.0f / 160.0f);
  EXPECT_FLOAT_EQ(record.v1, 6.0f / 160.0f);
  EXPECT_EQ(record.vertex0.x, room->At(5 * 224 + 7).x) << "the lens sits at the array's origin";
  EXPECT_EQ(record.vertex1.y, room->At(6 * 224 + 7).y);
  controller->SetCustomPlot(LevelsPlot(224, 160, [](int, int) { return 75.0f; }));
  // Compares the pointers, so an equal mesh built a second time would fail here.
  EXPECT_EQ(layer->GetPrepared().mesh, prepared.mesh) << "the same size and quad reuse the mesh";
  controller->SetCustomPlot(LevelsPlot(
      224, 160, [](int, int) { return 75.0f; }, true, plot_test::FrontQuad(5, 4, 6)));
  EXPECT_NE(layer->GetPrepared().mesh, prepared.mesh);
  // One row: no strip.
  controller->SetCustomPlot(LevelsPlot(10000, 1, [](int, int) { return 75.0f; }));
  // With a lens the mesh exists but has no records, unlike the case without a lens, where the
  // pointer is null.
  ASSERT_NE(layer->GetPrepared().mesh, nullptr);
  EXPECT_TRUE(layer->GetPrepared().mesh->empty());
}

// A plane seen through the lens is drawn by its outline; any other quad by its strips, which
// show the map in the same place.
TEST_F(IntensityPlotLayerTest, AFlatMeshIsDrawnWholeAndABentOneByItsStrips) {
  UsePushedPicture(Rgb{80, 80, 80});
  SetDynamics(true, 20.0, 0.0);
  // Keeps the frame of the flat mesh as the reference for the bent one.
  const auto flat = DrawPlot(plot_test::Blob(56, 40, 14.0f, 10.0f, 4.0f));
  EXPECT_TRUE(layer->GetPrepared().meshIsFlat);
  // The picture's quad with its bottom edge 20 cm nearer: the mesh is no longer flat.
  ZqQuad3<float> bent = plot_test::PictureQuad();
  bent.bottomLeft.z -= 0.2f;
  const auto plot = plot_test::Blob(56, 40, 14.0f, 10.0f, 4.0f);
  // Blob's plot stores powers while LevelsPlot takes decibels, so each value is converted back:
  // 1e-4 gives 10 * -4 + 120 = 80 dB. The levels stay those of the first plot and only the quad
  // differs.
  auto moved = LevelsPlot(
      56, 40, [&](int x, int y) { return 10.0f * std::log10(plot->At(x, y)) + 120.0f; }, true, bent);
  const auto strips = DrawPlot(moved);
  EXPECT_FALSE(layer->GetPrepared().meshIsFlat);
  const auto a = plot_test::HottestPixel(*flat);
  const auto b = plot_test::HottestPixel(*strips);
  // The bend shifts the picture a little, so the peaks may lie up to 4 pixels apart.
  EXPECT_NEAR(a.x, b.x, 4.0);
  EXPECT_NEAR(a.y, b.y, 4.0);
}

// No picture is pushed here, so there is no lens to place the map with.
TEST_F(IntensityPlotLayerTest, WithoutALensTheMeshStaysEmptyButThePlotIsKept) {
  controller->SetCustomPlot(LevelsPlot(224, 160, [](int, int) { return 70.0f; }));
  const auto prepared = layer->GetPrepared();
  EXPECT_NE(prepared.plot, nullptr);
  EXPECT_EQ(prepared.mesh, nullptr);
  EXPECT_TRUE(prepared.segments.empty());
}

TEST_F(IntensityPlotLayerTest, DrawsTheHeatMapOverThePictureWithItsHottestPixelAtThePeak) {
  UsePushedPicture(Rgb{80, 80, 80});
  SetDynamics(true, 20.0, 0.0);
  const auto frame = DrawPlot(plot_test::Blob(56, 40, 14.0f, 10.0f, 4.0f));
  // The peak is at column 14 of 56 and row 10 of 40, and a value belongs to the middle of its
  // cell. That adds half a cell: 14.5 / 56 is 1/4 + 1/112 of the width. Rows count from the top
  // but pixels from the bottom, so the half cell is subtracted in height: 1 - 10.5 / 40 is 3/4 -
  // 1/80.
  const auto hottest = plot_test::HottestPixel(*frame);
  // A quarter of the width from the left, a quarter of the height from the top.
  EXPECT_NEAR(hottest.x, kWidth * 0.25 + kWidth / 112.0, 6.0);
  EXPECT_NEAR(hottest.y, kHeight * 0.75 - kHeight / 80.0, 6.0);
  EXPECT_TRUE(view_test::Near(PixelAt(*frame, kWidth - 20, 20), Rgb{80, 80, 80}, 2))
      << "far from the peak the map is transparent: " << PixelAt(*frame, kWidth - 20, 20);
  view_test::ExpectMatchesGolden("plot_heat_map", *frame);
}

TEST_F(IntensityPlotLayerTest, DrawsContourLinesAroundThePeakWhenContoursAreOn) {
  UsePushedPicture(Rgb{80, 80, 80});
  // Lines every 0.2 dB over the top 3 dB.
  SetDynamics(true, 3.0, 77.0);
  visualization->SetContoursOn(true);
  const auto frame = DrawPlot(plot_test::Blob(56, 40, 14.0f, 10.0f, 10.0f));
  // The peak is 80 dB and the range starts at 77, so the lines run from 77.0 to 79.8 in steps of
  // 0.2.
  EXPECT_EQ(layer->GetPrepared().contourColours.size(), 15u);
  // The rings surround the peak evenly, so the centre of all their pixels falls on it although the
  // peak itself need not be coloured.
  const auto centre = plot_test::CentreOfColouredPixels(*frame, Rgb{80, 80, 80});
  ASSERT_TRUE(centre.has_value());
  EXPECT_NEAR(centre->x, kWidth * 0.25 + kWidth / 112.0, 6.0);
  EXPECT_NEAR(centre->y, kHeight * 0.75 - kHeight / 80.0, 6.0);
  view_test::ExpectMatchesGolden("plot_contours", *frame);
}

TEST_F(IntensityPlotLayerTest, ARangeWithoutWidthColoursWithTheSpanOfThreeFromZero) {
  UsePushedPicture(Rgb{80, 80, 80});
  // The last two values are the fixed lower and upper ends, both 70, which would make the span
  // zero.
  SetDynamics(false, 3.0, 0.0, 70.0, 70.0);
  const auto frame = DrawPlot(LevelsPlot(
      56, 40, [](int, int) { return 70.0f; }, true, plot_test::PictureQuad()));
  // (70 - 0) / 3 is past the top: the top colour (1, 0, 0, 0.7) over grey everywhere.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {160, 120}, {300, 220}}) {
    // Red is 0.7 * 255 + 0.3 * 80 = 202.5, and green and blue are 0.3 * 80 = 24.
    EXPECT_TRUE(view_test::Near(PixelAt(*frame, x, y), Rgb{203, 24, 24}, 2))
        << x << ", " << y << ": " << PixelAt(*frame, x, y);
  }
}

TEST_F(IntensityPlotLayerTest, DrawsNothingAfterANullPlotOrForAPlotOfOneRow) {
  UsePushedPicture(Rgb{80, 80, 80});
  SetDynamics(true, 20.0, 0.0);
  // A frame with a visible map comes first, so the empty frame later shows that the map was taken
  // away and not merely never drawn.
  DrawPlot(plot_test::Blob(56, 40, 14.0f, 10.0f, 4.0f));
  // Changing the mode publishes a null plot.
  visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  EXPECT_EQ(layer->GetPrepared().plot, nullptr);
  // The picture is still drawn; no pixel may differ from its grey.
  const auto empty = Draw();
  EXPECT_FALSE(plot_test::CentreOfColouredPixels(*empty, Rgb{80, 80, 80}).has_value());
  // A single row forms no strip, so the plot arrives but has nothing to draw.
  const auto oneRow = DrawPlot(LevelsPlot(
      10000, 1, [](int, int) { return 70.0f; }, true, plot_test::PictureQuad()));
  EXPECT_FALSE(plot_test::CentreOfColouredPixels(*oneRow, Rgb{80, 80, 80}).has_value());
}

// The plotter's thread publishes maps, the controls change the range and the contour switch, and
// the surface's thread draws and reads the range: the range, the statistics and the prepared
// geometry stay whole (run it under ThreadSanitizer), and the last map settles the range.
TEST_F(IntensityPlotLayerTest, PlotsSettingsAndFramesFromThreeThreadsAreSafe) {
  UsePushedPicture(Rgb{80, 80, 80});
  SetDynamics(true, 10.0, 0.0);
  Draw();
  // Written by this thread and read by the two others, hence atomic.
  std::atomic<bool> stop{false};
  std::thread plotter([&] {
    // The peak wanders over columns 3 to 10 of the 14, and a plot without content follows each
    // map, so the layer keeps switching between something and nothing to draw.
    for (int i = 0; !stop; ++i) {
      controller->PlotReady(plot_test::Blob(14, 10, 3.0f + static_cast<float>(i % 8), 4.0f, 2.0f), false);
      controller->SetCustomPlot(std::make_shared<IntensityPlot>());
    }
  });
  std::thread controls([&] {
    // The differing remainders vary the settings against each other; the whole pattern repeats
    // after 60 passes.
    for (int i = 0; !stop; ++i) {
      SetDynamics(i % 3 != 0, 3.0 + i % 5, i % 4 == 0 ? 75.0 : 0.0, 62.0, 70.0);
      visualization->SetContoursOn(i % 2 == 0);
      controller->SelectAutomaticModeValue();
      controller->SetSampleRate(i % 2 == 0 ? 32000.0f : 48000.0f);
    }
  });
  // Only EXPECT checks belong in this loop. A failed ASSERT would return while both threads are
  // still joinable, and destroying a joinable std::thread ends the program.
  for (int frame = 0; frame < 60; ++frame) {
    Draw();
    EXPECT_LE(controller->GetPlotMaximum(), PlottingControllerLayer::kMaximumLevelDb);
    // The two ends are read by separate calls and a change may fall between them, so they are
    // checked for being finite and not compared with each other.
    const float low = controller->GetDbLow();
    const float high = controller->GetDbHigh();
    EXPECT_TRUE(std::isfinite(low) && std::isfinite(high)) << low << ", " << high;
    // A copy taken once, so the three conditions below look at the same update.
    const IntensityPlotLayer::Prepared prepared = layer->GetPrepared();
    EXPECT_TRUE(prepared.segments.empty() || prepared.mesh == nullptr || prepared.mesh->empty())
        << "a contour and a heat-map update never mix";
  }
  // Must precede the joins, as both loops run until they see it.
  stop = true;
  plotter.join();
  controls.join();

  // The other threads may have stopped at any settings, so known ones are put back before the
  // final plot. Its peak of 80 dB gives a range from 70 to 80.
  visualization->SetContoursOn(false);
  SetDynamics(true, 10.0, 0.0);
  controller->SetCustomPlot(plot_test::Blob(14, 10, 3.0f, 4.0f, 2.0f));
  EXPECT_NEAR(controller->GetDbHigh(), 80.0f, 0.05f);
  EXPECT_NEAR(controller->GetDbLow(), controller->GetDbHigh() - 10.0f, 1e-4f);
  const IntensityPlotLayer::Prepared prepared = layer->GetPrepared();
  // ASSERT is possible again now that both threads have been joined.
  ASSERT_NE(prepared.mesh, nullptr);
  EXPECT_FALSE(prepared.mesh->empty());
  EXPECT_EQ(prepared.upper, controller->GetDbHigh());
  const auto hottest = plot_test::HottestPixel(*Draw());
  // Column 3 has its middle at 3.5 of 14 columns; about one cell of deviation is allowed on this
  // coarse map.
  EXPECT_NEAR(hottest.x, kWidth * 3.5 / 14.0, kWidth / 13.0);
}

}  // namespace

}  // namespace intensity_plot_layer_test
