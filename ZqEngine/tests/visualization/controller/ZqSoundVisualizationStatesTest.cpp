/*
 * Tests the three scene states that carry a controller's settings, first on their own and then
 * through a controller. The first group builds states directly, turns them into key-value lists
 * and reads them back through the registry, checking defaults, required keys, equality and
 * descriptions. The second group takes states from a controller and applies them to one, with fake
 * plotters showing what arrived. Applying has a fixed order: the plotter state sets the mode
 * first, and the view state is then read for that mode.
 */
#include "SoundVisualizationTestSupport.h"
#include "scene/ZqSharedState.h"
#include "support/ZqErrorText.h"

#include <core/scene/ZqSceneStateRegistry.h>
#include <core/visualization/controller/ZqSoundVisualizationDynamicAndViewState.h>
#include <core/visualization/controller/ZqSoundVisualizationFrequencyAndWeightingState.h>
#include <core/visualization/controller/ZqSoundVisualizationPlotterState.h>

#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zq_sound_visualization_states_test {

namespace {

using namespace sound_visualization_test;
using Mode = ZqSoundVisualization::VisualizationMode;
using Usage = BeamformingConfiguration::ConfigMainUsage;
using PlotterState = ZqSoundVisualizationPlotterState;
using FrequencyState = ZqSoundVisualizationFrequencyAndWeightingState;
using ViewState = ZqSoundVisualizationDynamicAndViewState;

// Corners run from top left clockwise to bottom left, the order in which the description test
// expects them: 3 m wide and 2 m high at z = 3.
const ZqQuad3<float> kQuad({-1.5f, 1.0f, 3.0f}, {1.5f, 1.0f, 3.0f}, {1.5f, -1.0f, 3.0f}, {-1.5f, -1.0f, 3.0f});

// Writes the state to its list and builds a new one from the type name and that list. A type that
// was never registered, or a field missing from the list, would therefore show up in the callers'
// comparisons.
std::shared_ptr<ZqSceneState> ThroughRegistry(const ZqSceneState& state) {
  return ZqSceneStateRegistry::GetInstance().CreateSceneState(state.GetStateType(), state.AsList());
}

// The numbers have exact binary forms (355.5, 2840.25, 0.25, 0.75), so a round trip can be
// compared for exact equality without a tolerance.
FrequencyState MakeFrequencyState(bool eraser = true) {
  return FrequencyState(355.5f, 2840.25f, ZqWeightings::AWeighting, ZqWeightings::Slow, eraser,
                        ZqPoint2<float>(0.25f, -0.75f), kQuad);
}

// Holds one instance of each type and runs the checks they have in common.
TEST(SoundVisualizationStates, AllThreeAreRegisteredAndDoNotInterpolate) {
  const std::vector<std::shared_ptr<ZqSceneState>> states = {
      std::make_shared<PlotterState>(ZqSoundVisualization::VisualizationModeNarrowbandCapon,
                                     BeamformingConfiguration::NarrowbandPlotting, "named"),
      std::make_shared<FrequencyState>(MakeFrequencyState()),
      std::make_shared<ViewState>(ViewState::DynamicSettings{}, true, false),
  };
  for (const auto& state : states) {
    const std::string type = state->GetStateType();
    EXPECT_TRUE(ZqSceneStateRegistry::GetInstance().HasSceneState(type)) << type;
    // Compares two separate objects, so equality must go by content and not by address.
    EXPECT_TRUE(ThroughRegistry(*state)->IsEqual(state)) << type;
    EXPECT_FALSE(state->SupportsInterpolation()) << type;
    // The second argument is the text to expect when nothing is thrown, so a missing exception
    // fails the comparison with a readable message.
    EXPECT_EQ(ZqErrorText([&] { state->Interpolate(state, 0.5); }, "no error"),
              type + " instance cannot be interpolated.");
    // Compares each state with all three, itself included. A state of another type must give
    // false, not an exception.
    for (const auto& other : states) {
      EXPECT_EQ(state->IsEqual(other), state == other) << type << " against " << other->GetStateType();
    }
  }
}

// Reads hand-written lists to fix the defaults. Without a usage, mode 1 falls back to
// high-resolution broadband and mode 2 to narrowband; without a name, the name becomes "bespoke".
TEST(SoundVisualizationStates, PlotterStateReadsItsUsageOnlyForModesOneAndTwo) {
  struct Case {
    ZqKeyValueList list;
    int mode;
    Usage usage;
    std::string name;
  };
  // In the last two cases the usage text is not used: mode 3 ignores a valid one, and mode 0
  // doesn't even reject one that doesn't exist. Both read back as unknown.
  const std::vector<Case> cases = {
      {ZqKeyValueList{{"visualizationMode", 1}}, 1, BeamformingConfiguration::BroadbandPlottingHighResolution,
       "bespoke"},
      {ZqKeyValueList{{"visualizationMode", 2}}, 2, BeamformingConfiguration::NarrowbandPlotting, "bespoke"},
      {ZqKeyValueList{
           {"visualizationMode", 1}, {"configMainUsage", "broadband-plotting-low-resolution"}, {"configName", "mine"}},
       1, BeamformingConfiguration::BroadbandPlottingLowResolution, "mine"},
      {ZqKeyValueList{{"visualizationMode", 3}, {"configMainUsage", "narrowband-plotting"}, {"configName", "x"}}, 3,
       BeamformingConfiguration::Unknown, "x"},
      {ZqKeyValueList{{"visualizationMode", 0}, {"configMainUsage", "no such usage"}}, 0,
       BeamformingConfiguration::Unknown, "bespoke"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto state = std::dynamic_pointer_cast<PlotterState>(PlotterState::CreateState(cases[i].list));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->GetVisualizationMode(), cases[i].mode) << "case " << i;
    EXPECT_EQ(state->GetConfigMainUsage(), cases[i].usage) << "case " << i;
    EXPECT_EQ(state->GetConfigName(), cases[i].name) << "case " << i;
  }
  // The mode is the one key without a default.
  EXPECT_EQ(ZqErrorText(
                [] {
                  PlotterState::CreateState(ZqKeyValueList{{"configName", "x"}});
                },
                "no error"),
            "ZqKeyValueList::Get() Invalid key: visualizationMode");
  // The counterpart of the mode 0 case above: in mode 2 the usage is read, so an unknown text
  // throws.
  EXPECT_THROW(PlotterState::CreateState(ZqKeyValueList{{"visualizationMode", 2}, {"configMainUsage", "bogus"}}),
               std::invalid_argument);
}

// Writing and reading are not symmetrical. The usage is dropped on reading for modes above 2, so
// such a state changes on its way through the registry.
TEST(SoundVisualizationStates, PlotterStateRoundTripKeepsTheUsageOfModesZeroToTwo) {
  struct Case {
    int mode;
    Usage usage;
    // The usage expected after reading, which differs from the one stored for modes 3 and 5.
    Usage readBack;
    std::string description;
  };
  const std::vector<Case> cases = {
      {0, BeamformingConfiguration::Unknown, BeamformingConfiguration::Unknown, "No sound visualization"},
      {1, BeamformingConfiguration::BroadbandPlottingLowResolution,
       BeamformingConfiguration::BroadbandPlottingLowResolution, "Broadband sound visualization"},
      {2, BeamformingConfiguration::NarrowbandPlotting, BeamformingConfiguration::NarrowbandPlotting,
       "Single frequency sound visualization"},
      {3, BeamformingConfiguration::NarrowbandPlotting, BeamformingConfiguration::Unknown,
       "Unknown sound visualization"},
      {5, BeamformingConfiguration::NarrowbandPlotting, BeamformingConfiguration::Unknown,
       "Unknown sound visualization"},
      {11, BeamformingConfiguration::Unknown, BeamformingConfiguration::Unknown, "Unknown sound visualization"},
  };
  for (const Case& c : cases) {
    // The cast also lets in 11, a mode with no name. It must be kept as a number and described as
    // unknown.
    const PlotterState state(static_cast<Mode>(c.mode), c.usage, "cfg");
    EXPECT_EQ(state.ToString(), c.description) << "mode " << c.mode;
    const auto back = std::dynamic_pointer_cast<PlotterState>(ThroughRegistry(state));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetVisualizationMode(), c.mode);
    EXPECT_EQ(back->GetConfigMainUsage(), c.readBack) << "mode " << c.mode;
    EXPECT_EQ(back->GetConfigName(), "cfg");
    // The round trip gives an equal state exactly when the usage survived. Mode 3 with narrowband
    // comes back as unknown and so compares as different.
    EXPECT_EQ(back->IsEqual(ZqSharedState(state)), c.usage == c.readBack) << "mode " << c.mode;
  }
  EXPECT_EQ(PlotterState(ZqSoundVisualization::VisualizationModeOff, BeamformingConfiguration::Unknown, "")
                .AsList()
                .Get("configMainUsage")
                .GetString(),
            "unknown");
  // There is no text for usage value 6, so turning such a state into a list must throw and not
  // write something that can't be read back.
  EXPECT_ANY_THROW(PlotterState(ZqSoundVisualization::VisualizationModeOff, static_cast<Usage>(6), "").AsList());
}

