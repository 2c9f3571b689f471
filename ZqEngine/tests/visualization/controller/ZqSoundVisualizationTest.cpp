/*
 * Drives a ZqSoundVisualization through a TestController, which records in `made` what each
 * plotter was built with, and compares getters, signals and the current plotter's settings with
 * expected values. A test usually picks a mode, sets the controller up and then changes one
 * setting at a time. The mode goes in before the set-up, because it decides which plotter the
 * set-up builds. SignalCounts listens beside this and tells which signals and state types a call
 * raised. The threaded tests call the controller from two threads at once and check totals and
 * values after the join.
 */
#include "SoundVisualizationTestSupport.h"
#include "support/ZqErrorText.h"

#include <core/audio/effects/FilterEffectProvider.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/visualization/controller/ZqSoundVisualizationFrequencyAndWeightingState.h>

#include "support/ZqEqualizerFilterTables.h"
#include "support/ZqScopedXdgFolders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zq_sound_visualization_test {

namespace {

using namespace sound_visualization_test;
using Mode = ZqSoundVisualization::VisualizationMode;

// Spans -1 to 1 in x and y at z = 2. Tests that need a second quad use a larger one, so a
// comparison tells which call's quad arrived.
const ZqQuad3<float> kQuad({-1.0f, 1.0f, 2.0f}, {1.0f, 1.0f, 2.0f}, {1.0f, -1.0f, 2.0f}, {-1.0f, -1.0f, 2.0f});

// Counts every signal of a controller.
struct SignalCounts {
  // Counting begins here, so what a test did to the controller beforehand is not included. The
  // slots capture `this`, so the object has to stay where it was constructed for as long as it is
  // connected.
  explicit SignalCounts(ZqSoundVisualization& controller) {
    connections = {
        controller.ConnectToVisualizationModeChanged([this](const Mode&) { ++mode; }),
        controller.ConnectToFrequencySelectionChanged([this](std::pair<float, float> value) {
          // The value is kept besides the count, so that a test can check that the signal carries
          // what the getter returns.
          ++frequency;
          lastFrequency = value;
        }),
        controller.ConnectToSoundWeightingChanged([this](const ZqWeightings::SoundWeighting&) { ++weighting; }),
        controller.ConnectToSoundPowerAverageChanged([this](const ZqWeightings::SoundPowerAverage&) { ++average; }),
        controller.ConnectToEraserPointChanged([this](bool, ZqPoint2<float>) { ++eraser; }),
        controller.ConnectToPlottingQuadChanged([this](ZqQuad3<float>) { ++quad; }),
        controller.ConnectToPlotDynamicSettingsChanged([this](const ZqSoundVisualization::SoundDynamicControl& c) {
          ++dynamics;
          lastDynamics = c;
        }),
        controller.ConnectToContoursOnChanged([this](bool) { ++contours; }),
        controller.ConnectToUseMeanAsReferenceChanged([this](bool) { ++mean; }),
        controller.ConnectToBeamformerConfigurationChanged([this] { ++configuration; }),
        controller.ConnectToStateChanged([this](std::string type) { states.push_back(std::move(type)); }),
    };
  }
  // State publications are left out of the sum. A setter that raises its own signal and publishes
  // one state therefore totals 1, and the state is compared separately through `states`.
  int Total() const {
    return mode + frequency + weighting + average + eraser + quad + dynamics + contours + mean + configuration;
  }

  int mode = 0, frequency = 0, weighting = 0, average = 0, eraser = 0, quad = 0, dynamics = 0, contours = 0, mean = 0,
      configuration = 0;
  std::pair<float, float> lastFrequency{0.0f, 0.0f};
  ZqSoundVisualization::SoundDynamicControl lastDynamics;
  // Holds the types in order of arrival with repeats kept, so comparing it with a one-element
  // vector also proves that nothing was published twice.
  std::vector<std::string> states;
  // Declared last and so destroyed first: the slots are released before the counters and vectors
  // they write to.
  std::vector<ZqScopedConnection> connections;
};

// Members are destroyed in reverse order, so the controller goes before the source and the
// endpoint it was set up with. Keep it last.
class SoundVisualizationTest : public ::testing::Test {
 protected:
  // An overload beside the SetUp() that GoogleTest calls by itself; test bodies call this one
  // explicitly. Setting the mode first makes the set-up build one plotter for that mode, or none
  // for Off, instead of building one and replacing it.
  void SetUp(Mode mode) {
    controller.SetVisualizationMode(mode);
    controller.SetupSoundVisualization(source, endpoint, GroupOf(1));
  }

  // The equaliser tests calculate with this 48 kHz rate, for instance in the expected filter gains
  // and the limits of the gain grid.
  AudioEndpoint endpoint{48000.0};
  std::shared_ptr<FakeStreamGroupSource> source = QuietSource();
  TestController controller{false, ZqSoundVisualization::ResolutionModeHigh};
};

// With the equaliser's cut-off filter tables in a store of the test's own and the endpoint
// handing out their factory, so that the equaliser's curve is that of its filters.
class SoundVisualizationEqualizerTest : public SoundVisualizationTest {
 protected:
  using SoundVisualizationTest::SetUp;
  // GoogleTest runs this before the test body, so the factory is at the endpoint by the time the
  // body calls SetUp(mode). If writing the store fails, the fatal assertion returns early, leaves
  // `provider` null and keeps the body from running.
  void SetUp() override {
    ZQ_REQUIRE_PYTHON_MODULE("scipy");
    ZQ_REQUIRE_PYTHON_MODULE("cryptography");
    std::string output;
    ASSERT_TRUE(ZqEqualizerFilterTables::WriteStore("Highpass Filter,Lowpass Filter", &output)) << output;
    provider = std::make_unique<FilterEffectProvider>();
    endpoint.SetAudioEffectFactory(provider.get());
  }
  // The equaliser goes with the visualisation, before the factory.
  void TearDown() override { controller.TeardownSoundVisualization(); }

