// The beam control layer's mouse handling, with input as a window sends it: through the layers
// from the last pushed down to the camera view, positions in device pixels from the top-left.
#include <core/view/beam/BeamControlLayer.h>

#include "BeamLayerFixture.h"

#include <core/view/beam/BeamControlLayerController.h>

#include <zqf/geometry/ZqPolygon.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace beam_control_layer_mouse_test {

using beam_test::CameraRig;
using beam_test::ListeningGraphRig;
using view_test::PixelAt;
using view_test::Rgb;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;

class BeamControlLayerMouseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_VIEW_IMAGES(images);
    layer.InitializeBeamControlLayerController(graph.graph);
    selection = ZqScopedConnection::Create(layer.beamSelectedSignal.connect([this](std::shared_ptr<const ZqBeam> beam) {
      picked.push_back(beam->Key());
      layer.SetSelectedBeam(graph.graph->GetBeam(beam->Key()));
    }));
  }
  // A beam whose main point lies 3 m away in the direction of the pointer position.
  std::shared_ptr<ZqBeam> BeamAt(const std::string& key, int x, int y) {
    return graph.AddBeam(key, camera.ArrayPointUnder(x, y, 3.0f));
  }
  // Where the marker of the beam's main point is drawn, as a pointer position (y from the top).
  ZqPoint2<float> MarkerOf(const ZqBeam& beam) {
    const ZqPoint2<float> window = camera.WindowPoint(ListeningGraphRig::MainPoint(beam));
    return {window.x, static_cast<float>(kHeight) - window.y};
  }

  view_test::ViewImages images;
  ListeningGraphRig graph;
  CameraRig camera{kWidth, kHeight};
  BeamControlLayer& layer = camera.Push<BeamControlLayer>();
  std::vector<std::string> picked;
  ZqScopedConnection selection;
};

TEST_F(BeamControlLayerMouseTest, DraggingAMarkerSteersItsBeamToThePointOfTheReleaseWithinOnePixel) {
  auto a = BeamAt("a", 200, 150);
  camera.Frame();
  const float distance = ListeningGraphRig::MainPoint(*a).Abs();
  const std::vector<std::pair<int, int>> path = {{200, 150}, {260, 170}, {400, 300}, {517, 391}};
  EXPECT_EQ(camera.input->DragAlong(path), &layer);
  EXPECT_TRUE(picked.empty()) << "the selected beam was aimed, not picked";
  camera.Frame();
  const ZqRectangle2<float> marker = layer.GetMarkerRectangles().at(0);
  EXPECT_NEAR(marker.GetCenterX(), 517.0f, 1.0f);
  EXPECT_NEAR(marker.GetCenterY(), kHeight - 391.0f, 1.0f);
  EXPECT_NEAR(ListeningGraphRig::MainPoint(*a).Abs(), distance, 1e-4f) << "the point keeps its distance";
  const ZqPoint3<float> expected = camera.ArrayPointUnder(517, 391, distance);
  EXPECT_NEAR(ListeningGraphRig::MainPoint(*a).x, expected.x, 2e-3f);
  EXPECT_NEAR(ListeningGraphRig::MainPoint(*a).y, expected.y, 2e-3f);
}

TEST_F(BeamControlLayerMouseTest, APressNearAnotherBeamPicksItAndElsewhereAimsTheSelectedOne) {
  auto a = BeamAt("a", 150, 240);
  auto b = BeamAt("b", 450, 240);
  camera.Frame();
  ASSERT_EQ(layer.GetController()->GetSelectedBeamKey(), "a");
  // 40 pixels right of b's marker: within 55 points of it.
  EXPECT_EQ(camera.input->Click(490, 240), &layer);
  EXPECT_EQ(picked, (std::vector<std::string>{"b"}));
  EXPECT_EQ(layer.GetController()->GetSelectedBeamKey(), "b");
  EXPECT_NEAR(MarkerOf(*b).x, 490.0f, 1.0f) << "the picked beam is aimed at the press";
  EXPECT_NEAR(MarkerOf(*a).x, 150.0f, 1.0f);
  // 70 pixels from a: too far to pick it, so b follows the press.
  camera.input->Click(220, 240);
  EXPECT_EQ(picked.size(), 1u);
  EXPECT_NEAR(MarkerOf(*b).x, 220.0f, 1.0f);
  EXPECT_NEAR(MarkerOf(*b).y, 240.0f, 1.0f);
  EXPECT_NEAR(MarkerOf(*a).x, 150.0f, 1.0f);
}

TEST_F(BeamControlLayerMouseTest, WithoutASelectedBeamAPressPicksTheLastUnmutedBeamInKeyOrder) {
  BeamAt("a", 100, 100);
  auto b = BeamAt("b", 300, 100);
  auto c = BeamAt("c", 500, 100);
  c->GetOutputEffectNode()->SetMuteEnabled(true);
  layer.SetSelectedBeam(nullptr);
  camera.Frame();
  camera.input->Click(320, 400);
  EXPECT_EQ(picked, (std::vector<std::string>{"b"}));
  EXPECT_NEAR(MarkerOf(*b).x, 320.0f, 1.0f);
  EXPECT_NEAR(MarkerOf(*b).y, 400.0f, 1.0f);
}

