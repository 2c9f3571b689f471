// Beams of a listening graph on the demo array, one aimed at a playing point source and one
// away from it, over the demo camera's picture at 1280 x 720.
#include <core/view/beam/BeamControlLayer.h>

#include "BeamLayerFixture.h"

#include <core/view/beam/BeamControlLayerController.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace beam_control_layer_demo_array_test {

using beam_test::CameraRig;
using beam_test::ListeningGraphRig;
using view_test::PixelAt;

namespace {

// Remembers the level and colour of every marker drawn.
class RecordingBeamLayer : public BeamControlLayer {
 public:
  using BeamControlLayer::BeamControlLayer;
  void DrawBeam(ZqRectangle2<float> rectangle, float level, ZqOpenGlColor colour, const std::string& pointType,
                bool drawAsLine, bool selected, std::string extraText) override {
    drawn.push_back({level, colour});
    BeamControlLayer::DrawBeam(rectangle, level, colour, pointType, drawAsLine, selected, std::move(extraText));
  }
  struct Marker {
    float level;
    ZqOpenGlColor colour;
  };
  std::vector<Marker> drawn;
};

// The alpha a marker's white centre pixel was drawn with over the picture's grey 40, read from
// the channel in which the tint is brightest.
double MarkerAlpha(const RawRgbImage& frame, ZqPoint2<float> centre, const ZqOpenGlColor& tint) {
  const view_test::Rgb pixel = PixelAt(frame, static_cast<int>(centre.x), static_cast<int>(centre.y));
  const double channels[] = {double(pixel.r), double(pixel.g), double(pixel.b)};
  const double tints[] = {tint.red, tint.green, tint.blue};
  int brightest = 0;
  for (int i = 1; i < 3; ++i) brightest = tints[i] > tints[brightest] ? i : brightest;
  return (channels[brightest] - 40.0) / (255.0 * tints[brightest] - 40.0);
}

TEST(BeamControlLayerDemoArrayTest, BeamsStandAtTheirDirectionsInTheirColoursMoreOpaqueWhenLouder) {
  view_test::ViewImages images;
  ZQ_REQUIRE_VIEW_IMAGES(images);
  ListeningGraphRig graph;
  CameraRig camera(1280, 720);
  RecordingBeamLayer& layer = camera.Push<RecordingBeamLayer>();
  layer.InitializeBeamControlLayerController(graph.graph);
  // The demo's tone source and a point as far to the other side.
  const ZqPoint3<float> source(-1.5f, 0.5f, 5.0f);
  const ZqPoint3<float> away(1.5f, -0.5f, 5.0f);
  graph.AddBeam("a", source);
  graph.AddBeam("b", away);
  const PointSourceSignal signal{source, graph.rig.microphones, 343.0, 30, 400.0};
  graph.Play(signal, 40);
  const auto frame = camera.Frame();

  ASSERT_EQ(layer.drawn.size(), 2u);
  EXPECT_EQ(layer.GetColorNameForBeam("a"), "Blue");
  EXPECT_EQ(layer.GetColorNameForBeam("b"), "Orange");
  EXPECT_EQ(layer.drawn[0].colour, layer.GetColorForBeam("a"));
  EXPECT_EQ(layer.drawn[1].colour, layer.GetColorForBeam("b"));
  EXPECT_GE(layer.drawn[0].level - layer.drawn[1].level, 6.0f)
      << "levels " << layer.drawn[0].level << " and " << layer.drawn[1].level << " dB";

  const std::vector<ZqRectangle2<float>> markers = layer.GetMarkerRectangles();
  ASSERT_EQ(markers.size(), 2u);
  const ZqPoint2<float> expected[] = {camera.WindowPoint(source), camera.WindowPoint(away)};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(markers[i].GetCenterX(), expected[i].x, 0.5f) << i;
    EXPECT_NEAR(markers[i].GetCenterY(), expected[i].y, 0.5f) << i;
  }
  const auto alphaOf = [&](size_t i) {
    const float level = layer.drawn[i].level;
    return 0.6 + 0.4 * std::clamp(level / 60.0 + 4.0 / 3.0, 0.0, 1.0);
  };
  const double onAlpha = MarkerAlpha(*frame, markers[0].GetCenter(), layer.drawn[0].colour);
  const double offAlpha = MarkerAlpha(*frame, markers[1].GetCenter(), layer.drawn[1].colour);
  EXPECT_NEAR(onAlpha, alphaOf(0), 0.02);
  EXPECT_NEAR(offAlpha, alphaOf(1), 0.02);
  EXPECT_GT(onAlpha, offAlpha + 0.02) << "the beam on the source is drawn more opaque";
  view_test::WritePng("beam_demo_array", *frame, true);
}

}  // namespace

}  // namespace beam_control_layer_demo_array_test
