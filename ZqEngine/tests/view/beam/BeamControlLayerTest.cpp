/*
 * Renders the layer offscreen and checks what comes out as pixels, golden pictures or marker and
 * text box geometry. A test builds a CameraRig, pushes the layer onto its surface, hands it
 * positions, levels and texts or connects it to a listening graph, then calls Frame(), which asks
 * for a redraw and reads the pixels back. Marker rectangles and text boxes are read after a frame,
 * because drawing is what places them under the current view. Pixels and rectangles count y from
 * the bottom, while the pointer positions given to Ahead count it from the top. With a camera the
 * picture is a plain grey 40, the base of the expected pixel values.
 */
#include <core/view/beam/BeamControlLayer.h>

#include "BeamLayerFixture.h"

#include <core/view/beam/BeamControlLayerController.h>

#include <zqf/error/ZqException.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace beam_control_layer_test {

using beam_test::CameraRig;
using beam_test::ListeningGraphRig;
using view_test::PixelAt;
using view_test::Rgb;

namespace {

using Position = BeamControlLayer::PositionDescription;

Position At(ZqPoint3<float> point, const std::string& type, const std::string& key, ZqOpenGlColor color,
            bool hidden = false) {
  // The values follow the field order of the description. "main" is the controllable key, so a
  // test that needs a second point on the same beam has to build its Position by hand with another
  // key.
  return Position{point, type, key, "main", color, hidden, false};
}

const ZqOpenGlColor kWhite(1.0f, 1.0f, 1.0f, 1.0f);

// The camera-space point a pointer position (y from the top) shows at depth 1.
ZqPoint3<float> Ahead(const CameraRig& rig, int x, int y) {
  // ArrayPointUnder scales its direction to length 1, which leaves z below 1 away from the centre;
  // dividing by that z moves the point to depth 1 without changing its direction. In a 640 x 480
  // view, (120, 120) gives about (-0.361, 0.217, 1).
  return rig.ArrayPointUnder(x, y, 1.0f) / rig.ArrayPointUnder(x, y, 1.0f).z;
}

TEST(BeamControlLayerTest, MarkersAreMoreOpaqueTheLouderTheirBeamPlays) {
  view_test::ViewImages images;
  ZQ_REQUIRE_VIEW_IMAGES(images);
  CameraRig rig(320, 240);
  BeamControlLayer& layer = rig.Push<BeamControlLayer>();
  // The marker's centre dot is white: drawn over the picture's grey 40 it reads 40 + 215 alpha.
  layer.SetBeamPositions({At(Ahead(rig, 160, 120), "RegularSteering", "b", kWhite)});
  struct Case {
    const char* name;
    std::map<std::string, float> levels;
    double alpha;
  };
  // Opacity rises linearly from 0.6 at -80 dB to 1.0 at -20 dB and is held at those ends outside
  // the range. A beam without a level counts as -60 dB, a third of the way up: 0.6 + 0.4 * 20 / 60
  // = 0.733.
  const Case cases[] = {
      {"no level: -60 dB", {}, 0.6 + 0.4 / 3.0}, {"-90 dB", {{"b", -90.0f}}, 0.6}, {"-80 dB", {{"b", -80.0f}}, 0.6},
      {"-50 dB", {{"b", -50.0f}}, 0.8},          {"-20 dB", {{"b", -20.0f}}, 1.0}, {"-10 dB", {{"b", -10.0f}}, 1.0},
  };
  for (const Case& c : cases) {
    layer.SetPeakValues(c.levels);
    const auto frame = rig.Frame();
    const Rgb centre = PixelAt(*frame, 160, 120);
    // For -50 dB the expected red is 40 + 215 * 0.8 = 212, and for the missing level about 197.7.
    // The tolerance leaves room for rounding to whole channel values.
    EXPECT_NEAR(centre.r, 40.0 + 215.0 * c.alpha, 1.5) << c.name;
  }
}

TEST(BeamControlLayerTest, MarkersStandAtTheirDirectionsUnderPanZoomAndRotation) {
  view_test::ViewImages images;
  ZQ_REQUIRE_VIEW_IMAGES(images);
  CameraRig rig(640, 480);
  BeamControlLayer& layer = rig.Push<BeamControlLayer>();
  const std::vector<ZqPoint3<float>> points = {{0.0f, 0.0f, 2.0f}, {-1.5f, 0.5f, 5.0f}, {2.0f, -1.0f, 6.0f}};
  std::vector<Position> positions;
  // All three positions share the key "b": markers are counted per position, not per beam, and
  // come back in the order given.
  for (const auto& point : points) positions.push_back(At(point, "RegularSteering", "b", kWhite));
  layer.SetBeamPositions(positions);
  struct Layout {
    double zoom, panX, panY, rotationDegrees;
  };
  for (const Layout& layout : {Layout{1.0, 0.0, 0.0, 0.0}, Layout{1.5, 0.1, -0.05, 0.0}, Layout{1.0, 0.0, 0.0, 30.0}}) {
    rig.view.SetZoom(static_cast<float>(layout.zoom));
    rig.view.SetPan(ZqPoint2<float>(static_cast<float>(layout.panX), static_cast<float>(layout.panY)));
    rig.view.SetViewRotation(ZqAngle<float>::Deg(static_cast<float>(layout.rotationDegrees)), false, true);
    // The new zoom, pan and rotation reach the marker rectangles through this frame; without it
    // they would still be those of the previous layout.
    rig.Frame();
    const auto rectangles = layer.GetMarkerRectangles();
    ASSERT_EQ(rectangles.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      const double r = layout.rotationDegrees * M_PI / 180.0;
      // Dividing by depth and by the half field's tangent puts the view's left and right edges at
      // -1 and 1. y is divided by the same horizontal tangent, so the vertical formula below needs
      // the factor 640 / 480.
      const double x = points[i].x / points[i].z / CameraRig::kHalfFieldTangent;
      const double y = points[i].y / points[i].z / CameraRig::kHalfFieldTangent;
      // Rotation comes first, then pan, then zoom, so zoom enlarges the pan too. For the second
      // point at zoom 1.5, x is -0.520 and ndcX is 1.5 * (-0.520 + 0.1) = -0.629, which is pixel
      // 118.6.
      const double ndcX = layout.zoom * (x * std::cos(r) - y * std::sin(r) + layout.panX);
      // The vertical pan is subtracted, so a negative one moves markers up. The same point has y
      // 0.173 and gets 1.5 * 1.333 * (0.173 + 0.05) = 0.446, or pixel 347.1 from the bottom.
      const double ndcY = layout.zoom * (640.0 / 480.0) * (x * std::sin(r) + y * std::cos(r) - layout.panY);
      EXPECT_NEAR(rectangles[i].GetCenterX(), (ndcX + 1.0) * 320.0, 0.01) << i << " zoom " << layout.zoom;
      EXPECT_NEAR(rectangles[i].GetCenterY(), (ndcY + 1.0) * 240.0, 0.01) << i << " zoom " << layout.zoom;
      // Markers keep their size in pixels whatever the zoom or rotation; only their centres move.
      EXPECT_EQ(rectangles[i].size, ZqSize2<float>(110.0f, 92.0f));
    }
  }
}

TEST(BeamControlLayerTest, DrawsEveryPointTypeInItsColourWithTextsAndFooter) {
  view_test::ViewImages images;
  ZQ_REQUIRE_VIEW_IMAGES(images);
  CameraRig rig(640, 480);
  BeamControlLayer& layer = rig.Push<BeamControlLayer>();
  const BeamControlLayer::Palette palette = BeamControlLayer::DefaultPalette();
  // The two "c" points belong to one beam and so share its level. The first is centred at x 580
  // and, at 110 pixels wide, ends at 635 of 640, leaving no room for text on its right.
  layer.SetBeamPositions({
      At(Ahead(rig, 120, 120), "RegularSteering", "a", palette[0].first),
      At(Ahead(rig, 320, 120), "AutoNoiseCancelling", "b", palette[1].first),
      At(Ahead(rig, 580, 150), "NoiseReferenceMain", "c", palette[2].first),
      At(Ahead(rig, 220, 330), "NoiseReferenceNoise", "c", palette[2].first),
      At(Ahead(rig, 460, 340), "RegularSteering", "muted", palette[3].first, true),
  });
  // The levels cover full opacity, the middle of the range and its lower end; the hidden beam gets
  // the loudest one.
  layer.SetPeakValues({{"a", -10.0f}, {"b", -50.0f}, {"c", -90.0f}, {"muted", 0.0f}});
  // The text of "c" would leave the view on the right of its first marker: it goes to the left.
  layer.SetBeamExtraText({{"a", "72.4 dB(A)"}, {"c", "Compressor\n61.0 dB"}});
  // A fixed string, since a running clock would make the frame differ from the golden picture.
  layer.SetBottomRightFooterText("Velmark demo, 2026-12-19 17:00");
  view_test::ExpectMatchesGolden("beam_markers", *rig.Frame());
}

// Texts beside markers that stand close together: each box lies in the view, clear of the other
// boxes and of the other markers; a point's own text replaces its beam's.
TEST(BeamControlLayerTest, TextBoxesOfNearbyMarkersCoverNoOtherMarkerOrBox) {
  view_test::ViewImages images;
  ZQ_REQUIRE_VIEW_IMAGES(images);
  CameraRig rig(704, 512);
  BeamControlLayer& layer = rig.Push<BeamControlLayer>();
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> markers;  // pointer positions, one beam each
  };
  // With markers of 110 x 92 pixels these layouts leave little room: side by side the gap is 10
  // pixels, one over the other 8, three in a row 20. In the corner case the right marker reaches x
  // 725, past the view's 704.
  const Case cases[] = {
      {"the right one near the view's edge", {{350, 300}, {560, 300}}},
      {"side by side", {{300, 250}, {420, 250}}},
      {"one over the other", {{360, 200}, {360, 300}}},
      {"three in a row", {{200, 250}, {330, 250}, {460, 250}}},
      {"in the top right corner", {{560, 60}, {670, 60}}},
  };
  for (const Case& c : cases) {
    std::vector<Position> positions;
    std::map<std::string, std::string> texts;
    for (size_t i = 0; i < c.markers.size(); ++i) {
      // Keys run "a", "b", "c", so every marker is a beam of its own with its own text.
      const std::string key(1, static_cast<char>('a' + i));
      positions.push_back(At(Ahead(rig, c.markers[i].first, c.markers[i].second), "RegularSteering", key, kWhite));
      texts[key] = "Beam: 66.5 dBA\nOmni: 70.7 dBA";
    }
    layer.SetBeamPositions(positions);
    layer.SetBeamExtraText(texts);
    rig.Frame();
    const std::vector<ZqRectangle2<float>> markers = layer.GetMarkerRectangles();
    const std::vector<ZqRectangle2<float>> boxes = layer.GetTextBoxes();
    ASSERT_EQ(boxes.size(), markers.size()) << c.name;
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_GE(boxes[i].GetMinX(), 0.0f) << c.name << " " << i;
      EXPECT_LE(boxes[i].GetMaxX(), 704.0f) << c.name << " " << i;
      for (size_t j = 0; j < boxes.size(); ++j) {
        // Box i belongs to marker i. The pair is skipped because a box would intersect itself, and
        // its contact with its own marker is not judged here.
        if (i == j) continue;
        EXPECT_FALSE(boxes[i].Intersects(boxes[j])) << c.name << ": boxes " << i << " and " << j;
        EXPECT_FALSE(boxes[i].Intersects(markers[j])) << c.name << ": box " << i << " over marker " << j;
      }
    }
  }
  // A beam with a noise point: the point's own text beside it, the beam's beside its main marker.
  layer.SetBeamPositions(
      {At(Ahead(rig, 200, 250), "NoiseReferenceMain", "c", kWhite),
       Position{Ahead(rig, 500, 250), "NoiseReferenceNoise", "c", "reference", kWhite, false, false}});
  layer.SetBeamExtraText({{"c", "Beam: 61.0 dBA\nOmni: 70.7 dBA"}});
  // Point texts are keyed by beam key and controllable key together, beam texts by the beam key
  // alone. "main" has no entry here, so its lookup falls back to the beam's text.
  layer.SetPointExtraText({{{"c", "reference"}, "Noise: 58.2 dBA"}});
  rig.Frame();
  EXPECT_EQ(layer.GetExtraTextForPoint({"c", "main"}), "Beam: 61.0 dBA\nOmni: 70.7 dBA");
  EXPECT_EQ(layer.GetExtraTextForPoint({"c", "reference"}), "Noise: 58.2 dBA");
  const std::vector<ZqRectangle2<float>> boxes = layer.GetTextBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  // Boxes follow the order of the positions, so index 0 is the main marker and index 1 the noise
  // point.
  EXPECT_GT(boxes[0].size.height, boxes[1].size.height) << "two lines beside the main marker, one beside the noise";
}

