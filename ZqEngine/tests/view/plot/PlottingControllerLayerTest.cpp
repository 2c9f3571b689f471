/*
 * Drives PlottingControllerLayer through its public calls and checks what comes out on three
 * sides: the plots it publishes, its own getters, and the settings of the ZqSoundVisualization it
 * shares with the test. Plots enter as a custom plot, as a live one through PlotReady, or straight
 * into the statistics. They are converted to decibels, enlarged and published, and their maximum
 * and mean give the displayed range. Mode, dynamics, eraser and quad changes reach the layer
 * through the visualisation's signals, so a test needs its layer built before it changes a setting
 * whose effect it wants to observe.
 */
#include <core/view/plot/PlottingControllerLayer.h>

#include "PlotTestSupport.h"
#include "stream/block/StreamGroupTestFakes.h"
#include "view/camera/CameraViewFakes.h"

#include "support/ZqErrorText.h"

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/plotter/IntensityPlot.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plotting_controller_layer_test {

using plot_test::LevelsPlot;
using plot_test::PowerOfLevel;

namespace {

using Mode = ZqSoundVisualization::VisualizationMode;

// Owns what a layer works on, while each test keeps its layer as a local that is gone before these
// members. Members are destroyed in reverse order of declaration, so the connection goes before
// the vector its callback writes to, and the visualisation is released before the endpoint and the
// view.
class PlottingControllerLayerTest : public ::testing::Test {
 protected:
  // The layer with the plots it publishes recorded.
  std::unique_ptr<PlottingControllerLayer> MakeLayer(PlottingControllerLayer::Colours contour = {},
                                                     PlottingControllerLayer::Colours heat = {}) {
    // The colour lists are moved on into the layer; an empty list, the default here, makes it use
    // its built-in colours.
    auto layer = std::make_unique<PlottingControllerLayer>(view, visualization, std::move(contour), std::move(heat));
    // Drops what an earlier layer recorded. The subscription starts only after construction, so
    // indices into published count from the first plot after MakeLayer.
    published.clear();
    connection = layer->ConnectToPlotSignal(
        [this](std::shared_ptr<const IntensityPlot> plot) { published.push_back(std::move(plot)); });
    return layer;
  }
  // Set up on a source without arrays: the frequency selection becomes settable, no plotter runs.
  void SetUpVisualization() {
    // The endpoint is declared before the visualisation in the fixture and therefore outlives the
    // fixture's hold on it.
    visualization->SetupSoundVisualization(std::make_shared<FakeStreamGroupSource>(), endpoint,
                                           MakeArrayGroup({{"A1"}}));
  }
  // Start and end matter for a manual range; tests of the automatic range leave them at -1.
  void SetDynamics(bool automatic, double dynamic, double threshold, double start = -1.0, double end = -1.0) {
    plot_test::SetDynamics(*visualization, automatic, dynamic, threshold, start, end);
  }

  AudioEndpoint endpoint{44100.0};
  CameraView view;
  // Shared with each layer, so a test changes settings here and sees the layer react.
  std::shared_ptr<ZqSoundVisualization> visualization =
      std::make_shared<ZqSoundVisualization>(false, ZqSoundVisualization::ResolutionModeAutomatic);
  std::vector<std::shared_ptr<const IntensityPlot>> published;
  ZqScopedConnection connection;
};

// The conversion is 10 * log10(value) + 120, so 1e-3 gives -30 + 120 = 90 and 100 gives 20 + 120 =
// 140. Negative values and those below FLT_MIN are raised to FLT_MIN first, which keeps the
// logarithm finite. Zero and NaN bypass the formula and become 0.
TEST_F(PlottingControllerLayerTest, ConvertsEachValueToDecibelsWhereZeroAndNotANumberStayZero) {
  struct Case {
    float value;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f},
      {1.0f, 120.0f},
      {1e-12f, 0.0f},
      {1e-3f, 90.0f},
      {100.0f, 140.0f},
      {-1.0f, 10.0f * std::log10(FLT_MIN) + 120.0f},  // about -259.3
      {FLT_MIN / 2, 10.0f * std::log10(FLT_MIN) + 120.0f},
  };
  const auto layer = MakeLayer();
  // 100 x 100 points are enlarged by 1, so the published plot holds the converted values.
  auto plot = std::make_shared<IntensityPlot>(100, 100, plot_test::FrontQuad());
  for (size_t i = 0; i < std::size(cases); ++i) {
    plot->At(static_cast<int>(i)) = cases[i].value;
  }
  layer->SetCustomPlot(plot);
  // Stops the test here if nothing was published, as the next lines index the vector.
  ASSERT_EQ(published.size(), 1u);
  ASSERT_EQ(published[0]->Width(), 100);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NEAR(published[0]->At(static_cast<int>(i)), cases[i].expected, 1e-4) << "value " << cases[i].value;
  }
  // The bare conversion of zero gives the FLT_MIN floor. The 0 expected for a zero point above is
  // therefore a rule of the plot conversion, not a result of this formula.
  EXPECT_NEAR(PlottingControllerLayer::GetDbaValue(0.0f), -259.298f, 1e-3f);
}

