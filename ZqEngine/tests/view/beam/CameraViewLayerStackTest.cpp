// Every layer of this family and of the controls over one camera view, pushed in the order a
// window pushes them (beams, plotting controls, zoom strip): each press reaches the layer it is
// meant for, with input as a window sends it.
#include <core/view/beam/BeamControlLayer.h>

#include "BeamLayerFixture.h"
#include "view/controls/FakePlottingControllerLayer.h"
#include "view/opengl/HostInput.h"
#include "visualization/controller/SoundVisualizationTestSupport.h"

#include <core/view/beam/BeamControlLayerController.h>
#include <core/view/controls/PlotRangeAndFrequencySelectors.h>
#include <core/view/controls/ZoomPanRotationControllerLayer.h>

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace camera_view_layer_stack_test {

using beam_test::CameraRig;
using beam_test::ListeningGraphRig;
using controls_test::FakePlottingControllerLayer;

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 480;

class CameraViewLayerStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQ_REQUIRE_VIEW_IMAGES(images);
    sound_visualization_test::SetUpQuietBroadband(*visualization, endpoint);
    beams.InitializeBeamControlLayerController(graph.graph);
    camera.Frame();
  }
  // The middle of a rectangle in view pixels (y up) as a pointer position (y down).
  std::pair<int, int> PointerAt(const ZqRectangle2<float>& rectangle) const {
    return view_test::PointerAt(rectangle, kHeight);
  }

  view_test::ViewImages images;
  AudioEndpoint endpoint{48000.0};
  std::shared_ptr<sound_visualization_test::TestController> visualization =
      std::make_shared<sound_visualization_test::TestController>(false, ZqSoundVisualization::ResolutionModeHigh);
  ListeningGraphRig graph;
  CameraRig camera{kWidth, kHeight};
  BeamControlLayer& beams = camera.Push<BeamControlLayer>();
  FakePlottingControllerLayer& plotting = camera.Push<FakePlottingControllerLayer>(visualization);
  ZoomPanRotationControllerLayer& strip = camera.Push<ZoomPanRotationControllerLayer>();
};

TEST_F(CameraViewLayerStackTest, EachPressReachesTheLayerItIsMeantFor) {
  auto a = graph.AddBeam("a", {0.0f, 0.0f, 3.0f});
  camera.Frame();

  // The frequency band's low grip belongs to the controls, below the strip.
  const std::pair<float, float> band = visualization->GetFrequencySelection();
  const auto [gripX, gripY] = PointerAt(plotting.selectors.GetFrequencyRangeLowHandleRect());
  EXPECT_EQ(camera.input->Press(OpenGlContent::LeftButton, gripX, gripY), &plotting);
  EXPECT_EQ(camera.input->Drag(OpenGlContent::LeftButton, gripX + 40, gripY), &plotting);
  EXPECT_EQ(camera.input->Release(OpenGlContent::LeftButton, gripX + 40, gripY), &plotting);
  EXPECT_GT(visualization->GetFrequencySelection().first, band.first);
  EXPECT_EQ(ListeningGraphRig::MainPoint(*a), (ZqPoint3<float>(0.0f, 0.0f, 3.0f))) << "the beam stayed";

  // A press in the picture goes past the controls to the beams and aims the selected beam.
  const int x = 300;
  const int y = 200;
  EXPECT_EQ(camera.input->Click(x, y), &beams);
  const ZqPoint3<float> aimed = ListeningGraphRig::MainPoint(*a);
  const ZqPoint3<float> expected = camera.ArrayPointUnder(x, y, 3.0f);
  EXPECT_NEAR(aimed.x, expected.x, 0.02f);
  EXPECT_NEAR(aimed.y, expected.y, 0.02f);

  // The strip's buttons lie over the picture and take their presses first.
  const auto [zoomX, zoomY] = PointerAt(strip.GetTextureRect("ZoomInButton"));
  EXPECT_EQ(camera.input->Click(zoomX, zoomY), &strip);
  EXPECT_NEAR(camera.view.GetZoom(), ZoomPanRotationControllerLayer::kZoomInFactor, 1e-5f);
  EXPECT_EQ(ListeningGraphRig::MainPoint(*a), aimed) << "the beam stayed";

  // Other buttons and scrolling go past every layer to the camera view.
  EXPECT_EQ(camera.input->Press(OpenGlContent::RightButton, x, y), &camera.view);
  EXPECT_EQ(camera.input->Scroll(OpenGlContent::ScrollUp, x, y), &camera.view);
}

}  // namespace

}  // namespace camera_view_layer_stack_test