TEST_F(BeamControlLayerMouseTest, AMutedSelectedBeamIsPassedOverByAPressButFollowsADrag) {
  auto a = BeamAt("a", 100, 100);
  auto b = BeamAt("b", 300, 100);
  a->GetOutputEffectNode()->SetMuteEnabled(true);
  camera.Frame();
  camera.input->Press(OpenGlContent::LeftButton, 500, 300);
  EXPECT_EQ(picked, (std::vector<std::string>{"b"}));
  layer.SetSelectedBeam(a);
  camera.input->Drag(OpenGlContent::LeftButton, 200, 200);
  camera.input->Release(OpenGlContent::LeftButton, 200, 200);
  EXPECT_NEAR(MarkerOf(*a).x, 200.0f, 1.0f);
  EXPECT_NEAR(MarkerOf(*b).x, 500.0f, 1.0f);
}

TEST_F(BeamControlLayerMouseTest, APressOutsideTheLimitationPolygonAimsAtTheNearestPointOfItsEdge) {
  auto a = BeamAt("a", 320, 240);
  // A square in camera space, seen from the camera a quarter of the half width around the centre.
  const float s = 0.25f * CameraRig::kHalfFieldTangent * 2.0f;
  camera.view.SetLimitationPolygon(
      ZqPolygon<ZqPoint3<float>>({{-s, -s, 2.0f}, {s, -s, 2.0f}, {s, s, 2.0f}, {-s, s, 2.0f}}));
  camera.Frame();
  struct Case {
    int x, y;
    float expectedX, expectedY;  // pointer positions
  };
  const Case cases[] = {
      {600, 240, 400, 240},  // right of the square: onto its right edge
      {330, 250, 330, 250},  // inside: where it was pressed
      {40, 40, 240, 160},    // beyond a corner: the corner
      {300, 470, 300, 320},  // below: onto its lower edge
  };
  for (const Case& c : cases) {
    camera.input->Click(c.x, c.y);
    EXPECT_NEAR(MarkerOf(*a).x, c.expectedX, 1.0f) << c.x << ", " << c.y;
    EXPECT_NEAR(MarkerOf(*a).y, c.expectedY, 1.0f) << c.x << ", " << c.y;
  }
}

// Zoomed out to half, the view shows the picture in its middle (160 to 480 across, 120 to 360
// down) with nothing around it: presses there are taken and aim nothing, and a drag that leaves
// the picture leaves the beam at its edge.
TEST_F(BeamControlLayerMouseTest, APressBesideThePictureMovesNothingAndADragOffItStopsAtItsEdge) {
  BeamAt("a", 320, 240);
  camera.view.SetZoom(0.5f);
  camera.Frame();
  // The marker's centre as a pointer position.
  const auto marker = [&] {
    camera.Frame();
    const ZqRectangle2<float> rectangle = layer.GetMarkerRectangles().at(0);
    return ZqPoint2<float>(rectangle.GetCenterX(), static_cast<float>(kHeight) - rectangle.GetCenterY());
  };
  ASSERT_NEAR(marker().x, 320.0f, 1.0f);
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> path;  // a press, drags, the release at the last
    float expectedX, expectedY;             // the marker afterwards
  };
  const Case cases[] = {
      {"a click on the picture aims there", {{400, 200}}, 400, 200},
      {"a click left of the picture", {{40, 240}}, 400, 200},
      {"a click under the picture", {{320, 440}}, 400, 200},
      {"a click beyond its corner", {{620, 20}}, 400, 200},
      {"a drag from beside the picture onto it", {{40, 240}, {200, 240}, {300, 260}}, 400, 200},
      // Where the last step crosses the edge: from (450, 220) a sixth of the way to (620, 240).
      {"a drag off its right edge", {{400, 200}, {450, 220}, {620, 240}}, 480, 223.5f},
      // From (400, 300) 60 / 170 of the way to (300, 470).
      {"a drag off its lower edge", {{420, 250}, {400, 300}, {300, 470}}, 364.7f, 360},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(camera.input->DragAlong(c.path), &layer) << c.name;
    const ZqPoint2<float> at = marker();
    EXPECT_NEAR(at.x, c.expectedX, 2.0f) << c.name;
    EXPECT_NEAR(at.y, c.expectedY, 2.0f) << c.name;
  }
  EXPECT_TRUE(picked.empty());
}