// Width and height grow by one whole factor, which keeps the proportions. The expected sizes fit
// the largest factor that keeps the plot within 224 x 160 = 35840 points: 32 x 32 takes 5 (25600
// points), since 6 would give 36864. The factor never drops below 1.
TEST_F(PlottingControllerLayerTest, EnlargesToAboutTheDisplayedPointsAndDropsPlotsWithoutPoints) {
  struct Case {
    int width, height;
    int publishedWidth, publishedHeight;
  };
  const Case cases[] = {
      {32, 28, 192, 168},  // 896 points: six times
      {14, 10, 224, 160},  // the 64-microphone broadband map: sixteen times
      {28, 20, 224, 160},
      {32, 32, 160, 160},
      {100, 100, 100, 100},
      // Larger than the display: kept at its size, never made smaller or empty.
      {200, 200, 200, 200},
      {1000, 40, 1000, 40},
  };
  const auto layer = MakeLayer();
  for (const Case& c : cases) {
    // Makes published[0] the plot of the current case.
    published.clear();
    layer->SetCustomPlot(LevelsPlot(c.width, c.height, [](int, int) { return 70.0f; }));
    ASSERT_EQ(published.size(), 1u) << c.width << " x " << c.height;
    ASSERT_NE(published[0], nullptr);
    EXPECT_EQ(published[0]->Width(), c.publishedWidth) << c.width << " x " << c.height;
    EXPECT_EQ(published[0]->Height(), c.publishedHeight) << c.width << " x " << c.height;
  }
  // The 1000 x 40 plot of the last case; it has to survive both dropped plots below.
  const std::shared_ptr<const IntensityPlot> before = layer->GetLatestPlot();
  published.clear();
  // A default-constructed plot has no points. It and a null pointer are ignored without a signal,
  // unlike a change of mode, which publishes a null plot.
  layer->SetCustomPlot(std::make_shared<IntensityPlot>());
  layer->SetCustomPlot(nullptr);
  EXPECT_TRUE(published.empty()) << "a plot without points is dropped";
  EXPECT_EQ(layer->GetLatestPlot(), before);
}

