/*
 * Drives a beam control layer and its controller with beams added to, erased from and moved in a
 * listening graph, and reads the results back through the layer's getters. Graph changes reach the
 * controller, which keeps a selection and a colour per beam key and hands the layer a list of
 * positions to draw. The checks follow that path without drawing the beams, so a frame is run only
 * where redraws are counted. Whether the layer is created before or after the beams matters,
 * because the selection starts differently in the two cases.
 */
#include <core/view/beam/BeamControlLayerController.h>

#include "BeamLayerFixture.h"

#include <core/scene/ZqSceneStateRegistry.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/beam/ZqBeamColorState.h>

#include <zqf/image/ZqColor.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace beam_control_layer_controller_test {

using beam_test::CameraRig;
using beam_test::ListeningGraphRig;

namespace {

const ZqPoint3<float> kAhead(0.0f, 0.0f, 3.0f);

class BeamControlLayerControllerTest : public ::testing::Test {
 protected:
  // Creates the layer on first use, so a test decides by its first call whether the controller
  // starts on an empty graph or finds beams already there. Tests that open with a bare Layer()
  // want the former. The pointer is kept, so later calls neither push a second layer nor
  // initialize the controller again.
  BeamControlLayer& Layer() {
    if (layer == nullptr) {
      layer = &camera.Push<BeamControlLayer>();
      layer->InitializeBeamControlLayerController(graph.graph);
    }
    return *layer;
  }
  // Goes through Layer(), so asking for the controller first also creates the layer and attaches
  // it to the graph as it is then.
  BeamControlLayerController& Controller() { return *Layer().GetController(); }
  std::vector<std::string> Names(const std::vector<std::string>& keys) {
    std::vector<std::string> names;
    for (const std::string& key : keys) names.push_back(Layer().GetColorNameForBeam(key));
    return names;
  }
  std::vector<std::string> PositionKeys() {
    std::vector<std::string> keys;
    for (const auto& position : Layer().GetBeamPositions())
      keys.push_back(position.beamKey + "/" + position.controllableKey);
    return keys;
  }