TEST(BeamControlLayerTest, ArraysThatCannotSteerVerticallyShowBandsTurnedWithTheView) {
  view_test::ViewImages images;
  ZQ_REQUIRE_VIEW_IMAGES(images);
  // Declared before the camera rig and therefore destroyed after it: the layer is gone before the
  // graph is terminated.
  ListeningGraphRig graph(ListeningBeamFixture::Line(8));
  CameraRig rig(320, 240);
  BeamControlLayer& layer = rig.Push<BeamControlLayer>();
  // From here the layer takes its markers from the graph, so the beams added next appear without a
  // call to SetBeamPositions.
  layer.InitializeBeamControlLayerController(graph.graph);
  graph.AddBeam("a", {-0.5f, 0.0f, 2.0f});
  graph.AddBeam("b", {0.5f, 0.2f, 2.0f});
  EXPECT_FALSE(layer.HasVerticalSteering());
  rig.view.SetViewRotation(ZqAngle<float>::Deg(20.0f), false, true);
  view_test::ExpectMatchesGolden("beam_line_tiles", *rig.Frame());
  const auto rectangles = layer.GetMarkerRectangles();
  // One marker per beam: AddBeam defaults to DAS, which has a single point.
  ASSERT_EQ(rectangles.size(), 2u);
}

