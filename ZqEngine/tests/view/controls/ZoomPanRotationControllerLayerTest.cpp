// The zoom, pan and rotation strip, with input as a window sends it (layers from the last
// pushed down to the camera view, positions in device pixels from the top-left).
#include <core/view/controls/ZoomPanRotationControllerLayer.h>

#include "listening/beam/ListeningBeamFixture.h"
#include "sensor/ImuSensorBlocks.h"
#include "view/camera/CameraViewFakes.h"
#include "view/opengl/HostInput.h"
#include "view/opengl/ViewImages.h"
#include "view/opengl/ViewTestImages.h"

#include "support/ZqWaitUntil.h"

#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/view/camera/CameraImagePlane.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace zoom_pan_rotation_controller_layer_test {

using camera_test::FakeGroup;
using camera_test::Lens;

namespace {

// The window size before scaling; Open multiplies it by the scale factor. The expected rectangles
// depend on it: the strip's left edge 616 is this width less the panel's 24.
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// Brings an angle into the range from 0 up to 360, also a negative one, because floor rounds down:
// -90 gives -90 - 360 * (-1) = 270, and 360 gives 0.
float Wrapped(float degrees) { return degrees - 360.0f * std::floor(degrees / 360.0f); }

// A camera view on a group with one or two cameras and perhaps an inertial sensor, the strip
// pushed over it.
class ZoomStripTest : public ::testing::Test {
 protected:
  void SetUp() override { ZQ_REQUIRE_VIEW_IMAGES(images); }
  // Called by each test itself, since the cameras and the sensor decide which buttons are shown.
  // They join the group before the view connects to it. The last step draws a frame, so tests can
  // ask the layer for its rectangles straight afterwards.
  void Open(bool twoCameras, bool inertialSensor, int scale = 1) {
    group->AddVideo(Lens(60));
    if (twoCameras) group->AddVideo(Lens(60));
    if (inertialSensor) group->AddSensor(imu_test::ImuDescription());
    view.ConnectTo(group, "array");
    context = std::make_unique<OffscreenOpenGlContext>(kWidth * scale, kHeight * scale);
    context->SetScaleFactor(scale);
    context->SetContent(&view);
    view.GetPrimaryCameraImagePlane()->GiveFrameForDrawing(camera_test::Picture(64, 48, {90, 110, 130}));
    input = std::make_unique<view_test::HostInput>(*context, view);
    // Pushed over the view, the layer is offered input first; what it doesn't take reaches the
    // view, and the tests tell the two apart by the pointer returned.
    input->Push(layer);
    Frame();
  }
  // The input goes first because it was built on the context. Tests that open the strip several
  // times also call this by hand, at first with both pointers still empty, when the resets do
  // nothing.
  void TearDown() override {
    input.reset();
    context.reset();
  }
  // Asks for a redraw before reading back, so that changes since the last frame are in the
  // picture. Many callers drop the image and only want the frame drawn.
  std::shared_ptr<RawRgbImage> Frame() {
    context->RequestRedraw();
    return context->ReadPixelBuffer(3);
  }
  // A press and release in the middle of the named button.
  OpenGlContent* ClickButton(const std::string& name) {
    // The layer's rectangles count y from the bottom, input counts it from the top, so y is
    // flipped with the context's own height, which also fits a scaled window. In the five-button
    // layout ZoomInButton is {616, 308, 24, 20}: its centre (628, 318) is clicked at (628, 162).
    const ZqRectangle2<float> rectangle = layer.GetTextureRect(name);
    const int x = static_cast<int>(rectangle.GetCenterX());
    const int y = context->GetViewHeight() - static_cast<int>(rectangle.GetCenterY());
    return input->Click(x, y);
  }