// The low end is the largest of maximum minus dynamic, the threshold and, with the mean as
// reference, the mean; the high end is low plus dynamic. With maximum 80 and dynamic 3, a mean of
// 78.5 beats 77 and gives 78.5 to 81.5, while a mean of 70 loses and gives 77 to 80. The maximum
// is capped at 140 first, so 150 with dynamic 10 gives 130 to 140.
TEST_F(PlottingControllerLayerTest, DerivesTheAutomaticRangeFromMaximumMeanDynamicsAndThreshold) {
  struct Case {
    const char* what;
    double dynamic, threshold;
    bool meanAsReference;
    float maximum, mean;
    float low, high;
  };
  const Case cases[] = {
      {"maximum at the top", 3, 0, false, 95.5f, 60.0f, 92.5f, 95.5f},
      {"a threshold lifts the range", 3, 94, false, 95.5f, 60.0f, 94.0f, 97.0f},
      {"a threshold below the range", 3, 80, false, 95.5f, 60.0f, 92.5f, 95.5f},
      {"mean as reference, close to the maximum", 3, 0, true, 80.0f, 78.5f, 78.5f, 81.5f},
      {"mean as reference, far below", 3, 0, true, 80.0f, 70.0f, 77.0f, 80.0f},
      {"capped at 140 dB", 10, 0, false, 150.0f, 100.0f, 130.0f, 140.0f},
  };
  const auto layer = MakeLayer();
  for (const Case& c : cases) {
    // Dynamics and reference are set before the statistics are calculated, so the range is checked
    // with the settings of this case.
    SetDynamics(true, c.dynamic, c.threshold);
    visualization->SetUseMeanAsReference(c.meanAsReference);
    // A plot of dB values whose first point is the maximum and whose mean is as asked.
    const int count = 100 * 100;
    // Solves (maximum + (count - 1) * rest) / count = mean for the other points. For maximum 95.5
    // and mean 60 this is 599904.5 / 9999, about 59.996.
    const float rest = (c.mean * count - c.maximum) / (count - 1);
    auto plot = LevelsPlot(
        100, 100, [&](int x, int y) { return x == 0 && y == 0 ? c.maximum : rest; }, false);
    // Called directly, past the conversion that SetCustomPlot applies, which is why the plot has
    // to hold decibels already.
    layer->CalculateStatisticsForPlot(plot);
    EXPECT_NEAR(layer->GetPlotMaximum(), std::min(c.maximum, 140.0f), 1e-4) << c.what;
    EXPECT_NEAR(layer->GetPlotMean(), c.mean, 1e-2) << c.what << ": summed in single precision";
    EXPECT_NEAR(layer->GetDbLow(), c.low, 1e-2) << c.what;
    EXPECT_NEAR(layer->GetDbHigh(), c.high, 1e-2) << c.what;
  }
}

// With the Sum average, plots arriving through PlotReady are dropped: nothing is published and no
// latest plot is kept. A plot set by hand still passes.
TEST_F(PlottingControllerLayerTest, AWholeRangeAverageTakesOnlyCustomPlots) {
  visualization->SetSoundPowerAverage(ZqWeightings::Sum);
  const auto layer = MakeLayer();
  auto live = LevelsPlot(14, 10, [](int, int) { return 70.0f; });
  layer->PlotReady(live, false);
  EXPECT_TRUE(published.empty());
  EXPECT_EQ(layer->GetLatestPlot(), nullptr);
  layer->SetCustomPlot(LevelsPlot(14, 10, [](int, int) { return 70.0f; }));
  ASSERT_EQ(published.size(), 1u);

  // The same live plot is accepted once the average is no longer Sum.
  visualization->SetSoundPowerAverage(ZqWeightings::Fast);
  layer->PlotReady(live, false);
  // The recording was not cleared, so this counts the custom plot and the live one.
  ASSERT_EQ(published.size(), 2u);
  // The point still holds a power, 1e-5 for 70 dB, and not 70. Converting in place would spoil a
  // plot that the visualisation shares with others.
  EXPECT_EQ(live->At(0), PowerOfLevel(70.0f)) << "the visualisation's plot is copied, never changed";
}