TEST(BeamControlLayerTest, WithoutACameraOnlyTheIdlePictureIsDrawnFaintly) {
  view_test::ViewImages images;
  ZQ_REQUIRE_VIEW_IMAGES(images);
  CameraRig rig(320, 240, false, "videoIdle");
  BeamControlLayer& layer = rig.Push<BeamControlLayer>();
  // This point lies straight ahead, so its marker would cover the middle of the idle picture if it
  // were drawn.
  layer.SetBeamPositions({At({0.0f, 0.0f, 1.0f}, "RegularSteering", "a", kWhite)});
  const auto frame = rig.Frame();
  EXPECT_FALSE(layer.IsCameraConnected());
  view_test::ExpectMatchesGolden("beam_idle", *frame);
  // videoIdle is 160 x 120: never wider than a third of the view, 106.7 x 80 pixels, centred.
  EXPECT_EQ(PixelAt(*frame, 104, 120), (Rgb{0, 0, 0})) << "left of the picture";
  // Centred in 320 x 240, the picture spans x 106.7 to 213.3 and y 80 to 160. Hence 113 lies just
  // inside, while 104 and 162 lie just outside.
  EXPECT_TRUE(view_test::Near(PixelAt(*frame, 113, 120), Rgb{10, 10, 10}, 1)) << "its dark ground at a quarter";
  EXPECT_EQ(PixelAt(*frame, 160, 162), (Rgb{0, 0, 0})) << "above the picture";
}