  // Constructed together with the fixture, so it is in force before SetUp() writes the tables.
  ZqScopedXdgFolders xdg;
  // Members of a derived class are destroyed before those of its base, so this factory is gone
  // before the inherited controller and endpoint are. That is why TearDown() has to take the
  // visualisation down explicitly.
  std::unique_ptr<FilterEffectProvider> provider;
};

TEST_F(SoundVisualizationTest, StartsWithDefaultsAndNoPlotter) {
  EXPECT_EQ(controller.GetVisualizationMode(), ZqSoundVisualization::VisualizationModeOff);
  EXPECT_FALSE(controller.IsSetup());
  // The pair of -1 is what the getter reports before a set-up has made an equaliser; it is not a
  // band that was selected.
  EXPECT_EQ(controller.GetFrequencySelection(), std::make_pair(-1.0f, -1.0f));
  EXPECT_EQ(controller.GetSoundWeighting(), ZqWeightings::NoWeighting);
  EXPECT_EQ(controller.GetSoundPowerAverage(), ZqWeightings::Fast);
  EXPECT_EQ(controller.GetEraserPoint(), std::make_pair(false, ZqPoint2<float>(0.0f, 0.0f)));
  EXPECT_FALSE(controller.GetContoursOn());
  EXPECT_FALSE(controller.GetUseMeanAsReference());
  EXPECT_EQ(controller.GetMinimumTimeRequiredForOnePlotInSeconds(), 0.0f);
  EXPECT_EQ(controller.GetSelectedStreamGroupSource(), nullptr);
  const auto state = controller.GetState(ZqSoundVisualization::kDynamicAndViewStateType);
  // Modes 0 to 5 each have their own entry from the start, which differs from a
  // default-constructed control in its mode alone.
  for (int mode = 0; mode <= 5; ++mode) {
    controller.SetVisualizationMode(static_cast<Mode>(mode));
    ZqSoundVisualization::SoundDynamicControl expected;
    expected.mode = static_cast<Mode>(mode);
    EXPECT_EQ(controller.GetPlotDynamicSettingsIndB(), expected) << "mode " << mode;
  }
  // Six mode values were just passed to a controller that is not set up, and none of them built a
  // plotter.
  EXPECT_TRUE(controller.made.empty());
}

TEST_F(SoundVisualizationTest, PlotterOperationsFailWithoutPlotter) {
  struct Case {
    std::function<void()> call;
    std::string text;
  };
  // The texts are compared whole, signature included, so a changed parameter type or a reworded
  // message has to be changed here too.
  const std::vector<Case> cases = {
      {[&] { controller.GetPlottingQuad(); },
       "ZqQuad3f ZqSoundVisualization::GetPlottingQuad() constUse ZqSoundVisualization::GetVisualizationMode() to "
       "check that mode != Off before calling this function."},
      {[&] { controller.GetCurrentBeamformingConfiguration(); },
       "std::shared_ptr<const BeamformingConfiguration> ZqSoundVisualization::GetCurrentBeamformingConfiguration() "
       "const: No beamforming configuration available for VisualizationModeOff"},
      {[&] { controller.SetBeamformingConfiguration(nullptr); },
       "void ZqSoundVisualization::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>): "
       "VisualizationModeOff"},
      {[&] { controller.GetSupportedConfigMainUsageTypes(); },
       "std::set<BeamformingConfiguration::ConfigMainUsage> ZqSoundVisualization::GetSupportedConfigMainUsageTypes() "
       "const: VisualizationModeOff"},
  };
  // The order matters, since the set-up made in the second pass stays. Both passes expect the same
  // texts, because a set-up with mode Off leaves the controller without a plotter.
  for (bool setUp : {false, true}) {
    if (setUp) {
      SetUp(ZqSoundVisualization::VisualizationModeOff);
    }
    for (size_t i = 0; i < cases.size(); ++i) {
      EXPECT_EQ(ZqErrorText(cases[i].call, "no error"), cases[i].text)
          << "case " << i << (setUp ? " set up" : " not set up");
    }
  }
}

TEST_F(SoundVisualizationTest, EachModeGetsItsOwnPlotterAndRebuildsOnChange) {
  struct Case {
    int mode;
    bool plotter;
  };
  // Modes 1 to 5 have a plotter, while 0 and the unknown values 7 and -1 have none. The last row
  // returns to mode 2 to show that its earlier plotter is not brought back. Each row differs from
  // the one before it, which the signal count below relies on.
  const std::vector<Case> cases = {{1, true},  {2, true},  {3, true},   {4, true}, {5, true},
                                   {0, false}, {7, false}, {-1, false}, {2, true}};
  SetUp(ZqSoundVisualization::VisualizationModeOff);
  SignalCounts counts(controller);
  size_t made = 0;
  for (const Case& c : cases) {
    // Holding the old plotter keeps its address occupied, so the new one cannot be allocated there
    // and the comparison of pointers further down is meaningful.
    const std::shared_ptr<IntensityPlotter> before = controller.Current();
    controller.SetVisualizationMode(static_cast<Mode>(c.mode));
    EXPECT_EQ(controller.GetVisualizationMode(), c.mode);
    if (c.plotter) {
      // Counts the plotters expected so far: 5 after the first five rows, still 5 after the three
      // without a plotter, and 6 after the last.
      ++made;
      ASSERT_EQ(controller.made.size(), made) << "mode " << c.mode;
      EXPECT_EQ(controller.made.back().mode, c.mode);
      EXPECT_NE(controller.Current(), before) << "mode " << c.mode << " reused the plotter";
      EXPECT_NO_THROW(controller.GetPlottingQuad()) << "mode " << c.mode;
    } else {
      EXPECT_EQ(controller.made.size(), made) << "mode " << c.mode;
      // GetPlottingQuad() needs a plotter, so its exception serves as the probe for there being
      // none.
      EXPECT_THROW(controller.GetPlottingQuad(), std::runtime_error) << "mode " << c.mode;
      EXPECT_EQ(controller.GetMinimumTimeRequiredForOnePlotInSeconds(), 0.0f);
    }
  }
  // All nine rows signal, those with an unknown mode included.
  EXPECT_EQ(counts.mode, static_cast<int>(cases.size()));

  // The same mode again: nothing at all.
  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  // This checks a repeat because the last row of the table left the controller in mode 2. A row
  // added at the end has to keep that.
  EXPECT_EQ(controller.made.size(), made);
  EXPECT_EQ(counts.mode, static_cast<int>(cases.size()));
}

TEST_F(SoundVisualizationTest, ModeWithoutEntryFailsUntilItsDynamicsAreSet) {
  controller.SetVisualizationMode(static_cast<Mode>(9));
  // Mode 9 is accepted by the setter but has no entry such as modes 0 to 5 have, so reading its
  // settings throws instead of returning defaults.
  EXPECT_THROW(controller.GetPlotDynamicSettingsIndB(), std::out_of_range);
  ZqSoundVisualization::SoundDynamicControl control;
  control.dynamic = 12.0;
  // `control.mode` is not set here. The value has to be filed under the controller's current mode
  // for the next read to find it, and that read returns it unaltered.
  controller.SetPlotDynamicSettingsIndB(control);
  EXPECT_EQ(controller.GetPlotDynamicSettingsIndB(), control);
}

TEST(SoundVisualizationResolution, DecisionFollowsResolutionPlatformAndArrays) {
  struct Case {
    ZqSoundVisualization::ResolutionMode resolution;
    bool capability;
    size_t arrays;
    bool high;
    int32_t broadband;
  };
  // The first two rows set platform and array count against the requested resolution: High wins
  // without the capability and with two arrays, Low wins with the capability and one array.
  // Automatic gives high resolution with the capability and a single array, and losing either one
  // turns it low. The unlisted value 7 is treated like Automatic. High by request gives broadband
  // mode 2, high by automatic choice gives 1, and low gives 0.
  const std::vector<Case> cases = {
      {ZqSoundVisualization::ResolutionModeHigh, false, 2, true, 2},
      {ZqSoundVisualization::ResolutionModeLow, true, 1, false, 0},
      {ZqSoundVisualization::ResolutionModeAutomatic, true, 1, true, 1},
      {ZqSoundVisualization::ResolutionModeAutomatic, true, 2, false, 0},
      {ZqSoundVisualization::ResolutionModeAutomatic, false, 1, false, 0},
      {static_cast<ZqSoundVisualization::ResolutionMode>(7), true, 1, true, 1},
  };
  AudioEndpoint endpoint{44100.0};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    CapabilityPlatform platform(c.capability);
    // Installed before the controller exists and destroyed after it, so the whole life of the
    // controller falls under the replaced platform.
    ZqScopedPlatformOverride override(platform);
    // One broadband and one narrowband mode: both plotters are handed the same decision, the
    // broadband mode included.
    for (Mode mode : {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum,
                      ZqSoundVisualization::VisualizationModeNarrowbandDamas}) {
      TestController controller(true, c.resolution);
      controller.SetVisualizationMode(mode);
      controller.SetupSoundVisualization(QuietSource(), endpoint, GroupOf(c.arrays));
      // Setting the mode before the set-up builds nothing, so exactly one plotter exists and
      // made[0] is the one to look at.
      ASSERT_EQ(controller.made.size(), 1u) << "case " << i;
      EXPECT_EQ(controller.made[0].resolution.highResolution, c.high) << "case " << i;
      EXPECT_EQ(controller.made[0].resolution.broadbandPlottingMode, c.broadband) << "case " << i;
    }
  }
}

