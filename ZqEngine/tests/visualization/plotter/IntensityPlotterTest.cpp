/*
 * Tests the steps shared by all plotters, from settings through averaging to publication, without
 * any signal processing. FakePlotter replaces the calculation with a constant plot, so
 * HandleWindow can be called directly with no data block and a chosen time. Each call takes the
 * settings, calculates, averages and then notifies the connected callback, which records the first
 * plot point and the geometry flag. The tests read from those records whether a changed setting
 * restarted the average. Times must rise from window to window, because a plot that is not later
 * starts a new average.
 */
#include <core/visualization/plotter/IntensityPlotter.h>

#include <gtest/gtest.h>

#include "support/ZqErrorText.h"

#include <memory>
#include <vector>

namespace intensity_plotter_test {

namespace {

// A plotter whose every window gives a 2 x 2 plot of the value the test chose; it keeps the
// settings each calculation saw.
class FakePlotter : public IntensityPlotter {
 public:
  // The averaging interval is 35 ms and the plot has the smallest size that SetPlotSize accepts.
  FakePlotter() : IntensityPlotter(ZqTimeInterval(35000000), 2, 2) {}
  using IntensityPlotter::TakeParameterSnapshot;

  double GetMinimumTimeRequiredForOnePlotFrameInSeconds() override { return 0.0; }
  std::set<BeamformingConfiguration::ConfigMainUsage> GetSupportedConfigMainUsageTypes() const override { return {}; }
  std::shared_ptr<IntensityPlot> CalculatePlot(
      std::shared_ptr<ZqDataBlock>, std::shared_ptr<const IntensityPlotterCalculationParameters> parameters) override {
    // Keeping the shared pointer keeps the settings of this calculation alive after later changes.
    // The data block is ignored, which is why the tests can pass null.
    seen.push_back(parameters);
    auto plot = std::make_shared<IntensityPlot>(2, 2, ZqQuad3<float>());
    for (int k = 0; k < 4; ++k) {
      plot->At(k) = value;
    }
    return plot;
  }
  int GetNumberOfSamplesToAccumulate() override { return 0; }
  int GetNumberOfSamplesToOverlap() override { return 0; }
  void MethodSpecificSetup(ZqSize2<int>) override {}
  void MethodSpecificClean() override {}

  float value = 1.0f;
  std::vector<std::shared_ptr<const IntensityPlotterCalculationParameters>> seen;
};

// Entries with the same index in both vectors belong to the same published plot.
struct Published {
  std::vector<float> values;
  std::vector<bool> geometryChanged;
};

class IntensityPlotterTest : public ::testing::Test {
 protected:
  // Sound speed and power average have to be set before the first window, since HandleWindow
  // throws without either. Sum mode makes a kept average easy to tell from a restarted one.
  void SetUp() override {
    plotter.SetSoundSpeed(343.0);
    plotter.SetSoundPowerAverage(ZqWeightings::Sum);
    plotter.SetSoundWeighting(ZqWeightings::AWeighting);
    connection = plotter.ConnecToPlotCalculated([this](std::shared_ptr<const IntensityPlot> plot, bool changed) {
      published.values.push_back(plot->At(0));
      published.geometryChanged.push_back(changed);
    });
  }

  void Window(float value, long long nanoseconds) {
    plotter.value = value;
    plotter.HandleWindow(nullptr, ZqTimestamp(nanoseconds));
  }