// The cases run in order on one layer, and each mode differs from the one before, so every step is
// a real change. Broadband comes twice to show that suppression returns from Disabled to Off and
// is not lost after a narrowband mode.
TEST_F(PlottingControllerLayerTest, ChangingTheModeEmptiesThePlotAndSetsTheSuppression) {
  struct Case {
    Mode mode;
    PlottingControllerLayer::SuppressionMode suppression;
  };
  const Case cases[] = {
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, PlottingControllerLayer::Off},
      {ZqSoundVisualization::VisualizationModeNarrowbandCapon, PlottingControllerLayer::Disabled},
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, PlottingControllerLayer::Off},
      {ZqSoundVisualization::VisualizationModeNarrowbandClean, PlottingControllerLayer::Disabled},
  };
  const auto layer = MakeLayer();
  EXPECT_EQ(layer->GetSuppressionMode(), PlottingControllerLayer::Disabled) << "the visualisation starts off";
  for (const Case& c : cases) {
    // Gives the layer a plot to lose; without it a null latest plot would prove nothing.
    layer->SetCustomPlot(LevelsPlot(14, 10, [](int, int) { return 70.0f; }));
    published.clear();
    visualization->SetVisualizationMode(c.mode);
    EXPECT_EQ(layer->GetSuppressionMode(), c.suppression) << c.mode;
    EXPECT_EQ(layer->GetLatestPlot(), nullptr) << c.mode;
    ASSERT_EQ(published.size(), 1u) << c.mode;
    // The null plot is what tells listeners that the old picture no longer applies.
    EXPECT_EQ(published[0], nullptr) << c.mode;
    EXPECT_FALSE(visualization->GetEraserPoint().first) << c.mode;
  }
}

// Off and the narrowband modes listed all lead to broadband; broadband alone leads to Capon.
// Repeated calls therefore switch between broadband and Capon, and the other narrowband modes are
// left but never entered this way.
TEST_F(PlottingControllerLayerTest, TheNextFrequencyPlotModeIsNarrowbandOnlyAfterBroadband) {
  struct Case {
    Mode from, to;
  };
  const Case cases[] = {
      {ZqSoundVisualization::VisualizationModeOff, ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum},
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum,
       ZqSoundVisualization::VisualizationModeNarrowbandCapon},
      {ZqSoundVisualization::VisualizationModeNarrowbandCapon,
       ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum},
      {ZqSoundVisualization::VisualizationModeNarrowbandDamas,
       ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum},
      {ZqSoundVisualization::VisualizationModeNarrowbandClean,
       ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum},
      {ZqSoundVisualization::VisualizationModeNarrowbandCleanSc,
       ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum},
  };
  const auto layer = MakeLayer();
  for (const Case& c : cases) {
    visualization->SetVisualizationMode(c.from);
    layer->SelectNextFrequencyPlotMode(true);
    EXPECT_EQ(visualization->GetVisualizationMode(), c.to) << c.from;
  }
}

// The upper limit is half the sample rate, 16000 for 32000. A selection reaching above it is cut
// there, and its low end moves down if too little would remain: 15900 to 20000 would shrink to 100
// Hz, so it becomes 15700 to 16000. A selection already inside stays as it is.
TEST_F(PlottingControllerLayerTest, TheSampleRateLimitsTheFrequencyAxisAndMovesTheSelectionInside) {
  struct Case {
    float low, high;
    float movedLow, movedHigh;
  };
  const Case cases[] = {
      {2000, 20000, 2000, 16000},
      {15900, 20000, 15700, 16000},
      {1000, 12000, 1000, 12000},
  };
  SetUpVisualization();
  const auto layer = MakeLayer();
  for (const Case& c : cases) {
    // Lifts the limit of 16000 that the previous case left behind, so that 20000 can be selected
    // again.
    layer->SetSampleRate(44100.0f);
    visualization->SetFrequencySelection(c.low, c.high);
    layer->SetSampleRate(32000.0f);
    EXPECT_EQ(layer->GetMaximumFrequency(), 16000.0f);
    EXPECT_EQ(layer->GetMinimumFrequency(), 20.0f);
    const auto [low, high] = visualization->GetFrequencySelection();
    EXPECT_FLOAT_EQ(low, c.movedLow) << c.low << " to " << c.high;
    EXPECT_FLOAT_EQ(high, c.movedHigh) << c.low << " to " << c.high;
  }
}