// Covers the list's keys, the need for each of them, and the part each field plays in equality.
TEST(SoundVisualizationStates, FrequencyStateRoundTripAndEquality) {
  const FrequencyState state = MakeFrequencyState();
  const ZqKeyValueList list = state.AsList();
  std::vector<std::string> keys;
  for (const auto& pair : list) {
    keys.push_back(pair.Key());
  }
  // A vector comparison, so the order of the keys is checked as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"frequencyLowerBound", "frequencyUpperBound", "soundWeighting",
                                            "soundAveraging", "eraserActive", "suppressionPoint", "plottingQuad"}));
  EXPECT_TRUE(ThroughRegistry(state)->IsEqual(ZqSharedState(state)));

  for (const std::string& key : keys) {
    // Starts from a full copy each time, so exactly one key is missing and the message must name
    // that one.
    ZqKeyValueList missing = list;
    missing.Remove(key);
    EXPECT_EQ(ZqErrorText([&] { FrequencyState::CreateState(missing); }, "no error"),
              "ZqKeyValueList::Get() Invalid key: " + key);
  }

  struct Case {
    std::string name;
    FrequencyState other;
  };
  const ZqPoint2<float> point(0.25f, -0.75f);
  // Each entry differs from the reference state in a single field. A field left out of IsEqual
  // would make the entry of that name fail.
  const std::vector<Case> cases = {
      {"lower", FrequencyState(355.0f, 2840.25f, ZqWeightings::AWeighting, ZqWeightings::Slow, true, point, kQuad)},
      {"upper", FrequencyState(355.5f, 2840.0f, ZqWeightings::AWeighting, ZqWeightings::Slow, true, point, kQuad)},
      {"weighting", FrequencyState(355.5f, 2840.25f, ZqWeightings::CWeighting, ZqWeightings::Slow, true, point, kQuad)},
      {"average", FrequencyState(355.5f, 2840.25f, ZqWeightings::AWeighting, ZqWeightings::Fast, true, point, kQuad)},
      {"eraser", FrequencyState(355.5f, 2840.25f, ZqWeightings::AWeighting, ZqWeightings::Slow, false, point, kQuad)},
      {"point", FrequencyState(355.5f, 2840.25f, ZqWeightings::AWeighting, ZqWeightings::Slow, true,
                               ZqPoint2<float>(0.25f, 0.75f), kQuad)},
      {"quad",
       FrequencyState(355.5f, 2840.25f, ZqWeightings::AWeighting, ZqWeightings::Slow, true, point, kQuad * 2.0f)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(state.IsEqual(ZqSharedState(c.other))) << c.name;
  }
  // The point counts even while the eraser is off.
  EXPECT_FALSE(MakeFrequencyState(false).IsEqual(ZqSharedState(FrequencyState(
      355.5f, 2840.25f, ZqWeightings::AWeighting, ZqWeightings::Slow, false, ZqPoint2<float>(), kQuad))));
}