  view_test::ViewImages images;
  std::shared_ptr<FakeGroup> group = std::make_shared<FakeGroup>("MicrophoneArray");
  CameraView view;
  // Initialised from the view, so it must stay declared after it.
  ZoomPanRotationControllerLayer layer{view};
  std::unique_ptr<OffscreenOpenGlContext> context;
  std::unique_ptr<view_test::HostInput> input;
};

// Both panels add up the same way: the buttons, the slider's 102 and a margin of 6 at each end.
// Seven buttons give 140 + 102 + 12 = 254, five give 100 + 102 + 12 = 214.
TEST_F(ZoomStripTest, LaysOutTheShownButtonsAndTheSliderOnThePanel) {
  struct Layout {
    bool twoCameras;
    bool inertialSensor;
    ZqRectangle2<float> panel;
    std::vector<std::pair<std::string, ZqRectangle2<float>>> buttons;
    ZqRectangle2<float> slider;
  };
  // Rounds to 160 as a float, so the lowest button starts at 166 and the slider of the full strip
  // at 226, just where ZoomOutButton ends (206 + 20).
  const float third = kHeight * 0.33333334f;
  const Layout layouts[] = {
      // Every button: seven of 20 pixels above and below the slider's 12 x 102.
      {true,
       true,
       {616, third, 24, 254},
       {{"AutoRotateButton", {616, 388, 24, 20}},
        {"RotateClockWiseButton", {616, 368, 24, 20}},
        {"RotateCounterClockWiseButton", {616, 348, 24, 20}},
        {"ZoomInButton", {616, 328, 24, 20}},
        {"SelectCameraButton", {616, 166, 24, 20}},
        {"ResetButton", {616, 186, 24, 20}},
        {"ZoomOutButton", {616, 206, 24, 20}}},
       {622, third + 66, 12, 102}},
      // Without automatic rotation the upper three move up by a button, without a second camera
      // the lower two and the slider move down by one.
      {false,
       false,
       {616, third, 24, 214},
       {{"RotateClockWiseButton", {616, 348, 24, 20}},
        {"RotateCounterClockWiseButton", {616, 328, 24, 20}},
        {"ZoomInButton", {616, 308, 24, 20}},
        {"ResetButton", {616, 166, 24, 20}},
        {"ZoomOutButton", {616, 186, 24, 20}}},
       {622, third + 46, 12, 102}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.twoCameras ? "every button" : "five buttons");
    // Open adds cameras to the group, so a reused group would bring the first case's two cameras
    // into the second.
    group = std::make_shared<FakeGroup>("MicrophoneArray");
    TearDown();
    Open(layout.twoCameras, layout.inertialSensor);
    EXPECT_EQ(layer.GetBackgroundRect(), layout.panel);
    for (const auto& [name, rectangle] : layout.buttons) {
      EXPECT_EQ(layer.GetTextureRect(name), rectangle) << name;
    }
    EXPECT_EQ(layer.GetSliderRect(), layout.slider);
    EXPECT_EQ(layer.GetHeightForTextureButtons(), 20.0f);
  }
}

TEST_F(ZoomStripTest, ButtonsTurnZoomResetAndStepCameras) {
  Open(true, false);
  struct Case {
    const char* button;
    float zoom;
    float rotationDegrees;
    size_t camera;
  };
  // The rows are one sequence, each starting from the state the row before left. A zoom step is
  // the fourth root of two, so four steps in double the zoom, and a step out (0.8408964) undoes a
  // step in. A clockwise quarter turn from 0 reads as 270.
  const Case cases[] = {
      {"ZoomInButton", 1.1892071f, 0.0f, 0},
      {"ZoomInButton", 1.1892071f * 1.1892071f, 0.0f, 0},
      {"ZoomOutButton", 1.1892071f * 1.1892071f * 0.8408964f, 0.0f, 0},
      {"RotateClockWiseButton", 1.1892071f * 1.1892071f * 0.8408964f, 270.0f, 0},
      // The reset turns a rotation set by hand back upright too.
      {"ResetButton", 1.0f, 0.0f, 0},
      {"RotateCounterClockWiseButton", 1.0f, 90.0f, 0},
      {"RotateCounterClockWiseButton", 1.0f, 180.0f, 0},
      {"SelectCameraButton", 1.0f, 180.0f, 1},
      {"SelectCameraButton", 1.0f, 180.0f, 0},
      {"ResetButton", 1.0f, 0.0f, 0},
  };
  for (const Case& c : cases) {
    // A turn is animated and refused while it runs: let it end.
    ASSERT_TRUE(ZqWaitUntil([&] {
      Frame();
      return !view.IsRotationAnimating();
    }));
    EXPECT_EQ(ClickButton(c.button), &layer) << c.button;
    EXPECT_NEAR(view.GetZoom(), c.zoom, 1e-5f) << c.button;
    // The small shift keeps an angle a hair below zero from wrapping to nearly 360: -0.0001
    // becomes 0.0009, well within the tolerance of 0.01.
    EXPECT_NEAR(Wrapped(view.GetViewRotation().Deg() + 0.001f), c.rotationDegrees, 0.01f) << c.button;
    EXPECT_EQ(view.GetSelectedCameraIndex(), c.camera) << c.button;
    Frame();
  }
}

TEST_F(ZoomStripTest, AButtonShowsPressedUntilTheRelease) {
  Open(false, false);
  const ZqRectangle2<float> zoomIn = layer.GetTextureRect("ZoomInButton");
  const int x = static_cast<int>(zoomIn.GetCenterX());
  const int y = kHeight - static_cast<int>(zoomIn.GetCenterY());
  EXPECT_EQ(input->Press(OpenGlContent::LeftButton, x, y), &layer);
  EXPECT_EQ(layer.GetButtonState("ZoomInButton"), ZoomPanRotationControllerLayer::Pressed);
  // The press holds on to the pointer: x is 628, so the drag ends at 678, beyond the strip and
  // even the window's 640 pixels, and still goes to the layer until the release.
  EXPECT_EQ(input->Drag(OpenGlContent::LeftButton, x + 50, y), &layer) << "a drag after a button press is taken";
  EXPECT_EQ(layer.GetButtonState("ZoomInButton"), ZoomPanRotationControllerLayer::Pressed);
  EXPECT_EQ(input->Release(OpenGlContent::LeftButton, x + 50, y), &layer);
  EXPECT_EQ(layer.GetButtonState("ZoomInButton"), ZoomPanRotationControllerLayer::Normal);
  EXPECT_EQ(input->Release(OpenGlContent::LeftButton, x, y), &view) << "no press of the strip";
}

TEST_F(ZoomStripTest, AutomaticRotationIsSwitchedAndThenTurnsTheQuarterTurnButtonsOff) {
  Open(false, true);
  ASSERT_TRUE(view.AutomaticRotationPossible());
  // Read while the button still works; the click further down goes to this place directly.
  const ZqRectangle2<float> clockwise = layer.GetTextureRect("RotateClockWiseButton");
  EXPECT_EQ(ClickButton("AutoRotateButton"), &layer);
  EXPECT_TRUE(view.AutomaticRotationEnabled());
  // A switch shows On or Normal after the click, so a maintainer must not expect Pressed here as
  // with the zoom buttons.
  EXPECT_EQ(layer.GetButtonState("AutoRotateButton"), ZoomPanRotationControllerLayer::On) << "never pressed";
  Frame();
  // The quarter-turn buttons ignore clicks: the press goes on to the slider test and then below.
  EXPECT_EQ(input->Click(static_cast<int>(clockwise.GetCenterX()), kHeight - static_cast<int>(clockwise.GetCenterY())),
            &view);
  EXPECT_EQ(ClickButton("AutoRotateButton"), &layer);
  EXPECT_FALSE(view.AutomaticRotationEnabled());
  EXPECT_EQ(layer.GetButtonState("AutoRotateButton"), ZoomPanRotationControllerLayer::Normal);
}

TEST_F(ZoomStripTest, TheSliderMapsItsTravelToTheZoomRange) {
  Open(true, true);
  // The handle is 12 pixels high and its centre stays inside the slider, which takes 6 pixels off
  // each end of the 102 and leaves 90 for the range from 0.5 to 10. Height 277 is 45 pixels up the
  // travel: 0.5 + 9.5 * 45 / 90 = 5.25.
  const ZqRectangle2<float> slider = layer.GetSliderRect();  // 226 to 328: travel from 232 to 322
  const int x = static_cast<int>(slider.GetCenterX());
  struct Case {
    int y;  // bottom-up
    float zoom;
  };
  const Case presses[] = {
      {227, 0.5f},                                 // below the travel: the minimum
      {232, 0.5f},  {277, 0.5f + 9.5f * 45 / 90},  // halfway
      {322, 10.0f}, {327, 10.0f},                  // above it: the maximum
  };
  for (const Case& c : presses) {
    EXPECT_EQ(input->Press(OpenGlContent::LeftButton, x, kHeight - c.y), &layer) << c.y;
    EXPECT_NEAR(view.GetZoom(), c.zoom, 1e-5f) << c.y;
    input->Release(OpenGlContent::LeftButton, x, kHeight - c.y);
  }
  // A drag follows wherever it goes.
  input->Press(OpenGlContent::LeftButton, x, kHeight - 277);
  // Only the height counts during a drag, though x is now far off the strip: 250 is 18 pixels up
  // the travel, which gives 2.4.
  input->Drag(OpenGlContent::LeftButton, x + 100, kHeight - 250);
  EXPECT_NEAR(view.GetZoom(), 0.5f + 9.5f * 18 / 90, 1e-5f);
  input->Drag(OpenGlContent::LeftButton, x, 0);
  EXPECT_EQ(view.GetZoom(), 10.0f);
  input->Release(OpenGlContent::LeftButton, x, 0);
  // A new frame before the handle is asked for. At the maximum its centre is at 322, so its lower
  // edge is at 316.
  Frame();
  EXPECT_EQ(layer.GetSliderHandleRect(), (ZqRectangle2<float>(x - 6.0f, 316.0f, 12.0f, 12.0f))) << "at the top";
  EXPECT_EQ(ClickButton("ZoomInButton"), &layer);
  EXPECT_EQ(view.GetZoom(), 10.0f) << "zooming in at the maximum stays there";
}

TEST_F(ZoomStripTest, OnlyLeftPressesOnTheStripAreTaken) {
  Open(false, false);
  const ZqRectangle2<float> zoomIn = layer.GetTextureRect("ZoomInButton");
  const int x = static_cast<int>(zoomIn.GetCenterX());
  const int y = kHeight - static_cast<int>(zoomIn.GetCenterY());
  EXPECT_EQ(input->Press(OpenGlContent::RightButton, x, y), &view);
  EXPECT_EQ(input->Press(OpenGlContent::OtherButton, x, y), &view);
  EXPECT_EQ(input->Press(OpenGlContent::LeftButton, 20, 20), &view) << "beside the strip";
  // The press before it went to the view, so the drag does too, and the zoom checked next is
  // unchanged.
  EXPECT_EQ(input->Drag(OpenGlContent::LeftButton, 25, 20), &view);
  EXPECT_EQ(view.GetZoom(), 1.0f);
  // A double click counts as a press of the button, and the zoom has already changed before any
  // release.
  EXPECT_EQ(input->Press(OpenGlContent::LeftButtonDoubleClick, x, y), &layer);
  EXPECT_NEAR(view.GetZoom(), 1.1892071f, 1e-5f);
}

TEST_F(ZoomStripTest, ZoomsAboutTheSelectedBeamsPointOnTheScreen) {
  ListeningBeamFixture listening;
  auto beam = listening.UpBeam(ZqBeam::DAS);
  // Off the axis on purpose: a point in the middle of the picture would stay in place under any
  // zoom, and the test would prove nothing.
  const ZqPoint3<float> point(0.8f, -0.5f, 3.0f);
  beam->GetSpatialController()->GetMainControllable()->SetFocalPoint(point);
  Open(false, false);
  layer.SetSelectedBeam(beam);
  // Where the room projection shows the point, in window pixels, at the view's zoom and pan.
  const auto windowPoint = [&] {
    // The half angle of the 60 degree lens. At zoom 1 without pan the point lies at about (467.8,
    // 147.6). Zoomed twice without a pan, its x would move to about 529; a pan of about -0.135 in
    // x holds it in place.
    const double t = std::tan(30.0 * M_PI / 180.0);
    const double ndcX = view.GetZoom() * (point.x / point.z / t + view.GetPan().x);
    const double ndcY = view.GetZoom() * (double(kWidth) / kHeight) * (point.y / point.z / t - view.GetPan().y);
    return std::make_pair((ndcX + 1.0) * kWidth / 2.0, (ndcY + 1.0) * kHeight / 2.0);
  };
  const auto before = windowPoint();
  ClickButton("ZoomInButton");
  ClickButton("ZoomInButton");
  EXPECT_NEAR(view.GetZoom(), 1.1892071f * 1.1892071f, 1e-5f);
  const auto after = windowPoint();
  EXPECT_NEAR(after.first, before.first, 1.5);
  EXPECT_NEAR(after.second, before.second, 1.5);
  EXPECT_NE(view.GetPan(), ZqPoint2<float>(0.0f, 0.0f));
  beam->TerminateGraph();
}

TEST_F(ZoomStripTest, ASelectedBeamWithoutAMainPointZoomsAboutTheCentre) {
  ListeningBeamFixture listening;
  auto beam = listening.UpBeam(ZqBeam::DAS);
  const std::shared_ptr<SpatialController> controller = beam->GetSpatialController();
  const std::shared_ptr<SpatialControllable> main = controller->GetMainControllable();
  // Kept before the removal, because the same point type is needed to hand the main point back at
  // the end.
  const SpatialControllable::PointType type = main->GetPointType();
  controller->RemoveSpatialControllable(main);
  ASSERT_FALSE(controller->HasMainControllable());
  Open(false, false);
  layer.SetSelectedBeam(beam);
  EXPECT_EQ(ClickButton("ZoomInButton"), &layer);
  EXPECT_NEAR(view.GetZoom(), 1.1892071f, 1e-5f);
  EXPECT_EQ(view.GetPan(), ZqPoint2<float>(0.0f, 0.0f));
  // The beam takes its main point down with it.
  controller->AddSpatialControllable(main, type);
  beam->TerminateGraph();
}

TEST_F(ZoomStripTest, DrawsThePanelTheSliderAndTheButtons) {
  for (int scale : {1, 2}) {
    group = std::make_shared<FakeGroup>("MicrophoneArray");
    TearDown();
    Open(true, true, scale);
    // Puts the handle between the ends of its travel, so the image shows where the zoom places it.
    view.SetZoom(2.5f);
    const ZqRectangle2<float> zoomOut = layer.GetTextureRect("ZoomOutButton");
    // Held down while the frame is read, so the golden image includes a pressed button; the
    // release comes only after the comparison.
    input->Press(OpenGlContent::LeftButton, static_cast<int>(zoomOut.GetCenterX()),
                 context->GetViewHeight() - static_cast<int>(zoomOut.GetCenterY()));
    view_test::ExpectMatchesGolden("zoom_strip_scale" + std::to_string(scale), *Frame());
    input->Release(OpenGlContent::LeftButton, 0, 0);
  }
}

}  // namespace

}  // namespace zoom_pan_rotation_controller_layer_test