// Follows one layer through automatic, manual, automatic and manual again, then through a manual
// range set on the visualisation. The steps build on each other: the range stored at the first
// switch is the one expected back at the third.
TEST_F(PlottingControllerLayerTest, TheFirstManualRangeIsTheAutomaticOneAndLaterOnesAreRestored) {
  const auto layer = MakeLayer();
  SetDynamics(true, 3, 0);
  // An automatic range that reaches below 0 dB.
  layer->CalculateStatisticsForPlot(LevelsPlot(
      100, 100, [](int, int) { return 1.0f; }, false));
  ASSERT_FLOAT_EQ(layer->GetDbLow(), -2.0f);
  // The first switch to manual takes over the automatic range but cuts it at 0 dB, so -2 to 1
  // becomes 0 to 1. The result is also written to the visualisation's settings.
  layer->SelectAutomaticModeValue();
  EXPECT_FALSE(visualization->GetPlotDynamicSettingsIndB().automaticFromTop);
  EXPECT_FLOAT_EQ(layer->GetDbLow(), 0.0f);
  EXPECT_FLOAT_EQ(layer->GetDbHigh(), 1.0f);
  EXPECT_DOUBLE_EQ(visualization->GetPlotDynamicSettingsIndB().manualStart, 0.0);
  EXPECT_DOUBLE_EQ(visualization->GetPlotDynamicSettingsIndB().manualEnd, 1.0);

  // Back to automatic: the range follows the latest plot again.
  layer->SetCustomPlot(LevelsPlot(100, 100, [](int, int) { return 80.0f; }));
  layer->SelectAutomaticModeValue();
  EXPECT_TRUE(visualization->GetPlotDynamicSettingsIndB().automaticFromTop);
  EXPECT_NEAR(layer->GetDbHigh(), 80.0f, 1e-4);
  EXPECT_NEAR(layer->GetDbLow(), 77.0f, 1e-4);

  // Manual again: the stored range comes back.
  layer->SelectAutomaticModeValue();
  // Not 77 to 80: only the first switch copies the automatic range, later ones restore the stored
  // one.
  EXPECT_FLOAT_EQ(layer->GetDbLow(), 0.0f);
  EXPECT_FLOAT_EQ(layer->GetDbHigh(), 1.0f);

  // Dynamics from elsewhere: a manual range is taken as it is.
  SetDynamics(false, 3, 0, 55.0, 75.0);
  EXPECT_FLOAT_EQ(layer->GetDbLow(), 55.0f);
  EXPECT_FLOAT_EQ(layer->GetDbHigh(), 75.0f);
  const auto later = MakeLayer();
  EXPECT_FLOAT_EQ(later->GetDbLow(), 55.0f) << "a new layer starts at the manual range";
  EXPECT_FLOAT_EQ(later->GetDbHigh(), 75.0f);
}

// Covers a layer without a visualisation as well: its threshold is 0 and its colours are the
// defaults. Each colour list falls back on its own, so a theme may give contour colours and leave
// the heat colours empty.
TEST_F(PlottingControllerLayerTest, ThresholdAndContoursComeFromTheVisualisation) {
  const PlottingControllerLayer alone(view, nullptr, {}, {});
  EXPECT_EQ(alone.GetdBThreshold(), 0.0f);
  EXPECT_EQ(alone.GetContourColours(), PlottingControllerLayer::kDefaultContourColours);
  EXPECT_EQ(alone.GetHeatColours(), PlottingControllerLayer::kDefaultHeatColours);

  const PlottingControllerLayer::Colours theme = {{1, 0, 0, 1}, {0, 1, 0, 1}};
  const auto layer = MakeLayer(theme, {});
  EXPECT_EQ(layer->GetContourColours(), theme);
  EXPECT_EQ(layer->GetHeatColours(), PlottingControllerLayer::kDefaultHeatColours);
  SetDynamics(true, 3, 62.5);
  EXPECT_EQ(layer->GetdBThreshold(), 62.5f);
  EXPECT_FALSE(layer->GetDrawsContours());
  // Forgets whatever the change of dynamics published, so that the count below belongs to the
  // contour switch alone.
  published.clear();
  visualization->SetContoursOn(true);
  EXPECT_TRUE(layer->GetDrawsContours());
  EXPECT_EQ(published.size(), 1u) << "switching contours publishes the plot again";
  EXPECT_EQ(ZqThrownText([&] { layer->UpdateTrackingArea(); }),
            "runtime_error: PlottingControllerLayer::UpdateTrackingArea() not impl");
}