// A copy of a beam lands 20 degrees beside it; beside a beam near the picture's edge that is off
// the picture, and the copy's marker would not show. At the next frame its point is well on
// the picture; a copy that lands on the picture stays where it landed.
TEST_F(BeamControlLayerMouseTest, ACopyOfABeamNearThePicturesEdgeShowsItsMarkerOnThePicture) {
  struct Case {
    const char* name;
    int x, y;    // the original's marker
    bool moved;  // the copy is moved onto the picture
  };
  const Case cases[] = {
      {"near the right edge", 600, 240, true},
      {"in the top right corner", 620, 20, true},
      {"in the middle", 320, 240, false},
      {"near the left edge", 40, 240, false},
  };
  auto original = BeamAt("a", 320, 240);
  for (const Case& c : cases) {
    camera.input->Click(c.x, c.y);
    camera.Frame();
    auto copy = graph.graph->CreateNewBeamIdenticalTo("copy", original);
    const ZqPoint3<float> landed = ListeningGraphRig::MainPoint(*copy);
    camera.Frame();
    camera.Frame();
    const ZqPoint2<float> marker = MarkerOf(*copy);
    EXPECT_GT(marker.x, 0.0f) << c.name;
    EXPECT_LT(marker.x, static_cast<float>(kWidth)) << c.name;
    EXPECT_GT(marker.y, 0.0f) << c.name;
    EXPECT_LT(marker.y, static_cast<float>(kHeight)) << c.name;
    EXPECT_EQ(!(ListeningGraphRig::MainPoint(*copy) == landed), c.moved) << c.name;
    if (c.moved) {
      // Into the inner three quarters of the picture, clear of the controls along its edges.
      EXPECT_GE(marker.x, kWidth / 8.0f) << c.name;
      EXPECT_LE(marker.x, kWidth * 7.0f / 8.0f) << c.name;
      EXPECT_GE(marker.y, kHeight / 8.0f) << c.name;
      EXPECT_LE(marker.y, kHeight * 7.0f / 8.0f) << c.name;
    }
    EXPECT_NEAR(ListeningGraphRig::MainPoint(*copy).Abs(), landed.Abs(), 1e-3f) << c.name << ": at its distance";
    layer.SetSelectedBeam(original);
    graph.graph->EraseBeam(copy);
  }
}

TEST_F(BeamControlLayerMouseTest, TakesOnlyTheLeftButtonAndNoScrolling) {
  auto a = BeamAt("a", 320, 240);
  camera.Frame();
  struct Case {
    OpenGlContent::MouseButton button;
    bool taken;
  };
  for (const Case& c : {Case{OpenGlContent::RightButton, false}, Case{OpenGlContent::OtherButton, false},
                        Case{OpenGlContent::LeftButtonDoubleClick, false}, Case{OpenGlContent::LeftButton, true}}) {
    // The camera view pans with the right button; the layer aims with the last frame's matrices.
    camera.view.SetPan(ZqPoint2<float>(0.0f, 0.0f));
    camera.Frame();
    EXPECT_EQ(camera.input->Press(c.button, 100, 100) == &layer, c.taken) << c.button;
    EXPECT_EQ(camera.input->Drag(c.button, 110, 100) == &layer, c.taken) << c.button;
    EXPECT_EQ(camera.input->Release(c.button, 110, 100) == &layer, c.taken) << c.button;
  }
  EXPECT_NEAR(MarkerOf(*a).x, 110.0f, 1.0f) << "only the left button aimed";
  EXPECT_EQ(camera.input->Scroll(OpenGlContent::ScrollUp, 100, 100), &camera.view);
}

// Switched off, the layer draws no marker and passes every press on; switched on again, both
// come back.
TEST_F(BeamControlLayerMouseTest, TheBeamDisplaySwitchHidesTheMarkersAndPassesTheMouseOn) {
  auto a = BeamAt("a", 320, 240);
  EXPECT_TRUE(layer.IsBeamDisplayEnabled()) << "on from the start";
  // The rig's grey picture.
  const Rgb picture{40, 40, 40};
  const Rgb shown = PixelAt(*camera.Frame(), 320, 240);
  ASSERT_NE(shown, picture) << "the marker is drawn";
  layer.SetBeamDisplayEnabled(false);
  EXPECT_EQ(PixelAt(*camera.Frame(), 320, 240), picture) << "no marker";
  EXPECT_EQ(camera.input->Press(OpenGlContent::LeftButton, 100, 100), &camera.view);
  EXPECT_EQ(camera.input->Drag(OpenGlContent::LeftButton, 110, 100), &camera.view);
  EXPECT_EQ(camera.input->Release(OpenGlContent::LeftButton, 110, 100), &camera.view);
  camera.Frame();
  EXPECT_NEAR(MarkerOf(*a).x, 320.0f, 1.0f) << "the beam stays where it was";
  layer.SetBeamDisplayEnabled(true);
  EXPECT_EQ(PixelAt(*camera.Frame(), 320, 240), shown);
  EXPECT_EQ(camera.input->Click(100, 100), &layer);
  EXPECT_NEAR(MarkerOf(*a).x, 100.0f, 1.0f);
}

TEST(BeamControlLayerMouseWithoutGraphTest, TakesTheLeftButtonAndDoesNothingElse) {
  CameraRig camera(320, 240);
  BeamControlLayer& layer = camera.Push<BeamControlLayer>();
  int changes = 0;
  const ZqScopedConnection counting =
      ZqScopedConnection::Create(camera.view.GetViewChangedSignal().connect([&](bool) { ++changes; }));
  camera.Frame();
  EXPECT_EQ(camera.input->Press(OpenGlContent::LeftButton, 10, 10), &layer);
  EXPECT_EQ(changes, 0);
}

}  // namespace

}  // namespace beam_control_layer_mouse_test