  FakePlotter plotter;
  Published published;
  // Declared last and so destroyed first, which ends the connection while the plotter and the
  // records used by the callback still exist.
  ZqScopedConnection connection;
};

TEST(IntensityPlotterSamplesTest, IntervalBecomesAnEvenSampleCount) {
  struct Case {
    double rateHz;
    int expected;
  };
  // The product of rate and 0.035 s is brought to an even whole number. 48000 gives 1680 exactly,
  // 44100 gives 1543.5 and becomes 1544, and 25000 gives the odd 875, which is raised to 876.
  for (const Case& c : {Case{48000.0, 1680}, Case{44100.0, 1544}, Case{25000.0, 876}, Case{33075.0, 1158}}) {
    EXPECT_EQ(IntensityPlotter::SamplesPerInterval(c.rateHz, ZqTimeInterval(35000000)), c.expected) << c.rateHz;
  }
}

TEST_F(IntensityPlotterTest, SumModePublishesTheRunningSum) {
  Window(1.0f, 10);
  Window(2.0f, 20);
  Window(4.0f, 30);
  EXPECT_EQ(published.values, (std::vector<float>{1.0f, 3.0f, 7.0f}));
  // The first plot reports new geometry because nothing was published before it.
  EXPECT_EQ(published.geometryChanged, (std::vector<bool>{true, false, false}));
}

TEST_F(IntensityPlotterTest, SameValuesChangeNoFlagAndKeepAveraging) {
  struct Case {
    const char* name;
    std::function<void(FakePlotter&)> set;
    bool restarts;
    bool geometry;
  };
  // Order matters, because settings persist from case to case. The "same" cases come first, while
  // the fixture's values and the defaults still hold. Sound speed, configuration and quad also
  // report new geometry, while weighting, selection and envelope just restart the average. An
  // envelope restarts it each time, as function objects cannot be compared for equality.
  const std::vector<Case> cases = {
      {"same weighting", [](FakePlotter& p) { p.SetSoundWeighting(ZqWeightings::AWeighting); }, false, false},
      {"same average", [](FakePlotter& p) { p.SetSoundPowerAverage(ZqWeightings::Sum); }, false, false},
      {"same speed", [](FakePlotter& p) { p.SetSoundSpeed(343.0); }, false, false},
      {"same quad", [](FakePlotter& p) { p.SetPlottingQuad(ZqQuad3<float>()); }, false, false},
      {"same selection", [](FakePlotter& p) { p.SetFrequencySelection(0.0f, 0.0f); }, false, false},
      {"same size", [](FakePlotter& p) { p.SetPlotSize(2, 2); }, false, false},
      {"other weighting", [](FakePlotter& p) { p.SetSoundWeighting(ZqWeightings::CWeighting); }, true, false},
      {"other speed", [](FakePlotter& p) { p.SetSoundSpeed(340.0); }, true, true},
      {"other selection", [](FakePlotter& p) { p.SetFrequencySelection(100.0f, 0.0f); }, true, false},
      {"envelope", [](FakePlotter& p) { p.SetFrequencyEnvelopeFunction([](float) { return 1.0f; }); }, true, false},
      {"configuration", [](FakePlotter& p) { p.SetBeamformingConfiguration(nullptr); }, true, true},
      {"quad", [](FakePlotter& p) { p.SetPlottingQuad(ZqQuad3<float>(ZqPoint3<float>(1, 0, 0), {}, {}, {})); }, true,
       true},
  };
  long long time = 0;
  for (const Case& c : cases) {
    Window(1.0f, time += 10);
    // Clearing the records leaves just the window that follows the setting, so the size check
    // below expects one entry.
    published = Published();
    c.set(plotter);
    Window(5.0f, time += 10);
    ASSERT_EQ(published.values.size(), 1u) << c.name;
    // The window before the change left a sum of 1, so 5 becomes 6 if averaging goes on and stays
    // 5 if it restarts.
    EXPECT_EQ(published.values[0], c.restarts ? 5.0f : 6.0f) << c.name;
    EXPECT_EQ(published.geometryChanged[0], c.geometry) << c.name;
    // Start the next case from a fresh sum.
    plotter.SetFrequencyEnvelopeFunction([](float) { return 1.0f; });
    // The new envelope discards the old sum and this window starts the next one at zero. It also
    // uses up the change flags, so the next case sees just its own change.
    Window(0.0f, time += 10);
    plotter.seen.clear();
  }
}

TEST_F(IntensityPlotterTest, SnapshotCopiesTheSettingsAndClearsTheFlags) {
  plotter.SetPlottingQuad(ZqQuad3<float>(ZqPoint3<float>(1, 2, 3), {}, {}, {}));
  plotter.SetFrequencySelection(100.0f, 2000.0f);
  auto previous = plotter.TakeParameterSnapshot();
  // The size flag is set in the first snapshot although no size was set here, so a new plotter
  // starts with its size marked as changed.
  EXPECT_TRUE(previous->sizeChanged);
  EXPECT_TRUE(previous->quadChanged);
  EXPECT_TRUE(previous->frequencySelectionChanged);
  auto next = plotter.TakeParameterSnapshot();
  EXPECT_FALSE(next->sizeChanged || next->quadChanged || next->frequencySelectionChanged ||
               next->soundWeightingChanged || next->soundSpeedChanged);
  EXPECT_EQ(next->soundSpeedMps, 343.0);
  EXPECT_EQ(next->frequencySelectionUpperHz, 2000.0f);
  EXPECT_EQ(next->soundWeighting, ZqWeightings::AWeighting);
  EXPECT_TRUE(next->plottingQuad == previous->plottingQuad);
  // Each snapshot is an object of its own, so one held by a running calculation is not altered by
  // the next.
  EXPECT_NE(previous.get(), next.get());
}

TEST(IntensityPlotterFailureTest, UnsetSettingsPublishNothing) {
  struct Case {
    const char* name;
    std::function<void(FakePlotter&)> set;
    std::string error;
  };
  // Each case sets one of the two required values and leaves out the other, so the message shows
  // which check failed.
  const std::vector<Case> cases = {
      {"no sound speed", [](FakePlotter& p) { p.SetSoundPowerAverage(ZqWeightings::Fast); },
       "runtime_error: SoundSpeed is wrong"},
      {"no power average", [](FakePlotter& p) { p.SetSoundSpeed(343.0); },
       "runtime_error: Unable to return weighting time for current value"},
  };
  for (const Case& c : cases) {
    FakePlotter plotter;
    c.set(plotter);
    int count = 0;
    ZqScopedConnection connection =
        plotter.ConnecToPlotCalculated([&count](std::shared_ptr<const IntensityPlot>, bool) { ++count; });
    EXPECT_EQ(ZqThrownText([&] { plotter.HandleWindow(nullptr, ZqTimestamp(1)); }), c.error) << c.name;
    // The error has to come before publication, so listeners never receive a plot made with
    // incomplete settings.
    EXPECT_EQ(count, 0) << c.name;
  }
}

TEST(IntensityPlotterFailureTest, RefusesPlotsSmallerThanTwoByTwo) {
  FakePlotter plotter;
  for (auto [width, height] : {std::pair{1, 5}, std::pair{5, 1}, std::pair{0, 0}}) {
    // The init-captures copy the structured bindings into ordinary variables for the lambda. One
    // side below 2 is enough for the refusal, as 1 by 5 and 5 by 1 show.
    EXPECT_EQ(ZqThrownText([&, width = width, height = height] { plotter.SetPlotSize(width, height); }),
              "runtime_error: void IntensityPlotter::SetPlotSize(int, int): 'width' and 'height' must be > 1");
  }
}

TEST(IntensityPlotterAveragingTest, TimeWeightingFollowsThePowerAverage) {
  struct Case {
    ZqWeightings::SoundPowerAverage average;
    double rising, falling;
  };
  // Each coefficient is 1 - exp(-35 ms / time constant). Impulse rises with 35 ms, giving 1 -
  // exp(-1) = 0.632, and falls with 1.5 s, giving 0.023. Fast uses 125 ms and Slow 1 s in both
  // directions.
  for (const Case& c :
       {Case{ZqWeightings::Impulse, 0.6321206, 0.0230632}, Case{ZqWeightings::Fast, 0.2442163, 0.2442163},
        Case{ZqWeightings::Slow, 0.0343946, 0.0343946}}) {
    FakePlotter plotter;
    plotter.SetSoundSpeed(343.0);
    plotter.SetSoundPowerAverage(c.average);
    std::vector<float> values;
    ZqScopedConnection connection = plotter.ConnecToPlotCalculated(
        [&values](std::shared_ptr<const IntensityPlot> plot, bool) { values.push_back(plot->At(0)); });
    // The first value becomes the average unweighted, the second rises from it and the third
    // falls. For Fast this gives 1, then 1 + 0.2442 * (2 - 1) = 1.2442, then 1.2442 * (1 - 0.2442)
    // = 0.9404.
    for (auto [value, time] : {std::pair{1.0f, 10LL}, std::pair{2.0f, 20LL}, std::pair{0.0f, 30LL}}) {
      plotter.value = value;
      plotter.HandleWindow(nullptr, ZqTimestamp(time));
    }
    ASSERT_EQ(values.size(), 3u);
    const double risen = 1.0 + c.rising;
    EXPECT_NEAR(values[1], risen, 1e-6) << c.average;
    EXPECT_NEAR(values[2], risen - risen * c.falling, 1e-6) << c.average;
  }
}

}  // namespace

}  // namespace intensity_plotter_test