// The controller has to keep these values itself until there is a plotter, and then pass them on
// while building it.
TEST_F(SoundVisualizationTest, SettingsStoredBeforeSetUpReachThePlotter) {
  controller.SetSoundWeighting(ZqWeightings::AWeighting);
  controller.SetSoundPowerAverage(ZqWeightings::Slow);
  controller.SetPlottingQuad(kQuad);
  controller.SetEraserPoint(true, ZqPoint2<float>(0.25f, -0.5f));
  controller.SetFrequencySelection(100.0f, 200.0f);  // ignored: no equaliser yet
  SetUp(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);

  const PlotterSettings settings = controller.Settings();
  EXPECT_EQ(settings.weighting, ZqWeightings::AWeighting);
  EXPECT_EQ(settings.average, ZqWeightings::Slow);
  EXPECT_EQ(settings.quad, kQuad);
  // These are the limits the equaliser starts with, three octaves apart (355 * 8 = 2840), and not
  // the 100 to 200 Hz asked for above.
  EXPECT_EQ(settings.lowerHz, 355.0f);
  EXPECT_EQ(settings.upperHz, 2840.0f);
  ASSERT_TRUE(settings.envelope);
  EXPECT_EQ(settings.envelope(1000.0f), controller.EqualizerWeightForFrequency(1000.0f));
  // The point arrives because the eraser is active and the mode is a broadband one; either
  // condition failing would leave the list empty.
  EXPECT_EQ(settings.eraserPoints, std::vector<ZqPoint2<float>>{ZqPoint2<float>(0.25f, -0.5f)});
  EXPECT_EQ(controller.GetPlottingQuad(), kQuad);
  EXPECT_EQ(controller.GetFrequencySelection(), std::make_pair(355.0f, 2840.0f));
}