// Fixes the text shown for a state, including the names of weightings and averaging times.
TEST(SoundVisualizationStates, FrequencyStateDescription) {
  const std::string area =
      ", Visualization area: (topleft: -1.5,1,3, topright: 1.5,1,3, bottomright: 1.5,-1,3, bottomleft: -1.5,-1,3)";
  struct Case {
    int weighting;
    int average;
    bool eraser;
    std::string text;
  };
  // Values without a name, such as weighting 9 or averages 3 and -1, leave their place empty but
  // keep the label. The suppression point appears only while the eraser is on, although the state
  // stores it either way.
  const std::vector<Case> cases = {
      {0, 2, true,
       "Frequency selection: (355.5, 2840.25), Sound weighting: A-weighting, Average time: 1.0 s, Suppression point: "
       "0.25,-0.75" +
           area},
      {1, 0, false,
       "Frequency selection: (355.5, 2840.25), Sound weighting: B-weighting, Average time: 0.035 s" + area},
      {4, 1, false,
       "Frequency selection: (355.5, 2840.25), Sound weighting: No weighting (Pa), Average time: 0.125 s" + area},
      {3, 3, false, "Frequency selection: (355.5, 2840.25), Sound weighting: No weighting, Average time: " + area},
      {9, -1, false, "Frequency selection: (355.5, 2840.25), Sound weighting: , Average time: " + area},
      {2, 1, false,
       "Frequency selection: (355.5, 2840.25), Sound weighting: C-weighting, Average time: 0.125 s" + area},
  };
  for (const Case& c : cases) {
    const FrequencyState state(355.5f, 2840.25f, static_cast<ZqWeightings::SoundWeighting>(c.weighting),
                               static_cast<ZqWeightings::SoundPowerAverage>(c.average), c.eraser,
                               ZqPoint2<float>(0.25f, -0.75f), kQuad);
    EXPECT_EQ(state.ToString(), c.text);
  }
}