TEST(BeamControlLayerTest, AnEmptyFooterDrawsNoBox) {
  view_test::ViewImages images;
  ZQ_REQUIRE_VIEW_IMAGES(images);
  CameraRig rig(320, 240);
  BeamControlLayer& layer = rig.Push<BeamControlLayer>();
  // The pixel is 5 from the right edge and 3 from the bottom, where the footer's box will lie.
  // Read before any text is set, it shows the bare picture; half-transparent black then halves 40
  // to 20.
  EXPECT_EQ(PixelAt(*rig.Frame(), 315, 3), (Rgb{40, 40, 40}));
  layer.SetBottomRightFooterText("Footer");
  rig.context->RequestRedraw();
  EXPECT_EQ(PixelAt(*rig.Frame(), 315, 3), (Rgb{20, 20, 20})) << "half-transparent black over the picture";
}

TEST(BeamControlLayerTest, AMarkerImageThatCannotBeDecodedFailsOnceAndThenDrawsNothing) {
  // No ViewImages is set up in this test, so the marker's image is not found when the first frame
  // needs it.
  CameraRig rig(320, 240);
  BeamControlLayer& layer = rig.Push<BeamControlLayer>();
  layer.SetBeamPositions({At({0.0f, 0.0f, 1.0f}, "RegularSteering", "a", kWhite)});
  try {
    rig.Frame();
    // Reached only if the frame did not throw. The failure is recorded without ending the test, so
    // the checks below still run.
    ADD_FAILURE() << "the missing image went unnoticed";
  } catch (const ZqException& error) {
    EXPECT_EQ(error.GetKind(), ZqErrorKind::NotFound) << error.what();
  }
  // The failed load is not tried again: a second exception here would escape and fail the test.
  // The centre stays the picture's grey because no marker is drawn.
  const auto frame = rig.Frame();
  EXPECT_EQ(PixelAt(*frame, 160, 120), (Rgb{40, 40, 40}));
  // The layer left the projection as it found it: the next frame places its markers as before.
  rig.Frame();
  // The marker is still placed although its image is missing. A point straight ahead belongs at
  // half the width, 160; a projection left altered by the exception would shift it.
  EXPECT_NEAR(layer.GetMarkerRectangles().at(0).GetCenterX(), 160.0f, 0.01f);
}

}  // namespace

}  // namespace beam_control_layer_test