  // Members are destroyed in reverse order, so the camera rig goes before the graph rig that the
  // controller was initialized with.
  ListeningGraphRig graph;
  CameraRig camera{320, 240};
  BeamControlLayer* layer = nullptr;
};

TEST_F(BeamControlLayerControllerTest, TheFirstBeamOfAnEmptyGraphIsSelectedAndTheSelectionOutlivesItsRemoval) {
  Layer();
  EXPECT_EQ(Controller().GetSelectedBeamKey(), "");
  // Holding the pointer keeps the beam object alive past EraseBeam below, so the selection has to
  // move on because the beam left the graph, not because the object was destroyed.
  auto b = graph.AddBeam("b", kAhead);
  EXPECT_EQ(Controller().GetSelectedBeamKey(), "b");
  EXPECT_EQ(Controller().GetSelectedControllableKey(), "main");
  graph.AddBeam("c", kAhead);
  graph.AddBeam("a", kAhead);
  EXPECT_EQ(Controller().GetSelectedBeamKey(), "b") << "later beams keep the selection";
  graph.graph->EraseBeam("b");
  EXPECT_EQ(Controller().GetSelectedBeamKey(), "a") << "the first beam left, in key order";
  EXPECT_EQ(Controller().GetSelectedControllableKey(), "main");
  graph.graph->EraseBeam("c");
  EXPECT_EQ(Controller().GetSelectedBeamKey(), "a");
  graph.graph->EraseBeam("a");
  EXPECT_EQ(Controller().GetSelectedBeamKey(), "");
  EXPECT_EQ(Controller().GetSelectedControllableKey(), "");
  EXPECT_TRUE(Layer().GetBeamPositions().empty());
}

// The layer is first created inside PositionKeys(), after both beams exist. The beams are added as
// y, then x, so taking them in order of insertion would give y the first colour and fail.
TEST_F(BeamControlLayerControllerTest, BeamsAlreadyInTheGraphAreTakenInKeyOrder) {
  graph.AddBeam("y", kAhead);
  graph.AddBeam("x", kAhead);
  EXPECT_EQ(PositionKeys(), (std::vector<std::string>{"x/main", "y/main"}));
  EXPECT_EQ(Names({"x", "y"}), (std::vector<std::string>{"Blue", "Orange"}));
  EXPECT_EQ(Controller().GetSelectedBeamKey(), "") << "the graph held more than one beam";
  EXPECT_TRUE(Controller().HasVerticalSteering()) << "the demo array spans both axes";
}

TEST_F(BeamControlLayerControllerTest, GivesThePaletteInOrderFreesColoursWithTheirBeamsAndFallsBackBeyondIt) {
  Layer();
  for (const char* key : {"a", "b", "c"}) graph.AddBeam(key, kAhead);
  EXPECT_EQ(Names({"a", "b", "c"}), (std::vector<std::string>{"Blue", "Orange", "Green"}));
  graph.graph->EraseBeam("b");
  graph.AddBeam("d", kAhead);
  EXPECT_EQ(Layer().GetColorNameForBeam("d"), "Orange") << "the freed colour goes to the next new beam";
  // At this point a, d and c hold the first three colours, so e and f take the fourth and fifth
  // and nothing is left for g.
  for (const char* key : {"e", "f", "g"}) graph.AddBeam(key, kAhead);
  EXPECT_EQ(Names({"e", "f", "g"}), (std::vector<std::string>{"Red", "Pink", "unknown"}));
  EXPECT_EQ(Layer().GetColorForBeam("g"), BeamControlLayerController::kFallbackColor);
  EXPECT_EQ(Controller().GetColorAllocation().count("g"), 0u) << "a fallback is no allocation";
  for (const auto& position : Layer().GetBeamPositions()) {
    EXPECT_EQ(position.color, Layer().GetColorForBeam(position.beamKey)) << position.beamKey;
  }
}

TEST_F(BeamControlLayerControllerTest, ANewPaletteLeavesGivenColoursAndAColourOutsideTheFirstFiveHasNoName) {
  Layer();
  graph.AddBeam("a", kAhead);
  const ZqOpenGlColor violet(0.5f, 0.0f, 1.0f, 1.0f);
  // Five equal grey entries come before violet. Colours count as taken by value, so once b has
  // grey all five are used up, and c gets the sixth entry, index 5, which is just past the named
  // ones.
  BeamControlLayer::Palette palette(5, {ZqOpenGlColor(0.1f, 0.1f, 0.1f, 1.0f), "Grey"});
  palette.push_back({violet, "Violet"});
  Layer().SetBeamColors(palette);
  EXPECT_EQ(Layer().GetColorNameForBeam("a"), "unknown") << "blue stays, and the new palette has no blue";
  graph.AddBeam("b", kAhead);
  EXPECT_EQ(Layer().GetColorNameForBeam("b"), "Grey");
  graph.AddBeam("c", kAhead);
  EXPECT_EQ(Layer().GetColorForBeam("c"), violet) << "the lowest free entry";
  EXPECT_EQ(Layer().GetColorNameForBeam("c"), "unknown") << "only the first five entries are named";
}

TEST_F(BeamControlLayerControllerTest, MutedBeamsAreHiddenUnlessSoloed) {
  Layer();
  auto a = graph.AddBeam("a", kAhead);
  auto b = graph.AddBeam("b", kAhead);
  b->GetOutputEffectNode()->SetSoloEnabled(true);
  // Both beams end up muted and only b is soloed, so the two flags differ through solo alone.
  // Positions are in key order: index 0 is a, index 1 is b.
  a->GetOutputEffectNode()->SetMuteEnabled(true);
  b->GetOutputEffectNode()->SetMuteEnabled(true);
  const auto& positions = Layer().GetBeamPositions();
  ASSERT_EQ(positions.size(), 2u);
  EXPECT_TRUE(positions[0].hidden) << "muted";
  EXPECT_FALSE(positions[1].hidden) << "muted but soloed";
  a->GetOutputEffectNode()->SetMuteEnabled(false);
  EXPECT_FALSE(Layer().GetBeamPositions()[0].hidden);
}

TEST_F(BeamControlLayerControllerTest, FollowsMovedPointsAndTheSelection) {
  Layer();
  camera.Frame();  // the layer knows its surface
  auto a = graph.AddBeam("a", kAhead);
  auto b = graph.AddBeam("b", kAhead);
  const ZqPoint3<float> moved(1.0f, 0.5f, 4.0f);
  // The point is moved on the beam itself and the layer is not told, so the new position can only
  // arrive through the controller following the graph.
  b->GetSpatialController()->GetMainControllable()->SetFocalPoint(moved);
  EXPECT_EQ(Layer().GetBeamPositions()[1].position, moved);
  const int before = camera.context->redraws;
  Layer().SetSelectedBeam(b);
  EXPECT_EQ(Controller().GetSelectedBeamKey(), "b");
  // The flags must follow the selection at once, although SetBeamPositions does not take a list
  // that differs only in them, as the next test shows.
  EXPECT_FALSE(Layer().GetBeamPositions()[0].selected);
  EXPECT_TRUE(Layer().GetBeamPositions()[1].selected);
  EXPECT_GT(camera.context->redraws, before);
  Layer().SetSelectedBeam(nullptr);
  EXPECT_EQ(Controller().GetSelectedBeamKey(), "");
}

TEST_F(BeamControlLayerControllerTest, TakesAPositionListOnlyWhenAPositionOrAHiddenFlagChanged) {
  Layer();
  camera.Frame();  // the layer knows its surface
  // The list is set by hand and the graph stays empty, so no beam change replaces it during the
  // comparisons.
  BeamControlLayer::PositionDescription position{kAhead, "RegularSteering", "x", "main", ZqOpenGlColor(), false, false};
  Layer().SetBeamPositions({position});
  struct Case {
    const char* name;
    void (*change)(BeamControlLayer::PositionDescription&);
    bool taken;
  };
  const Case cases[] = {
      {"colour", [](BeamControlLayer::PositionDescription& p) { p.color = ZqOpenGlColor(1, 0, 0, 1); }, false},
      {"selected", [](BeamControlLayer::PositionDescription& p) { p.selected = true; }, false},
      {"point type", [](BeamControlLayer::PositionDescription& p) { p.pointType = "NoiseReferenceMain"; }, false},
      {"hidden", [](BeamControlLayer::PositionDescription& p) { p.hidden = true; }, true},
      {"position", [](BeamControlLayer::PositionDescription& p) { p.position.x += 0.5f; }, true},
  };
  for (const Case& c : cases) {
    // Each case starts from the same base entry and changes one field, so a difference in the
    // outcome belongs to that field alone.
    BeamControlLayer::PositionDescription changed = position;
    c.change(changed);
    const int before = camera.context->redraws;
    Layer().SetBeamPositions({changed});
    // A copy, because the list is set back to the base entry at the end of the round.
    const auto now = Layer().GetBeamPositions().at(0);
    EXPECT_EQ(now.color == changed.color && now.pointType == changed.pointType && now.hidden == changed.hidden &&
                  now.position == changed.position && now.selected == changed.selected,
              c.taken)
        << c.name;
    EXPECT_EQ(camera.context->redraws > before, c.taken) << c.name;
    Layer().SetBeamPositions({position});
  }
  EXPECT_EQ(Layer().GetBeamPositions().size(), 1u);
  // Both entries equal the one already held, so only the length can cause this list to be taken.
  Layer().SetBeamPositions({position, position});
  EXPECT_EQ(Layer().GetBeamPositions().size(), 2u) << "another length is always taken";
}

TEST_F(BeamControlLayerControllerTest, TheColourAllocationRoundTripsAsASceneState) {
  Layer();
  for (const char* key : {"a", "b", "c"}) graph.AddBeam(key, kAhead);
  const ZqKeyValueList stored = Layer().GetState()->AsList();

  // A second layer on the same graph, whose colours the stored state brings back.
  CameraRig other(320, 240);
  BeamControlLayer& restored = other.Push<BeamControlLayer>();
  BeamControlLayer::Palette reversed = BeamControlLayer::DefaultPalette();
  std::reverse(reversed.begin(), reversed.end());
  // The palette has to be set before the controller takes the beams, since colours already given
  // survive a palette change. Reversed, it gives a Pink and b Red where the stored state has Blue
  // and Orange, so the restore has something to change; c is Green either way.
  restored.SetBeamColors(reversed);
  restored.InitializeBeamControlLayerController(graph.graph);
  EXPECT_EQ(restored.GetColorNameForBeam("a"), "Pink");
  const auto state = ZqSceneStateRegistry::GetInstance().CreateSceneState("ZqBeamColorState", stored);
  restored.SetState(std::dynamic_pointer_cast<const ZqBeamColorState>(state));
  for (const char* key : {"a", "b", "c"}) {
    EXPECT_EQ(restored.GetColorForBeam(key), Layer().GetColorForBeam(key)) << key;
  }
  EXPECT_TRUE(restored.GetState()->IsEqual(Layer().GetState()));
  EXPECT_EQ(restored.GetBeamPositions()[0].color, reversed[0].first)
      << "drawn colours follow only at the next change of a position or a hidden flag";
  // Any real move will do: x goes from 0 to 0.2, the list counts as changed, and it is taken whole
  // with the restored colours.
  graph.graph->GetBeam("a")->GetSpatialController()->GetMainControllable()->SetFocalPoint({0.2f, 0.0f, 3.0f});
  EXPECT_EQ(restored.GetBeamPositions()[0].color, Layer().GetColorForBeam("a"));
}

TEST_F(BeamControlLayerControllerTest, AStateGivingTwoBeamsOneColourIsAppliedAndNewBeamsAvoidEveryGivenColour) {
  Layer();
  graph.AddBeam("a", kAhead);
  graph.AddBeam("b", kAhead);
  const ZqColor blue(0x3EAED7FF);
  Layer().SetState(
      std::make_shared<const ZqBeamColorState>(ZqBeamColorState::ColorAllocation{{"a", blue}, {"b", blue}}));
  EXPECT_EQ(Names({"a", "b"}), (std::vector<std::string>{"Blue", "Blue"}));
  // Before the state was applied b held Orange. With both beams on Blue, Orange is free again and
  // is the first palette entry not in use, so c gets it.
  graph.AddBeam("c", kAhead);
  EXPECT_EQ(Layer().GetColorNameForBeam("c"), "Orange");
}

}  // namespace

}  // namespace beam_control_layer_controller_test