// Switching suppression on searches the latest plot for its maximum and puts the point there, in
// view coordinates from -1 to 1 with y upward. Of equal maxima the first wins. The search starts
// from 0 dB, so a plot of -5 dB everywhere yields the first point, the top left corner (-1, 1).
TEST_F(PlottingControllerLayerTest, PlacesTheSuppressionPointAtTheFirstMaximumOfTheLatestPlot) {
  struct Case {
    const char* what;
    std::function<float(int, int)> level;
    ZqPoint2<float> point;
  };
  const Case cases[] = {
      // Column 56 and row 40 of 224 x 160 points: x = 2 * 56 / 224 - 1, y = 1 - 2 * 40 / 160.
      {"one peak", [](int x, int y) { return x == 56 && y == 40 ? 90.0f : 70.0f; }, {-0.5f, 0.5f}},
      {"the first of equal peaks",
       [](int x, int y) { return (x == 10 && y == 80) || (x == 200 && y == 100) ? 90.0f : 70.0f; },
       {2.0f * 10.0f / 224.0f - 1.0f, 0.0f}},
      {"nothing above 0 dB", [](int, int) { return -5.0f; }, {-1.0f, 1.0f}},
  };
  // Set before any layer exists, because suppression is Disabled outside the broadband mode and
  // the expected Off and On would not appear.
  visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  for (const Case& c : cases) {
    const auto layer = MakeLayer();
    layer->SetCustomPlot(LevelsPlot(224, 160, c.level));
    // The plot must not have been enlarged, or the columns and rows in the cases would name other
    // points.
    ASSERT_EQ(layer->GetLatestPlot()->Width(), 224);
    EXPECT_FALSE(layer->IsSuppressionPointPlaced()) << c.what;
    layer->SelectSourceSuppressionValue(PlottingControllerLayer::On);
    EXPECT_TRUE(layer->IsSuppressionPointPlaced()) << c.what;
    EXPECT_NEAR(layer->GetSuppressionPoint().x, c.point.x, 1e-6) << c.what;
    EXPECT_NEAR(layer->GetSuppressionPoint().y, c.point.y, 1e-6) << c.what;
    // Placing the point also activates the eraser, with y negated: 0.5 in the layer is -0.5 in the
    // visualisation.
    const auto [active, eraser] = visualization->GetEraserPoint();
    EXPECT_TRUE(active) << c.what;
    EXPECT_NEAR(eraser.y, -c.point.y, 1e-6) << c.what << ": the visualisation counts y downward";
    EXPECT_EQ(layer->GetSuppressionMode(), PlottingControllerLayer::On);

    // A reset drops the plot, the point and the eraser but keeps the broadband mode, hence Off and
    // not Disabled.
    layer->ResetLayer();
    EXPECT_EQ(layer->GetLatestPlot(), nullptr) << c.what;
    EXPECT_FALSE(layer->IsSuppressionPointPlaced()) << c.what;
    EXPECT_EQ(layer->GetSuppressionMode(), PlottingControllerLayer::Off) << c.what;
    EXPECT_FALSE(visualization->GetEraserPoint().first) << c.what;
  }
}

