/*
 * Puts one sample of each state kind through the same checks, so a kind is covered by adding it to
 * a single list. Each state is turned into its key-value list and rebuilt by the registry from its
 * type name, then compared with the original. Further checks compare the samples with one another
 * and ask each whether it can interpolate. EveryKind builds new objects on each call, so a test
 * that compares pointers keeps one result and loops over that.
 */
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/graph/SingleMicrophoneListeningState.h>
#include <core/listening/state/AdaptiveNoiseCancellingNodeState.h>
#include <core/listening/state/ZqProcessingBeamConfigState.h>
#include <core/listening/state/ZqProcessingBeamEqualizerState.h>
#include <core/listening/state/ZqProcessingBeamNoiseSuppressionState.h>
#include <core/listening/state/ZqProcessingBeamOutputState.h>
#include <core/scene/ZqSceneStateRegistry.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/signalpath/ZqSpatialProcessingGraphState.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/view/beam/ZqBeamColorState.h>
#include <core/visualization/controller/ZqSoundVisualizationDynamicAndViewState.h>
#include <core/visualization/controller/ZqSoundVisualizationFrequencyAndWeightingState.h>
#include <core/visualization/controller/ZqSoundVisualizationPlotterState.h>

#include <zqf/value/ZqKeyValueList.h>

#include "support/ZqErrorText.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zq_scene_state_kinds_test {

namespace {

// One state of every kind the engine registers, and whether the kind's registration member is set.
struct Kind {
  std::shared_ptr<const ZqSceneState> state;
  // Taken when the list is built and checked separately from the registry's own answer, so a kind
  // whose registration failed is reported under its type name.
  bool registered;
};

// A new kind needs an entry here, and the two counts of 14 below have to grow with it. Give it
// values that differ from its defaults: a field that AsList drops would otherwise come back with
// the same value and go unnoticed.
std::vector<Kind> EveryKind() {
  // Only these three fields are given here; the rest of the video source keeps its defaults, and
  // so do not show whether they survive the trip through the list.
  ZqVideoLayoutState::VideoSource video;
  video.uniqueIdentifier = "demo-1";
  video.streamIndex = 1;
  video.zoom = 1.5f;
  ZqSoundVisualizationDynamicAndViewState::DynamicSettings dynamics;
  // The mode appears twice, as the key and inside the control, and the two are kept equal.
  dynamics[ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum] = ZqSoundVisualization::SoundDynamicControl{
      ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum, false, 6.0, 0.0, 40.0, 80.0};
  return {
      {std::make_shared<SpatialControllerState>(
           SpatialControllerState::Points{{"main", {"RegularSteering", ZqPoint3<float>(0.5f, 0.0f, 2.0f)}}}),
       ZqSceneStateBase<SpatialControllerState>::r},
      {std::make_shared<ZqSpatialProcessingGraphState>(2.0), ZqSceneStateBase<ZqSpatialProcessingGraphState>::r},
      {std::make_shared<ZqTemperatureState>(21.5), ZqSceneStateBase<ZqTemperatureState>::r},
      {std::make_shared<AdaptiveNoiseCancellingNodeState>(2), ZqSceneStateBase<AdaptiveNoiseCancellingNodeState>::r},
      {std::make_shared<SingleMicrophoneListeningState>(SingleMicrophoneListeningState::Manual, "M3",
                                                        ZqPoint3<float>(0.1f, 0.2f, 0.0f), 0),
       ZqSceneStateBase<SingleMicrophoneListeningState>::r},
      {std::make_shared<ZqProcessingBeamConfigState>(ZqBeamTypes::DAS, "highQualityListening",
                                                     BeamformingConfiguration::HighQualityAudio),
       ZqSceneStateBase<ZqProcessingBeamConfigState>::r},
      {std::make_shared<ZqProcessingBeamOutputState>(-3.0f, 0.25f, false, true, false),
       ZqSceneStateBase<ZqProcessingBeamOutputState>::r},
      {std::make_shared<ZqProcessingBeamEqualizerState>(ParametricEqualizerConfig::Create()),
       ZqSceneStateBase<ZqProcessingBeamEqualizerState>::r},
      {std::make_shared<ZqProcessingBeamNoiseSuppressionState>(true, 0.87f, 100.0f, true),
       ZqSceneStateBase<ZqProcessingBeamNoiseSuppressionState>::r},
      {std::make_shared<ZqSoundVisualizationPlotterState>(ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum,
                                                          BeamformingConfiguration::BroadbandPlottingLowResolution,
                                                          "bespoke"),
       ZqSceneStateBase<ZqSoundVisualizationPlotterState>::r},
      {std::make_shared<ZqSoundVisualizationFrequencyAndWeightingState>(
           500.0f, 6000.0f, ZqWeightings::AWeighting, ZqWeightings::Fast, false, ZqPoint2<float>(), ZqQuad3<float>()),
       ZqSceneStateBase<ZqSoundVisualizationFrequencyAndWeightingState>::r},
      {std::make_shared<ZqSoundVisualizationDynamicAndViewState>(dynamics, true, false),
       ZqSceneStateBase<ZqSoundVisualizationDynamicAndViewState>::r},
      {std::make_shared<ZqBeamColorState>(ZqBeamColorState::ColorAllocation{{"beam-1", ZqColor(1, 0, 0, 1)}}),
       ZqSceneStateBase<ZqBeamColorState>::r},
      {std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                            std::vector<ZqVideoLayoutState::VideoSource>{video}),
       ZqSceneStateBase<ZqVideoLayoutState>::r},
  };
}