// Builds the settings entry of one mode. It leaves out lowerdynamicThresholdIndB, the one optional
// key, so that tests can add it where they need it.
ZqKeyValueList Entry(int mode, bool automatic, double dynamic, double start, double end) {
  return ZqKeyValueList{{"mode", mode},
                        {"automaticFromTop", automatic},
                        {"dynamic", dynamic},
                        {"manualStart", start},
                        {"manualEnd", end}};
}

// Reads a list of per-mode entries into a map keyed by mode, then checks how it is written and
// which keys it can't do without.
TEST(SoundVisualizationStates, ViewStateReadsEntriesByMode) {
  ZqValueList dynamics;
  // The entries are out of order and mode 2 occurs twice. The later one wins: its dynamic is 7.0,
  // not 6.0.
  dynamics.push_back(ZqValue(Entry(2, false, 6.0, 10.0, 20.0)));
  dynamics.push_back(ZqValue(Entry(1, true, 9.0, -1.0, -1.0).Add(ZqKeyValuePair("lowerdynamicThresholdIndB", 4.5))));
  dynamics.push_back(ZqValue(Entry(2, true, 7.0, 11.0, 21.0)));
  const auto state = std::dynamic_pointer_cast<ViewState>(ViewState::CreateState(
      ZqKeyValueList{{"soundDynamics", ZqValue(dynamics)}, {"drawContours", true}, {"meanAsReference", false}}));
  ASSERT_NE(state, nullptr);
  // The fields are mode, automatic, dynamic, lower threshold, start and end. Mode 1 gets the 4.5
  // given to it, while mode 2 has no threshold in its entry and gets 0.0.
  const ViewState::DynamicSettings expected = {
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum,
       {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, true, 9.0, 4.5, -1.0, -1.0}},
      {ZqSoundVisualization::VisualizationModeNarrowbandCapon,
       {ZqSoundVisualization::VisualizationModeNarrowbandCapon, true, 7.0, 0.0, 11.0, 21.0}},
  };
  EXPECT_EQ(state->GetDynamicSettings(), expected);
  EXPECT_TRUE(state->GetDrawContours());
  EXPECT_FALSE(state->GetMeanAsReference());
  EXPECT_EQ(state->ToString(), "");

  // Written in ascending mode order.
  const ZqValueList written = state->AsList().Get("soundDynamics").GetValueList();
  ASSERT_EQ(written.Size(), 2u);
  EXPECT_EQ(written[0].GetKeyValueList().Get("mode").ConvertToInt(), 1);
  EXPECT_EQ(written[1].GetKeyValueList().Get("mode").ConvertToInt(), 2);

  // The three outer keys have no defaults.
  for (const std::string key : {"soundDynamics", "drawContours", "meanAsReference"}) {
    ZqKeyValueList missing = state->AsList();
    missing.Remove(key);
    EXPECT_EQ(ZqErrorText([&] { ViewState::CreateState(missing); }, "no error"),
              "ZqKeyValueList::Get() Invalid key: " + key);
  }
  // These five keys are needed in each entry. The threshold is absent from the list because an
  // entry without it is valid, as shown above.
  for (const std::string key : {"mode", "automaticFromTop", "dynamic", "manualStart", "manualEnd"}) {
    ZqKeyValueList entry = Entry(1, true, 3.0, -1.0, -1.0);
    entry.Remove(key);
    ZqValueList one;
    one.push_back(ZqValue(entry));
    EXPECT_EQ(ZqErrorText(
                  [&] {
                    ViewState::CreateState(ZqKeyValueList{
                        {"soundDynamics", ZqValue(one)}, {"drawContours", true}, {"meanAsReference", true}});
                  },
                  "no error"),
              "ZqKeyValueList::Get() Invalid key: " + key);
  }
}