// A new video quad is scaled from its own distance to the set height and handed to the
// visualisation as plotting quad. The same height sets the frame delay of the camera's image
// plane.
TEST_F(PlottingControllerLayerTest, TheVideoQuadSetsThePlottingQuadAtTheHeightAndDelaysTheVideo) {
  const auto plane = view.GetPrimaryCameraImagePlane();
  plane->SetManualPushEnabled(true);
  plane->SetCameraLens(camera_test::Lens(60));
  std::vector<ZqQuad3<float>> quads;
  // The callback writes to quads by reference, so the connection is declared after it and is
  // destroyed first.
  const ZqScopedConnection watch =
      visualization->ConnectToPlottingQuadChanged([&](ZqQuad3<float> quad) { quads.push_back(quad); });
  const auto layer = MakeLayer();
  // Set before the quad arrives, since the height decides how far the quad is scaled.
  layer->SetHeight(5.0);
  const ZqQuad3<float> video({-0.4f, 0.3f, 0.7f}, {0.4f, 0.3f, 0.7f}, {0.4f, -0.3f, 0.7f}, {-0.4f, -0.3f, 0.7f});
  layer->VideoQuadUpdated(video);
  ASSERT_EQ(quads.size(), 1u);
  // The video quad lies at z = 0.7 and has to reach 5, a factor of about 7.14: x = -0.4 becomes
  // about -2.86 and y = 0.3 about 2.14.
  const float scale = 5.0f / 0.7f;
  EXPECT_NEAR(quads[0].topLeft.x, -0.4f * scale, 1e-4);
  EXPECT_NEAR(quads[0].topLeft.y, 0.3f * scale, 1e-4);
  EXPECT_NEAR(quads[0].bottomRight.x, 0.4f * scale, 1e-4);
  EXPECT_NEAR(quads[0].bottomRight.y, -0.3f * scale, 1e-4);
  EXPECT_NEAR(quads[0].GetMiddleHeight(), 5.0f, 1e-4);
  EXPECT_NEAR(plane->GetFrameDelay(), 5.0 / 343.5, 1e-6) << "the picture waits for the sound from 5 m";

  // The scene exporter takes the height from a plotting quad set elsewhere.
  layer->SetIsSceneExporting(true);
  // With scene exporting on, the flow turns round: the quad sets the height, here its common z of
  // 12.
  visualization->SetPlottingQuad(ZqQuad3<float>({-1, 1, 12}, {1, 1, 12}, {1, -1, 12}, {-1, -1, 12}));
  EXPECT_FLOAT_EQ(layer->GetHeight(), 12.0f);
}

// An eraser point set on the visualisation switches suppression on and moves the point, with y
// negated on the way in. It does not count as placed; that follows from selecting suppression on
// the layer.
TEST_F(PlottingControllerLayerTest, TheEraserSignalMovesTheSuppressionPointWithoutPlacingIt) {
  visualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  const auto layer = MakeLayer();
  visualization->SetEraserPoint(true, ZqPoint2<float>(0.25f, 0.5f));
  EXPECT_EQ(layer->GetSuppressionMode(), PlottingControllerLayer::On);
  EXPECT_FLOAT_EQ(layer->GetSuppressionPoint().x, 0.25f);
  EXPECT_FLOAT_EQ(layer->GetSuppressionPoint().y, -0.5f);
  EXPECT_FALSE(layer->IsSuppressionPointPlaced());
  visualization->SetEraserPoint(false, ZqPoint2<float>(0.25f, 0.5f));
  EXPECT_EQ(layer->GetSuppressionMode(), PlottingControllerLayer::Off);
}

// A layer enters the view under its id when constructed and leaves it in its destructor; the test
// registers nothing itself. Looking up an absent id throws and does not return null.
TEST_F(PlottingControllerLayerTest, LeavesTheViewWhenDestroyed) {
  {
    const auto layer = MakeLayer();
    EXPECT_EQ(view.GetLayer(PlottingControllerLayer::kLayerId), layer.get());
  }
  EXPECT_EQ(ZqThrownText([&] { view.GetLayer(PlottingControllerLayer::kLayerId); }),
            "runtime_error: CameraView::GetLayer() could not find layer: com.brellix.ui.PlottingControllerLayer");
  // Resetting the view reaches no destroyed layer.
  view.ResetUI();
}

}  // namespace

}  // namespace plotting_controller_layer_test