// The type name is the only link between a stored list and the class to build, so it must be known
// to the registry, lead to an object that reports the same name, and belong to one kind alone.
TEST(ZqSceneStateKinds, EveryKindComesBackFromItsListThroughTheRegistry) {
  const auto kinds = EveryKind();
  ASSERT_EQ(kinds.size(), 14u);
  std::set<std::string> names;
  for (const Kind& kind : kinds) {
    const std::string type = kind.state->GetStateType();
    // All kinds run through the same lines, so the type name is attached to failures to show which
    // one is meant.
    SCOPED_TRACE(type);
    names.insert(type);
    EXPECT_TRUE(kind.registered);
    EXPECT_TRUE(ZqSceneStateRegistry::GetInstance().HasSceneState(type));
    // Only the name and the list are passed on, so whatever the new object knows has to come from
    // AsList.
    const auto made = ZqSceneStateRegistry::GetInstance().CreateSceneState(type, kind.state->AsList());
    EXPECT_EQ(made->GetStateType(), type);
    EXPECT_TRUE(made->IsEqual(kind.state));
    // Equality is asked from both sides, because each call runs on a different object and a
    // one-sided comparison could accept what the other rejects.
    EXPECT_TRUE(kind.state->IsEqual(made));
    // A null state must compare as different, not be dereferenced.
    EXPECT_FALSE(kind.state->IsEqual(nullptr));
    // An empty text is tolerated for the one type named here. For any other type both halves are
    // true when the text is empty, and the check fails.
    EXPECT_FALSE(kind.state->ToString().empty() && type != "ZqSoundVisualizationDynamicAndViewState");
  }
  // The set drops duplicates, so 14 names from 14 states mean that no two kinds share one; a
  // shared name would leave the registry unable to tell them apart.
  EXPECT_EQ(names.size(), 14u);
}

// Takes each pair in both orders, 14 times 14 less the 14 pairs of a state with itself, or 182
// comparisons. IsEqual accepts any state, so each kind has to check the other's type before it
// compares fields.
TEST(ZqSceneStateKinds, KindsAreNeverEqualToAnotherKind) {
  const auto kinds = EveryKind();
  for (const Kind& a : kinds) {
    for (const Kind& b : kinds) {
      // Comparing pointers is enough to leave out a state paired with itself, because both loops
      // walk the same list.
      if (a.state != b.state) {
        EXPECT_FALSE(a.state->IsEqual(b.state)) << a.state->GetStateType() << " against " << b.state->GetStateType();
      }
    }
  }
}

TEST(ZqSceneStateKinds, OnlyTheControllerPointsAndTheBeamOutputInterpolate) {
  std::set<std::string> interpolating;
  for (const Kind& kind : EveryKind()) {
    const std::string type = kind.state->GetStateType();
    if (kind.state->SupportsInterpolation()) {
      interpolating.insert(type);
      // Halfway between a state and itself must be that same state, whatever the blending does in
      // between. This checks that no field is lost, not how two different states are mixed.
      EXPECT_TRUE(kind.state->Interpolate(kind.state, 0.5)->IsEqual(kind.state)) << type;
    } else {
      // A kind without support must throw with its own type name in the text, not quietly return
      // one of the two states.
      EXPECT_EQ(ZqThrownText([&] { kind.state->Interpolate(kind.state, 0.5); }),
                "runtime_error: " + type + " instance cannot be interpolated.");
    }
  }
  // Comparing the whole set catches both directions: a kind that starts to support interpolation
  // fails here just as one that stops.
  EXPECT_EQ(interpolating, (std::set<std::string>{"SpatialControllerState", "ZqProcessingBeamOutputState"}));
}

}  // namespace

}  // namespace zq_scene_state_kinds_test