// Changes one thing at a time in a state that is otherwise equal, and expects each change to be
// noticed.
TEST(SoundVisualizationStates, ViewStateEquality) {
  ViewState::DynamicSettings settings = {
      {ZqSoundVisualization::VisualizationModeOff, {}},
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum,
       {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, true, 3.0, 0.0, -1.0, -1.0}},
  };
  const ViewState state(settings, false, true);
  struct Case {
    std::string name;
    // Edits a copy of the settings. The first two cases leave it alone and differ in the flags
    // instead, the reference having contours false and mean true.
    std::function<void(ViewState::DynamicSettings&)> change;
    bool contours;
    bool mean;
  };
  const std::vector<Case> cases = {
      {"contours", [](auto&) {}, true, true},
      {"mean", [](auto&) {}, false, false},
      {"entry count", [](auto& s) { s.erase(ZqSoundVisualization::VisualizationModeOff); }, false, true},
      {"mode field",
       [](auto& s) {
         s[ZqSoundVisualization::VisualizationModeOff].mode = ZqSoundVisualization::VisualizationModeNarrowbandCapon;
       },
       false, true},
      {"automatic", [](auto& s) { s[ZqSoundVisualization::VisualizationModeOff].automaticFromTop = false; }, false,
       true},
      {"dynamic", [](auto& s) { s[ZqSoundVisualization::VisualizationModeOff].dynamic = 4.0; }, false, true},
      {"threshold", [](auto& s) { s[ZqSoundVisualization::VisualizationModeOff].lowerdynamicThresholdIndB = 1.0; },
       false, true},
      {"start", [](auto& s) { s[ZqSoundVisualization::VisualizationModeOff].manualStart = 1.0; }, false, true},
      {"end", [](auto& s) { s[ZqSoundVisualization::VisualizationModeOff].manualEnd = 1.0; }, false, true},
  };
  // The control case: a second state built from the same values is equal, so the differences below
  // come from the changes alone.
  EXPECT_TRUE(state.IsEqual(ZqSharedState(ViewState(settings, false, true))));
  for (const Case& c : cases) {
    ViewState::DynamicSettings changed = settings;
    c.change(changed);
    EXPECT_FALSE(state.IsEqual(ZqSharedState(ViewState(changed, c.contours, c.mean)))) << c.name;
  }
}

// Gives the controller tests a high-resolution controller on a source without streams. The
// controller is declared last and so destroyed first, while its source and endpoint still exist.
class SoundVisualizationStatesTest : public ::testing::Test {
 protected:
  // The mode is chosen before set-up, so the plotter is made during set-up. Tests that skip this
  // call work with a controller that isn't set up.
  void SetUpController(Mode mode) {
    controller.SetVisualizationMode(mode);
    controller.SetupSoundVisualization(source, endpoint, GroupOf(1));
  }

  AudioEndpoint endpoint{48000.0};
  std::shared_ptr<FakeStreamGroupSource> source = QuietSource();
  TestController controller{false, ZqSoundVisualization::ResolutionModeHigh};
};

