/*
 * Checks the plot container, its room coordinates and two averaging helpers with small plots whose
 * values can be worked out by hand. Ramp fills a plot with consecutive numbers over the fixed
 * square from Quad, so an expected value follows directly from its index. The container tests
 * cover indexing, copying, enlarging and the kept coordinate matrix, where pointer identity
 * matters as much as the values. The averager tests feed two plots in turn and tell from the
 * returned pointer whether the second was combined or started a new average.
 */
#include <core/visualization/plotter/IntensityPlot.h>
#include <core/weightings/ZqWeightings.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace intensity_plot_test {

namespace {

// The corners run around the square in order, so the first two span the row y = -1 and the last
// two the row y = 1, all at depth z = 2.
ZqQuad3<float> Quad() {
  return ZqQuad3<float>(ZqPoint3<float>(-1.0f, -1.0f, 2.0f), ZqPoint3<float>(1.0f, -1.0f, 2.0f),
                        ZqPoint3<float>(1.0f, 1.0f, 2.0f), ZqPoint3<float>(-1.0f, 1.0f, 2.0f));
}

// A plot whose point k holds base + k.
std::shared_ptr<IntensityPlot> Ramp(int width, int height, float base, long long nanoseconds) {
  auto plot = std::make_shared<IntensityPlot>(width, height, Quad());
  for (int k = 0; k < plot->NumberOfPlotPoints(); ++k) {
    plot->At(k) = base + static_cast<float>(k);
  }
  plot->SetTimestamp(ZqTimestamp(nanoseconds));
  return plot;
}

TEST(IntensityPlotTest, DefaultPlotIsEmptyAndClonesEmpty) {
  IntensityPlot plot;
  EXPECT_EQ(plot.Width(), 0);
  EXPECT_EQ(plot.Height(), 0);
  EXPECT_EQ(plot.NumberOfPlotPoints(), 0);
  auto clone = plot.Clone();
  EXPECT_EQ(clone->NumberOfPlotPoints(), 0);
}

TEST(IntensityPlotTest, LinearIndexIsRowMajor) {
  auto plot = Ramp(4, 3, 0.0f, 0);
  EXPECT_EQ(plot->Size(), ZqSize2<int>(4, 3));
  // Plot points are addressed as (x, y) but the matrix as (row, column). With width 4 both name
  // index 2 * 4 + 1 = 9, and the ramp makes the value equal to the index.
  EXPECT_EQ(plot->At(1, 2), 9.0f);
  EXPECT_EQ(plot->PlotData().At(2, 1), 9.0f);
  EXPECT_EQ(plot->PlotDataPtr()[9], 9.0f);
}

TEST(IntensityPlotTest, CloneIsAnExactCopyWithStorageOfItsOwn) {
  auto plot = Ramp(5, 4, 0.25f, 1234);
  plot->SetAveragingTimeInterval(ZqTimeInterval(35000000));
  auto clone = plot->Clone();
  ASSERT_EQ(clone->Size(), plot->Size());
  for (int k = 0; k < plot->NumberOfPlotPoints(); ++k) {
    EXPECT_EQ(clone->At(k), plot->At(k)) << k;
  }
  EXPECT_TRUE(clone->PlotQuad() == plot->PlotQuad());
  EXPECT_EQ(clone->Timestamp(), plot->Timestamp());
  EXPECT_EQ(clone->AveragingTimeInterval().GetNanoSeconds(), 35000000);
  // Writing to the clone must leave the source at 0.25 + 3 = 3.25, which fails if the two share
  // storage.
  clone->At(3) = -7.0f;
  EXPECT_EQ(plot->At(3), 3.25f);
}

TEST(IntensityPlotTest, CopyTakesValuesIntoNewStorage) {
  auto plot = Ramp(3, 2, 1.0f, 99);
  IntensityPlot copy;
  copy.Copy(*plot);
  EXPECT_EQ(copy.Size(), plot->Size());
  EXPECT_EQ(copy.Timestamp(), plot->Timestamp());
  copy.At(0) = 100.0f;
  EXPECT_EQ(plot->At(0), 1.0f);
}

TEST(IntensityPlotTest, InterpolatingByTwoDoublesBothSides) {
  auto plot = Ramp(14, 10, 0.0f, 5);
  auto larger = IntensityPlot::InterpolatePlot(*plot, 2);
  EXPECT_EQ(larger->Size(), ZqSize2<int>(28, 20));
  EXPECT_TRUE(larger->PlotQuad() == plot->PlotQuad());
  EXPECT_EQ(larger->Timestamp(), plot->Timestamp());
  EXPECT_THROW(IntensityPlot::InterpolatePlot(*plot, 0), std::runtime_error);
}

TEST(IntensityPlotTest, RoomCoordinatesSpanTheQuad) {
  IntensityPlot plot(3, 2, Quad());
  auto points = plot.PlotRoomCoordinates();
  ASSERT_EQ(points->GetNumberOfRows(), 2);
  ASSERT_EQ(points->GetNumberOfColumns(), 3);
  struct Case {
    int row, column;
    float x, y;
  };
  // Three columns put the middle one halfway along the edge, so column 1 has x = 0. With two rows
  // each row lies on an edge of the quad.
  for (const Case& c : {Case{0, 0, -1.0f, -1.0f}, Case{0, 1, 0.0f, -1.0f}, Case{0, 2, 1.0f, -1.0f},
                        Case{1, 0, -1.0f, 1.0f}, Case{1, 2, 1.0f, 1.0f}}) {
    EXPECT_FLOAT_EQ(points->At(c.row, c.column).x, c.x) << c.row << "," << c.column;
    EXPECT_FLOAT_EQ(points->At(c.row, c.column).y, c.y) << c.row << "," << c.column;
    EXPECT_FLOAT_EQ(points->At(c.row, c.column).z, 2.0f);
  }
  // A repeated request has to return the same object, not an equal one built again.
  EXPECT_EQ(plot.PlotRoomCoordinates().get(), points.get());
}

TEST(IntensityPlotTest, RoomCoordinatesOfATooSmallPlotFailEveryTime) {
  IntensityPlot plot(1, 4, Quad());
  EXPECT_THROW(plot.PlotRoomCoordinates(), std::runtime_error);
  // The second call guards against a failed first attempt leaving something behind that would then
  // be returned as a result.
  EXPECT_THROW(plot.PlotRoomCoordinates(), std::runtime_error);
}

TEST(IntensityPlotTest, InitKeepsRoomCoordinatesAlreadyRequested) {
  IntensityPlot plot(3, 2, Quad());
  auto before = plot.PlotRoomCoordinates();
  plot.Init(ZqSize2<int>(5, 5), Quad() * 2.0f);
  EXPECT_EQ(plot.Size(), ZqSize2<int>(5, 5));
  // The earlier matrix object is still handed out after the new size and quad, so a caller cannot
  // rely on Init to replace it.
  EXPECT_EQ(plot.PlotRoomCoordinates().get(), before.get());
}

TEST(IntensityPlotTest, BlenderTakesTheRisingOrFallingCoefficient) {
  const ZqWeightings::TimeWeightingBlender blender{0.5, 0.1};
  struct Case {
    double newValue, average, expected;
  };
  // The result is average + coefficient * (new - average). Rising uses 0.5: 1 + 0.5 * 2 = 2.
  // Falling uses 0.1: 3 - 0.1 * 2 = 2.8.
  for (const Case& c : {Case{3.0, 1.0, 2.0}, Case{1.0, 3.0, 2.8}, Case{2.0, 2.0, 2.0}}) {
    EXPECT_DOUBLE_EQ(blender(c.newValue, c.average), c.expected) << c.newValue << " onto " << c.average;
  }
  EXPECT_TRUE(std::isnan(blender(std::numeric_limits<double>::quiet_NaN(), 1.0)));
}

TEST(IntensityPlotTest, AveragerCombinesLaterPlotsOfTheSameSizeAndRestartsOtherwise) {
  struct Case {
    const char* name;
    int width;
    long long nanoseconds;
    bool combined;
  };
  for (const Case& c : {Case{"later", 3, 20, true}, Case{"same time", 3, 10, false}, Case{"earlier", 3, 5, false},
                        Case{"other size", 4, 20, false}}) {
    IntensityPlotAverager averager{std::plus<double>()};
    auto first = Ramp(3, 2, 1.0f, 10);
    auto average = averager.AddPlot(*first);
    // The average must be a separate plot, because later plots are combined into it and would
    // otherwise alter the caller's input.
    ASSERT_NE(average.get(), first.get()) << c.name;
    EXPECT_EQ(average->At(2), 3.0f) << c.name;

    auto second = Ramp(c.width, 2, 10.0f, c.nanoseconds);
    auto result = averager.AddPlot(*second);
    EXPECT_EQ(result->Timestamp(), ZqTimestamp(c.nanoseconds)) << c.name;
    // Index 2 holds 1 + 2 = 3 in the first plot and 10 + 2 = 12 in the second, giving 15 when
    // combined and 12 after a restart.
    EXPECT_EQ(result->At(2), c.combined ? 3.0f + 12.0f : 12.0f) << c.name;
    EXPECT_EQ(result.get() == average.get(), c.combined) << c.name;
  }
}

TEST(IntensityPlotTest, EmptyCombineFunctionFails) {
  IntensityPlotAverager averager{std::function<double(double, double)>()};
  // The first plot has nothing to be combined with, so the empty function is not called until the
  // second, later plot.
  averager.AddPlot(*Ramp(2, 2, 0.0f, 1));
  EXPECT_THROW(averager.AddPlot(*Ramp(2, 2, 0.0f, 2)), std::bad_function_call);
}

}  // namespace

}  // namespace intensity_plot_test