TEST_F(SoundVisualizationTest, ChangesReachTheRunningPlotterInPlace) {
  SetUp(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  // Kept for the whole test, so that each change can be looked up in this very plotter and a
  // rebuild would show as a different pointer.
  const auto plotter = controller.Narrowband();
  ASSERT_NE(plotter, nullptr);
  const ZqQuad3<float> otherQuad = kQuad * 2.0f;

  struct Case {
    std::string name;
    std::function<void()> change;
    std::function<bool(const PlotterSettings&)> reached;
  };
  // The rows run on the same plotter and are not undone. Each value differs from what the set-up
  // gave, such as 500 to 4000 Hz against 355 to 2840, so a change that did not arrive cannot pass.
  const std::vector<Case> cases = {
      {"weighting", [&] { controller.SetSoundWeighting(ZqWeightings::CWeighting); },
       [](const PlotterSettings& s) { return s.weighting == ZqWeightings::CWeighting; }},
      {"average", [&] { controller.SetSoundPowerAverage(ZqWeightings::Impulse); },
       [](const PlotterSettings& s) { return s.average == ZqWeightings::Impulse; }},
      {"quad", [&] { controller.SetPlottingQuad(otherQuad); },
       [&](const PlotterSettings& s) { return s.quad == otherQuad; }},
      {"frequency", [&] { controller.SetFrequencySelection(500.0f, 4000.0f); },
       [](const PlotterSettings& s) { return s.lowerHz == 500.0f && s.upperHz == 4000.0f; }},
      {"size", [&] { controller.SetPlotSize(40, 30); },
       [](const PlotterSettings& s) { return s.width == 40 && s.height == 30; }},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_TRUE(c.reached(plotter->Settings())) << c.name;
    EXPECT_EQ(controller.Current(), plotter) << c.name << " rebuilt the plotter";
  }
  // A narrowband plotter never sees the eraser.
  controller.SetEraserPoint(true, ZqPoint2<float>(0.5f, 0.5f));
  EXPECT_TRUE(plotter->Settings().eraserPoints.empty());
}

TEST_F(SoundVisualizationTest, PlotSizeIsLostWhenThePlotterIsRebuilt) {
  SetUp(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  controller.SetPlotSize(40, 30);
  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandClean);
  // The new plotter starts with its own 2 by 2 size. Weighting, average, quad and eraser point are
  // kept by the controller and handed on, but a plot size reaches the current plotter alone, so a
  // caller has to set it again after a mode change.
  EXPECT_EQ(controller.Settings().width, 2);
  EXPECT_EQ(controller.Settings().height, 2);
}

TEST_F(SoundVisualizationTest, EqualValuesEmitNothingWhereTheSetterCompares) {
  SetUp(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  // `signals` counts the setter's own signals and `state` is the type published with them; it
  // stays empty where nothing is expected.
  struct Case {
    std::string name;
    std::function<void()> call;
    int signals;
    std::string state;
  };
  // Each row passes the value that already holds after the set-up. Mode, weighting, average and
  // eraser compare first and stay silent. Quad, dynamics, contours, mean and frequency signal and
  // publish even so, which matters to a slot that calls one of these setters again.
  const std::vector<Case> cases = {
      {"mode", [&] { controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum); }, 0,
       ""},
      {"weighting", [&] { controller.SetSoundWeighting(ZqWeightings::NoWeighting); }, 0, ""},
      {"average", [&] { controller.SetSoundPowerAverage(ZqWeightings::Fast); }, 0, ""},
      {"eraser", [&] { controller.SetEraserPoint(false, ZqPoint2<float>()); }, 0, ""},
      {"quad", [&] { controller.SetPlottingQuad(ZqQuad3<float>()); }, 1,
       ZqSoundVisualization::kFrequencyAndWeightingStateType},
      {"dynamics", [&] { controller.SetPlotDynamicSettingsIndB(controller.GetPlotDynamicSettingsIndB()); }, 1,
       ZqSoundVisualization::kDynamicAndViewStateType},
      {"contours", [&] { controller.SetContoursOn(false); }, 1, ZqSoundVisualization::kDynamicAndViewStateType},
      {"mean", [&] { controller.SetUseMeanAsReference(false); }, 1, ZqSoundVisualization::kDynamicAndViewStateType},
      {"frequency", [&] { controller.SetFrequencySelection(355.0f, 2840.0f); }, 1,
       ZqSoundVisualization::kFrequencyAndWeightingStateType},
  };
  for (const Case& c : cases) {
    // A new set of counters for each row, so that the signals of one call are not added to those
    // of the next.
    SignalCounts counts(controller);
    c.call();
    EXPECT_EQ(counts.Total(), c.signals) << c.name;
    EXPECT_EQ(counts.states, c.signals ? std::vector<std::string>{c.state} : std::vector<std::string>{}) << c.name;
  }
  // None of the calls built another plotter, the repeated mode included.
  EXPECT_EQ(controller.made.size(), 1u);
}

// The window's drawing and a movie export's drawing set the quad from their own threads (run
// under ThreadSanitizer): each one's quad reaches the plotter and is published whole.
TEST_F(SoundVisualizationTest, ThePlottingQuadIsSetFromTheWindowsAndAnExportsThreadAtOnce) {
  SetUp(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  const ZqQuad3<float> other({-2.0f, 1.0f, 2.0f}, {2.0f, 1.0f, 2.0f}, {2.0f, -1.0f, 2.0f}, {-2.0f, -1.0f, 2.0f});
  // Atomic because the slot below runs on whichever thread called the setter, so both threads
  // increment it.
  std::atomic<int> published{0};
  const ZqScopedConnection count = controller.ConnectToPlottingQuadChanged([&](ZqQuad3<float> quad) {
    // Comparing the whole quad detects a torn value, for example corners of kQuad mixed with
    // corners of `other`, which matches neither.
    EXPECT_TRUE(quad == kQuad || quad == other);
    ++published;
  });
  constexpr int kFrames = 200;
  std::thread exporting([&] {
    for (int frame = 0; frame < kFrames; ++frame) controller.SetPlottingQuad(other);
  });
  for (int frame = 0; frame < kFrames; ++frame) controller.SetPlottingQuad(kQuad);
  // The total may be read once both loops are finished; before the join, calls could still be
  // outstanding.
  exporting.join();
  // With 200 frames on each side this is 400. Setting the same quad again signals too, so the
  // count does not depend on how the threads interleave.
  EXPECT_EQ(published.load(), 2 * kFrames);
  // Which thread wrote last is not known after the race, so a known quad is set before it is read
  // back.
  controller.SetPlottingQuad(kQuad);
  EXPECT_TRUE(controller.GetPlottingQuad() == kQuad);
}

// A live movie export's drawing sets the quad on its thread, and the scene being captured makes
// the frequency-and-weighting state there, while the window's thread changes what it holds.
TEST_F(SoundVisualizationTest, TheFrequencyAndWeightingStateIsMadeOnAnExportsThreadWhileTheWindowChangesIt) {
  SetUp(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  const ZqQuad3<float> other({-2.0f, 1.0f, 2.0f}, {2.0f, 1.0f, 2.0f}, {2.0f, -1.0f, 2.0f}, {-2.0f, -1.0f, 2.0f});
  const ZqPoint2<float> point(0.25f, 0.75f);
  // The selection from the set-up belongs in the list, because the other thread may make a state
  // before the first change of the band.
  const std::vector<std::pair<float, float>> bands = {
      controller.GetFrequencySelection(), {500.0f, 4000.0f}, {600.0f, 5000.0f}};
  // The default id matches no running thread, so callbacks that come before the other thread has
  // stored its own id are not counted as its work.
  std::atomic<std::thread::id> exportThread{};
  std::atomic<int> madeOnTheExportsThread{0};
  std::atomic<int> mixed{0};
  // The slot asks the controller for the state from inside the signal, so a controller that still
  // held a non-recursive lock while emitting would deadlock here.
  const ZqScopedConnection capture = controller.ConnectToStateChanged([&](const std::string& type) {
    if (type != ZqSoundVisualization::kFrequencyAndWeightingStateType) return;
    const auto state =
        std::dynamic_pointer_cast<const ZqSoundVisualizationFrequencyAndWeightingState>(controller.GetState(type));
    const std::pair<float, float> band{state->GetLowerBoundHz(), state->GetUpperBoundHz()};
    // Each field has to hold a value that some call really set. A band of 500 to 5000 Hz, for
    // instance, takes its limits from two different pairs and counts as mixed. Combinations across
    // fields are left open, since the four setters run one after another and a state may fall
    // between them. The point is checked while the eraser is active, because before the first
    // change it is still the default one.
    const bool whole =
        std::find(bands.begin(), bands.end(), band) != bands.end() &&
        (state->GetSoundWeighting() == ZqWeightings::NoWeighting ||
         state->GetSoundWeighting() == ZqWeightings::AWeighting) &&
        (state->GetSoundAveraging() == ZqWeightings::Fast || state->GetSoundAveraging() == ZqWeightings::Slow) &&
        (state->GetSuppressionPoint() == point || !state->IsEraserActive());
    if (!whole) ++mixed;
    if (std::this_thread::get_id() == exportThread.load()) ++madeOnTheExportsThread;
  });
  constexpr int kFrames = 200;
  std::thread exporting([&] {
    // Stored before the first quad is set, so that all 200 callbacks on this thread recognise it.
    exportThread = std::this_thread::get_id();
    for (int frame = 0; frame < kFrames; ++frame) controller.SetPlottingQuad(other);
  });
  // Even rounds set no weighting, Fast, the eraser on and 600 to 5000 Hz; odd rounds set
  // A-weighting, Slow, the eraser off and 500 to 4000 Hz. The last round is 199, an odd one, and
  // the final checks expect its values.
  for (int change = 0; change < kFrames; ++change) {
    const bool odd = change % 2 == 1;
    controller.SetSoundWeighting(odd ? ZqWeightings::AWeighting : ZqWeightings::NoWeighting);
    controller.SetSoundPowerAverage(odd ? ZqWeightings::Slow : ZqWeightings::Fast);
    controller.SetEraserPoint(!odd, point);
    controller.SetFrequencySelection(bands[odd ? 1 : 2].first, bands[odd ? 1 : 2].second);
  }
  exporting.join();
  // Exactly 200 shows that each quad set publishes one state of this type, and does so on the
  // calling thread before the setter returns.
  EXPECT_EQ(madeOnTheExportsThread.load(), kFrames);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_EQ(controller.GetSoundWeighting(), ZqWeightings::AWeighting);
  EXPECT_EQ(controller.GetSoundPowerAverage(), ZqWeightings::Slow);
  EXPECT_EQ(controller.GetEraserPoint(), std::make_pair(false, point));
  EXPECT_EQ(controller.GetFrequencySelection(), bands[1]);
}

TEST_F(SoundVisualizationTest, EveryChangePublishesItsState) {
  SetUp(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  const std::string plotter = ZqSoundVisualization::kPlotterStateType;
  const std::string frequency = ZqSoundVisualization::kFrequencyAndWeightingStateType;
  const std::string view = ZqSoundVisualization::kDynamicAndViewStateType;
  struct Case {
    std::function<void()> call;
    std::string state;
  };
  // The rows build on each other: from the first one on the plotter is the Capon one. Setting a
  // null configuration is accepted as long as a plotter exists, and the eraser publishes its state
  // although a narrowband plotter does not take it.
  const std::vector<Case> cases = {
      {[&] { controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandCapon); }, plotter},
      {[&] { controller.SetBeamformingConfiguration(nullptr); }, plotter},
      {[&] { controller.SetSoundWeighting(ZqWeightings::AWeighting); }, frequency},
      {[&] { controller.SetSoundPowerAverage(ZqWeightings::Slow); }, frequency},
      {[&] { controller.SetEraserPoint(true, ZqPoint2<float>(0.1f, 0.1f)); }, frequency},
      {[&] { controller.SetPlottingQuad(kQuad); }, frequency},
      {[&] { controller.SetPlotDynamicSettingsIndB({}); }, view},
      {[&] { controller.SetContoursOn(true); }, view},
      {[&] { controller.SetUseMeanAsReference(true); }, view},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SignalCounts counts(controller);
    cases[i].call();
    EXPECT_EQ(counts.states, std::vector<std::string>{cases[i].state}) << "case " << i;
  }
}

TEST_F(SoundVisualizationEqualizerTest, FrequencySelectionMovesTheEqualizerAndEmitsTheValuesReadBack) {
  SignalCounts counts(controller);
  // Without an equaliser the call is dropped: no signal, no stored selection, and a weight of 1
  // that leaves the sound as it is.
  controller.SetFrequencySelection(100.0f, 200.0f);
  EXPECT_EQ(counts.frequency, 0);
  EXPECT_EQ(controller.GetFrequencySelection(), std::make_pair(-1.0f, -1.0f));
  EXPECT_EQ(controller.EqualizerWeightForFrequency(1000.0f), 1.0f);

  SetUp(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  controller.SetFrequencySelection(500.0f, 4000.0f);
  EXPECT_EQ(counts.frequency, 1);
  EXPECT_EQ(counts.lastFrequency, std::make_pair(500.0f, 4000.0f));
  EXPECT_EQ(controller.GetFrequencySelection(), std::make_pair(500.0f, 4000.0f));

  // The envelope follows the band: about -3 dB at each cut-off, closed outside. The gains are
  // those of six digital Butterworth sections per filter at 48 kHz, from scipy.signal.butter
  // (the low-pass's bilinear transform leaves it 2.5 dB down at its cut-off); the tolerances
  // take in the tables' grid of 96 corners per octave.
  struct Case {
    float frequencyHz;
    float gain;
    float tolerance;
  };
  // The first row is the geometric middle of the band, sqrt(500 * 4000) = 1414 Hz, where both
  // filters are almost fully open. A gain of 0.7073 is -3.0 dB and 0.7468 is -2.5 dB. The last two
  // rows lie about two octaves outside the band.
  const std::vector<Case> cases = {
      {1414.0f, 0.9900f, 0.002f}, {500.0f, 0.7073f, 0.004f}, {4000.0f, 0.7468f, 0.004f},
      {100.0f, 0.0f, 0.001f},     {15000.0f, 0.0f, 0.001f},
  };
  const auto envelope = controller.Settings().envelope;
  for (const Case& c : cases) {
    EXPECT_NEAR(controller.EqualizerWeightForFrequency(c.frequencyHz), c.gain, c.tolerance) << c.frequencyHz << " Hz";
    // The plotter's envelope and the controller's getter have to give exactly the same number,
    // hence no tolerance.
    EXPECT_EQ(envelope(c.frequencyHz), controller.EqualizerWeightForFrequency(c.frequencyHz));
  }
}

TEST_F(SoundVisualizationEqualizerTest, WeightInterpolatesTheCurveAndHoldsItsEnds) {
  SetUp(ZqSoundVisualization::VisualizationModeOff);
  controller.SetFrequencySelection(20.0f, 20000.0f);
  // The grid runs from 0.0002 of the sample rate to just below 0.5.
  const float first = controller.EqualizerWeightForFrequency(0.0002f * 48000.0f);
  // The grid begins at 0.0002 * 48000 = 9.6 Hz. Both 1 Hz and 0 Hz lie below that and take the
  // first gain instead of being extrapolated.
  EXPECT_EQ(controller.EqualizerWeightForFrequency(1.0f), first);
  EXPECT_EQ(controller.EqualizerWeightForFrequency(0.0f), first);
  // 23990 Hz is 0.4998 of the sample rate, at the upper end of the grid. 30000 Hz lies beyond half
  // the rate and is held at the same gain.
  const float last = controller.EqualizerWeightForFrequency(23990.0f);
  EXPECT_EQ(controller.EqualizerWeightForFrequency(30000.0f), last);
  // Between grid points the gain lies between its neighbours.
  const float low = controller.EqualizerWeightForFrequency(20.0f);
  const float lower = controller.EqualizerWeightForFrequency(19.0f);
  const float higher = controller.EqualizerWeightForFrequency(21.0f);
  // Around the lower cut-off of 20 Hz the curve rises steeply, so three frequencies 1 Hz apart
  // must give three different gains. Strict comparison fails if neighbouring frequencies are
  // rounded to one grid point.
  EXPECT_LT(lower, low);
  EXPECT_LT(low, higher);

  // After tear-down the sample rate is unknown and every frequency reads the first gain.
  controller.TeardownSoundVisualization();
  EXPECT_EQ(controller.EqualizerWeightForFrequency(1000.0f), first);
}

TEST_F(SoundVisualizationTest, ForeignEqualizerConfigurationIsRefused) {
  SetUp(ZqSoundVisualization::VisualizationModeOff);
  // The object is freshly created here, so it is not the one the controller's equaliser uses, and
  // the call throws instead of taking over its values.
  EXPECT_EQ(ZqErrorText([&] { controller.EqConfigChanged(ParametricEqualizerConfig::Create()); }, "no error"),
            "void ZqSoundVisualization::EqConfigChanged(std::shared_ptr<ParametricEqualizerConfig>) Called with "
            "foreign config object.");
}

TEST_F(SoundVisualizationTest, EraserReachesOnlyBroadbandPlotters) {
  SetUp(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  SignalCounts counts(controller);
  const ZqPoint2<float> point(-0.5f, 0.75f);
  // The narrowband plotter ignores the point, yet the controller stores it and signals, which is
  // what lets the broadband plotter below receive it.
  controller.SetEraserPoint(true, point);
  EXPECT_EQ(counts.eraser, 1);
  EXPECT_EQ(controller.GetEraserPoint(), std::make_pair(true, point));

  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  EXPECT_EQ(controller.Settings().eraserPoints, std::vector<ZqPoint2<float>>{point});

  const ZqPoint2<float> moved(0.5f, 0.5f);
  controller.SetEraserPoint(true, moved);
  // The list holds exactly one point: moving the eraser replaces the former point and does not add
  // to it.
  EXPECT_EQ(controller.Settings().eraserPoints, std::vector<ZqPoint2<float>>{moved});

  controller.SetEraserPoint(false, moved);
  EXPECT_TRUE(controller.Settings().eraserPoints.empty());
  // One signal for each of the three SetEraserPoint() calls. Handing the stored point to the new
  // plotter raised none.
  EXPECT_EQ(counts.eraser, 3);

  // An inactive eraser is not given to a new broadband plotter.
  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  EXPECT_TRUE(controller.Settings().eraserPoints.empty());
}

TEST_F(SoundVisualizationTest, PlotReadyCarriesTheCurrentPlottersPlots) {
  SetUp(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  std::vector<std::pair<std::shared_ptr<const IntensityPlot>, bool>> received;
  auto connection = controller.ConnectToPlotReady([&](std::shared_ptr<const IntensityPlot> plot, bool geometryChanged) {
    received.emplace_back(plot, geometryChanged);
  });
  std::vector<std::shared_ptr<const IntensityPlot>> published;
  auto plotter = controller.Narrowband();
  // Subscribes to the plotter itself, beside the controller, to have the original plots for
  // comparison.
  auto direct = plotter->ConnecToPlotCalculated(
      [&](std::shared_ptr<const IntensityPlot> plot, bool) { published.push_back(plot); });

  plotter->HandleWindow(nullptr, ZqTimestamp());
  plotter->HandleWindow(nullptr, ZqTimestamp());
  // Checked right after the calls without waiting, as the plots are delivered before
  // HandleWindow() returns.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].first, published[0]);
  // The first plot of a plotter reports changed geometry; the second, with nothing altered in
  // between, does not.
  EXPECT_TRUE(received[0].second);
  EXPECT_FALSE(received[1].second);

  // A replaced plotter no longer reaches the subscribers.
  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandClean);
  // The local pointer keeps the replaced plotter alive and working, so the silence shows that the
  // controller has disconnected from it.
  plotter->HandleWindow(nullptr, ZqTimestamp());
  EXPECT_EQ(received.size(), 2u);
  controller.Narrowband()->HandleWindow(nullptr, ZqTimestamp());
  EXPECT_EQ(received.size(), 3u);
}

TEST_F(SoundVisualizationTest, BeamformingConfigurationGoesThroughThePlotter) {
  SetUp(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  SignalCounts counts(controller);
  // A low-resolution configuration, although the fixture asks for high resolution: the broadband
  // plotter lists both usages as supported, as checked below.
  auto configuration = std::make_shared<const BeamformingConfiguration>(
      BeamformingConfiguration::BroadbandPlottingLowResolution, BeamformingConfiguration::Description{"mine", ""}, "",
      BeamformingConfiguration::DelayAndSum, BeamformingConfiguration::SubarrayMap());
  controller.SetBeamformingConfiguration(configuration);
  // Compares pointers, so the getter has to return the very object that was set and not an equal
  // copy.
  EXPECT_EQ(controller.GetCurrentBeamformingConfiguration(), configuration);
  EXPECT_EQ(counts.configuration, 1);
  EXPECT_EQ(
      controller.GetSupportedConfigMainUsageTypes(),
      (std::set<BeamformingConfiguration::ConfigMainUsage>{BeamformingConfiguration::BroadbandPlottingLowResolution,
                                                           BeamformingConfiguration::BroadbandPlottingHighResolution}));
}

TEST_F(SoundVisualizationTest, DynamicSettingsBelongToTheirMode) {
  SetUp(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  SignalCounts counts(controller);
  ZqSoundVisualization::SoundDynamicControl control{
      ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, false, 12.5, -3.0, 40.0, 80.0};
  controller.SetPlotDynamicSettingsIndB(control);
  EXPECT_EQ(counts.dynamics, 1);
  EXPECT_EQ(counts.lastDynamics, control);

  // Switching the mode selects another entry: Capon still has its defaults, and the values set for
  // the first mode are found unchanged on the way back.
  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  ZqSoundVisualization::SoundDynamicControl capon;
  capon.mode = ZqSoundVisualization::VisualizationModeNarrowbandCapon;
  EXPECT_EQ(controller.GetPlotDynamicSettingsIndB(), capon);
  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  EXPECT_EQ(controller.GetPlotDynamicSettingsIndB(), control);
}

TEST_F(SoundVisualizationTest, SetUpAndTearDownAlternate) {
  SetUp(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  const auto plotter = controller.Current();
  // A second set-up with another source and two arrays is refused. The checks that follow show
  // that it changed neither the plotter nor the source.
  EXPECT_EQ(ZqErrorText([&] { controller.SetupSoundVisualization(QuietSource(), endpoint, GroupOf(2)); }, "no error"),
            "Sound visualization already initiated");
  EXPECT_EQ(controller.Current(), plotter);
  EXPECT_EQ(controller.GetSelectedStreamGroupSource(), source);
  EXPECT_EQ(controller.made.size(), 1u);

  controller.SetFrequencySelection(600.0f, 3000.0f);
  controller.TeardownSoundVisualization();
  // Tearing down twice is allowed; the second call has nothing left to do.
  controller.TeardownSoundVisualization();
  EXPECT_FALSE(controller.IsSetup());
  EXPECT_EQ(controller.GetSelectedStreamGroupSource(), nullptr);
  EXPECT_THROW(controller.GetPlottingQuad(), std::runtime_error);

  // The configuration survives tear-down and still follows the selection.
  SignalCounts counts(controller);
  // This differs from the time before the first set-up, when a selection is ignored: the
  // equaliser's configuration already exists, so the value is stored and signalled.
  controller.SetFrequencySelection(700.0f, 3500.0f);
  EXPECT_EQ(counts.frequency, 1);
  EXPECT_EQ(controller.GetFrequencySelection(), std::make_pair(700.0f, 3500.0f));

  // Settings made while torn down reach the plotter of the next set-up, whose equaliser starts
  // again at its defaults.
  controller.SetSoundWeighting(ZqWeightings::CWeighting);
  controller.SetupSoundVisualization(source, endpoint, GroupOf(1));
  // The mode was not touched since the counters were connected, so this one signal comes from the
  // set-up itself.
  EXPECT_EQ(counts.mode, 1);
  // Still the one signal from the selection above. The set-up puts the band back to 355 to 2840 Hz
  // without a frequency signal, so a listener has to read the selection again after the mode
  // signal.
  EXPECT_EQ(counts.frequency, 1);
  EXPECT_EQ(controller.GetFrequencySelection(), std::make_pair(355.0f, 2840.0f));
  EXPECT_EQ(controller.Settings().weighting, ZqWeightings::CWeighting);
  EXPECT_EQ(controller.made.size(), 2u);
}

TEST_F(SoundVisualizationTest, FailedPlotterLeavesNoPlotterAndNoConnection) {
  // The mode has to be set first; with Off the set-up would build no plotter and the broken source
  // would not come into play this way.
  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  EXPECT_EQ(ZqErrorText([&] { controller.SetupSoundVisualization(BrokenSource(), endpoint, GroupOf(1)); }, "no error"),
            "array description unreadable");
  // The exception comes out of the set-up, yet the controller counts as set up, with no plotter
  // behind it.
  EXPECT_TRUE(controller.IsSetup());
  EXPECT_THROW(controller.GetPlottingQuad(), std::runtime_error);
  EXPECT_EQ(controller.GetMinimumTimeRequiredForOnePlotInSeconds(), 0.0f);

  // The failed plotter's connections are gone with it: nothing reaches it or comes from it.
  std::weak_ptr<IntensityPlotter> failed = controller.Current();
  int plots = 0;
  auto connection = controller.ConnectToPlotReady([&](std::shared_ptr<const IntensityPlot>, bool) { ++plots; });
  // The TestController still gives access to the plotter it made, although the controller under
  // test has none, so the test can watch both directions: a weighting sent to it and a plot coming
  // from it.
  const auto before = controller.Narrowband()->Settings().weighting;
  controller.SetSoundWeighting(ZqWeightings::AWeighting);
  EXPECT_EQ(controller.Narrowband()->Settings().weighting, before);
  controller.Narrowband()->HandleWindow(nullptr, ZqTimestamp());
  EXPECT_EQ(plots, 0);
}

// The plotter reads the envelope on its own thread while the view thread moves the band.
TEST_F(SoundVisualizationTest, EnvelopeIsReadWhileTheBandMoves) {
  SetUp(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  // Fetched once before the thread starts; the reader then calls the same function object while
  // the band changes underneath it.
  const auto envelope = controller.Settings().envelope;
  std::atomic<bool> done{false};
  std::atomic<int> outOfRange{0};
  std::thread reader([&] {
    while (!done) {
      const float gain = envelope(1000.0f);
      // Written as a negated range so that NaN is caught as well: both comparisons are false for
      // NaN, whereas testing for below 0 or above 1 would let it pass.
      if (!(gain >= 0.0f && gain <= 1.0f)) {
        ++outOfRange;
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    controller.SetFrequencySelection(300.0f + static_cast<float>(i), 3000.0f + static_cast<float>(i));
  }
  // The flag ends the reader's loop and the join waits for it, so the counter is final when
  // checked and no local is destroyed while the thread still uses it.
  done = true;
  reader.join();
  EXPECT_EQ(outOfRange, 0);
  // The last round has i = 199, which gives 300 + 199 = 499 and 3000 + 199 = 3199.
  EXPECT_EQ(controller.GetFrequencySelection(), std::make_pair(499.0f, 3199.0f));
}

}  // namespace

}  // namespace zq_sound_visualization_test