// Gives a controller settings of many kinds, then checks that each state it returns equals its
// copy from the registry. Capon is mode 2, a mode whose usage survives reading; a higher mode
// would lose it.
TEST_F(SoundVisualizationStatesTest, StatesTakenFromAControllerSurviveTheirKeyValueForms) {
  SetUpController(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  controller.SetBeamformingConfiguration(std::make_shared<const BeamformingConfiguration>(
      BeamformingConfiguration::NarrowbandPlotting, BeamformingConfiguration::Description{"chosen", ""}, "",
      BeamformingConfiguration::DelayAndSum, BeamformingConfiguration::SubarrayMap()));
  controller.SetFrequencySelection(700.0f, 3300.0f);
  controller.SetEraserPoint(true, ZqPoint2<float>(0.5f, 0.5f));
  controller.SetPlottingQuad(kQuad);
  controller.SetPlotDynamicSettingsIndB(
      {ZqSoundVisualization::VisualizationModeNarrowbandCapon, false, 8.0, 2.0, 5.0, 9.0});
  controller.SetContoursOn(true);

  // A set, so the types must match but their order doesn't matter.
  EXPECT_EQ(controller.GetStateTypes(),
            (std::set<std::string>{"ZqSoundVisualizationPlotterState", "ZqSoundVisualizationFrequencyAndWeightingState",
                                   "ZqSoundVisualizationDynamicAndViewState"}));
  for (const std::string& type : controller.GetStateTypes()) {
    const auto state = controller.GetState(type);
    EXPECT_EQ(state->GetStateType(), type);
    EXPECT_TRUE(ThroughRegistry(*state)->IsEqual(state)) << type;
  }
  const auto plotter =
      std::dynamic_pointer_cast<const PlotterState>(controller.GetState("ZqSoundVisualizationPlotterState"));
  EXPECT_EQ(plotter->GetConfigMainUsage(), BeamformingConfiguration::NarrowbandPlotting);
  EXPECT_EQ(plotter->GetConfigName(), "chosen");
  const auto view =
      std::dynamic_pointer_cast<const ViewState>(controller.GetState("ZqSoundVisualizationDynamicAndViewState"));
  // One entry for each of the modes 0 to 5, although the test only set the one for Capon.
  EXPECT_EQ(view->GetDynamicSettings().size(), 6u);
  EXPECT_EQ(ZqErrorText([&] { controller.GetState("Other"); }, "no error"), "Unknown state: Other");
}

// Taking a state must also work without a plotter. Missing values are then reported as -1 for the
// bounds, an unknown usage and an empty name.
TEST_F(SoundVisualizationStatesTest, StatesBeforeSetUpReportNoSelection) {
  const auto frequency = std::dynamic_pointer_cast<const FrequencyState>(
      controller.GetState("ZqSoundVisualizationFrequencyAndWeightingState"));
  EXPECT_EQ(frequency->GetLowerBoundHz(), -1.0f);
  EXPECT_EQ(frequency->GetUpperBoundHz(), -1.0f);
  const auto plotter =
      std::dynamic_pointer_cast<const PlotterState>(controller.GetState("ZqSoundVisualizationPlotterState"));
  EXPECT_EQ(plotter->GetConfigMainUsage(), BeamformingConfiguration::Unknown);
  EXPECT_EQ(plotter->GetConfigName(), "");
}

// Applies one plotter state per case and counts three effects: mode signals, new plotters and
// configuration look-ups. They vary independently, so each has its own column.
TEST_F(SoundVisualizationStatesTest, PlotterStateAppliesModeAndConfiguration) {
  struct Case {
    std::string name;
    int startMode;
    bool setUp;
    PlotterState state;
    int modeSignals;
    size_t plottersMade;  // after set-up
    std::vector<std::pair<std::string, Usage>> lookUps;
  };
  // "Same mode" looks up the configuration but keeps the plotter and sends no signal. "No usage"
  // makes a plotter without a look-up. "Mode off" and "not set up" signal the change but have no
  // plotter to configure, so the usage they carry leads to no look-up.
  const std::vector<Case> cases = {
      {"other mode",
       1,
       true,
       PlotterState(static_cast<Mode>(2), BeamformingConfiguration::NarrowbandPlotting, "n"),
       1,
       1,
       {{"n", BeamformingConfiguration::NarrowbandPlotting}}},
      {"same mode",
       2,
       true,
       PlotterState(static_cast<Mode>(2), BeamformingConfiguration::NarrowbandPlotting, "n"),
       0,
       0,
       {{"n", BeamformingConfiguration::NarrowbandPlotting}}},
      {"no usage", 2, true, PlotterState(static_cast<Mode>(3), BeamformingConfiguration::Unknown, "n"), 1, 1, {}},
      {"mode off",
       2,
       true,
       PlotterState(static_cast<Mode>(0), BeamformingConfiguration::NarrowbandPlotting, "n"),
       1,
       0,
       {}},
      {"not set up",
       1,
       false,
       PlotterState(static_cast<Mode>(2), BeamformingConfiguration::NarrowbandPlotting, "n"),
       1,
       0,
       {}},
  };
  for (const Case& c : cases) {
    // A fresh controller for each case, since both its mode and its recorded lists carry over from
    // one call to the next.
    TestController target(false, ZqSoundVisualization::ResolutionModeHigh);
    target.SetVisualizationMode(static_cast<Mode>(c.startMode));
    if (c.setUp) {
      target.SetupSoundVisualization(source, endpoint, GroupOf(1));
    }
    // Set-up may already have made a plotter for the starting mode, so only the growth after this
    // point is compared.
    const size_t before = target.made.size();
    int modeSignals = 0;
    // Connected after the starting mode is chosen, so that change isn't counted.
    auto connection = target.ConnectToVisualizationModeChanged([&](const Mode&) { ++modeSignals; });
    target.SetStates({std::make_shared<PlotterState>(c.state)});
    EXPECT_EQ(target.GetVisualizationMode(), c.state.GetVisualizationMode()) << c.name;
    EXPECT_EQ(modeSignals, c.modeSignals) << c.name;
    EXPECT_EQ(target.made.size() - before, c.plottersMade) << c.name;
    // Compared as a whole, without subtracting anything, which also shows that set-up does no
    // look-up by itself.
    EXPECT_EQ(target.lookUps, c.lookUps) << c.name;
    // The fake look-up names its result after the request, so finding "n" shows that the result
    // was really put to use.
    if (!c.lookUps.empty()) {
      EXPECT_EQ(target.GetCurrentBeamformingConfiguration()->GetConfigurationName(), "n") << c.name;
    }
  }
}

// Follows each value to the controller, and the weighting and eraser point on to the plotter.
TEST_F(SoundVisualizationStatesTest, FrequencyStateAppliesEverySetting) {
  SetUpController(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  int quads = 0;
  auto connection = controller.ConnectToPlottingQuadChanged([&](ZqQuad3<float>) { ++quads; });
  controller.SetStates({std::make_shared<FrequencyState>(MakeFrequencyState())});
  EXPECT_EQ(controller.GetFrequencySelection(), std::make_pair(355.5f, 2840.25f));
  EXPECT_EQ(controller.GetSoundWeighting(), ZqWeightings::AWeighting);
  EXPECT_EQ(controller.GetSoundPowerAverage(), ZqWeightings::Slow);
  EXPECT_EQ(controller.GetEraserPoint(), std::make_pair(true, ZqPoint2<float>(0.25f, -0.75f)));
  EXPECT_EQ(controller.GetPlottingQuad(), kQuad);
  // Read from the plotter made during set-up, so the state has to reach one that already exists.
  const PlotterSettings settings = controller.Settings();
  EXPECT_EQ(settings.weighting, ZqWeightings::AWeighting);
  // Exactly one point is expected, so the active eraser is handed on as a list with a single
  // entry.
  EXPECT_EQ(settings.eraserPoints, std::vector<ZqPoint2<float>>{ZqPoint2<float>(0.25f, -0.75f)});
  // The quad is applied and signalled even when unchanged.
  controller.SetStates({std::make_shared<FrequencyState>(MakeFrequencyState())});
  // One signal for each of the two calls, so listeners can't take a signal to mean that the quad
  // differs.
  EXPECT_EQ(quads, 2);
}

// The view state has to hold settings for the mode that is current when it is applied, not for the
// one that was current before the call.
TEST_F(SoundVisualizationStatesTest, ViewStateNeedsAnEntryForTheModeAfterThePlotterState) {
  SetUpController(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  const ViewState::DynamicSettings onlyBroadband = {
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum,
       {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, false, 20.0, 1.0, 2.0, 3.0}}};
  // The plotter state is applied first whatever the set's order, so the view state is read for mode 2.
  const std::set<std::shared_ptr<const ZqSceneState>> states = {
      std::make_shared<ViewState>(onlyBroadband, true, true),
      std::make_shared<PlotterState>(ZqSoundVisualization::VisualizationModeNarrowbandCapon,
                                     BeamformingConfiguration::Unknown, ""),
  };
  // The settings contain mode 1 only, and the lookup for mode 2 throws.
  EXPECT_THROW(controller.SetStates(states), std::out_of_range);
  // The plotter state is not rolled back: the mode stays switched after the exception. The
  // contours flag is unchanged, so the view state's settings are looked up before its flags are
  // set.
  EXPECT_EQ(controller.GetVisualizationMode(), ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  EXPECT_FALSE(controller.GetContoursOn());

  // Back in mode 1 the same settings have their entry, and the state is applied in full.
  controller.SetVisualizationMode(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  controller.SetStates({std::make_shared<ViewState>(onlyBroadband, true, true)});
  EXPECT_EQ(controller.GetPlotDynamicSettingsIndB(), onlyBroadband.begin()->second);
  EXPECT_TRUE(controller.GetContoursOn());
  EXPECT_TRUE(controller.GetUseMeanAsReference());
}

// A state of a type the controller does not know.
class OtherState : public ZqSceneState {
 public:
  std::string GetStateType() const override { return kName; }
  std::string ToString() const override { return {}; }
  bool IsEqual(std::shared_ptr<const ZqSceneState>) const override { return false; }
  // Returns null because these tests never interpolate it; it exists to be passed to SetStates.
  std::shared_ptr<ZqSceneState> Interpolate(std::shared_ptr<const ZqSceneState>, double) const override {
    return nullptr;
  }
  bool SupportsInterpolation() const override { return false; }
  ZqKeyValueList AsList() const override { return {}; }

  const std::string kName = "OtherState";
};

// SetStates must pass over a type it doesn't know without throwing or telling listeners about a
// change.
TEST_F(SoundVisualizationStatesTest, UnknownStatesAndEmptySetsChangeNothing) {
  SetUpController(ZqSoundVisualization::VisualizationModeNarrowbandCapon);
  int signals = 0;
  // Connected after set-up, whose own signals would otherwise be counted.
  auto connection = controller.ConnectToStateChanged([&](std::string) { ++signals; });
  controller.SetStates({});
  controller.SetStates({std::make_shared<OtherState>()});
  EXPECT_EQ(signals, 0);
  // The one plotter is the one from set-up, so neither call rebuilt it.
  EXPECT_EQ(controller.made.size(), 1u);
}

// Copies between two controllers that differ in their constructor arguments, so equal states
// afterwards must come from the copying.
TEST_F(SoundVisualizationStatesTest, CopyStatesFromGivesAnotherControllersSettings) {
  SetUpController(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
  controller.SetSoundWeighting(ZqWeightings::CWeighting);
  controller.SetFrequencySelection(800.0f, 1600.0f);
  controller.SetPlottingQuad(kQuad);
  controller.SetPlotDynamicSettingsIndB(
      {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, false, 15.0, 0.0, 1.0, 2.0});
  controller.SetUseMeanAsReference(true);

  auto copy = std::make_shared<TestController>(true, ZqSoundVisualization::ResolutionModeLow);
  // Set up without choosing a mode. The mode arrives with the copied states.
  copy->SetupSoundVisualization(QuietSource(), endpoint, GroupOf(1));
  // The original is a fixture member that the fixture destroys, so the shared pointer gets a
  // deleter that does nothing; the default one would delete it a second time.
  copy->CopyStatesFrom(std::shared_ptr<const ZqSoundVisualization>(&controller, [](const ZqSoundVisualization*) {}));
  for (const std::string& type : controller.GetStateTypes()) {
    EXPECT_TRUE(copy->GetState(type)->IsEqual(controller.GetState(type))) << type;
  }
  // Reading the settings needs a plotter, so this also shows that the copied mode made one and
  // that the weighting reached it.
  EXPECT_EQ(copy->Settings().weighting, ZqWeightings::CWeighting);
}

}  // namespace

}  // namespace zq_sound_visualization_states_test
