/*
 * Drives a camera view through its public calls and compares zoom, pan, rotation, camera choice,
 * layers and layout state with numbers worked out by hand. Tests that depend on a lens or a view
 * size call Attach() first, which sets the lens and then puts the view on an offscreen context.
 * Draw() follows where a result comes from a drawn frame, as with a running rotation or a layer's
 * projections. The remaining tests use the view without any context.
 */
#include <core/view/camera/CameraView.h>

#include "CameraViewFakes.h"
#include "view/opengl/ViewImages.h"

#include <core/scene/ZqVideoLayoutState.h>
#include <core/view/camera/CameraViewLayer.h>
#include <core/view/opengl/OffscreenOpenGlContext.h>

#include "support/ZqErrorText.h"
#include "support/ZqScopedWallClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace camera_view_test {

using camera_test::FakeGroup;
using camera_test::Lens;

namespace {

// Brings an angle into the range from 0 to 360, so that angles a full turn apart compare equal:
// -10 becomes 350 and 370 becomes 10. An angle just below 0 lands near 360, so an expected value
// close to 0 needs an offset first.
float Wrapped(float degrees) { return degrees - 360.0f * std::floor(degrees / 360.0f); }

// A camera view on an offscreen surface, its plane showing pushed pictures through `lens`.
class CameraViewTest : public ::testing::Test {
 protected:
  // The lens goes in before the context takes the view, and the tests then read a zoom and frustum
  // fitted to it without drawing a frame. A null lens leaves the plane untouched.
  void Attach(int width, int height, std::shared_ptr<const CameraLens> lens) {
    if (lens) {
      view.GetPrimaryCameraImagePlane()->SetManualPushEnabled(true);
      view.GetPrimaryCameraImagePlane()->SetCameraLens(std::move(lens));
    }
    context = std::make_unique<OffscreenOpenGlContext>(width, height);
    context->SetContent(&view);
  }
  // The pixels are dropped; reading them back is there to have the frame drawn before the test
  // goes on.
  void Draw() {
    context->RequestRedraw();
    context->ReadPixelBuffer(3);
  }
  // The context was given a plain pointer to the view, so it goes while the view still exists.
  void TearDown() override { context.reset(); }

  CameraView view;
  std::unique_ptr<OffscreenOpenGlContext> context;
};

TEST_F(CameraViewTest, TheFrustumFollowsTheLens) {
  Attach(400, 300, Lens(60));
  const CameraView::Frustum frustum = view.GetFrustum();
  // Half the field is 30 degrees: tan 30 = 0.57735, times 0.01 gives 0.0057735. The height is 300
  // / 400 of the width, so top and bottom are 0.75 of that, 0.0043301.
  EXPECT_NEAR(frustum.left, -0.0057735f, 1e-7f);
  EXPECT_NEAR(frustum.right, 0.0057735f, 1e-7f);
  EXPECT_NEAR(frustum.bottom, -0.0043301f, 1e-7f);
  EXPECT_NEAR(frustum.top, 0.0043301f, 1e-7f);
  EXPECT_EQ(view.GetZoom(), 1.0f);
}

TEST_F(CameraViewTest, ALensWiderThanNinetyDegreesStartsZoomedToFill) {
  Attach(400, 300, Lens(120));
  // 1.3333 equals 400 / 300, the view's width over its height. The 60 degree lens at the same size
  // stays at 1.
  EXPECT_NEAR(view.GetZoom(), 1.3333333f, 1e-5f);
}

TEST_F(CameraViewTest, WithoutALensTheFieldOfViewIsNinetyDegrees) {
  Attach(400, 300, nullptr);
  // Half of 90 degrees has a tangent of 1, which leaves the bare factor 0.01.
  EXPECT_NEAR(view.GetFrustum().right, 0.01f, 1e-7f);
  EXPECT_EQ(view.GetZoom(), 1.0f);
}

TEST_F(CameraViewTest, ScrollingZoomsInStepsWithinTheLimits) {
  Attach(320, 240, Lens(60));
  struct Case {
    float zoom;
    OpenGlContent::MouseScrollDirection direction;
    float expected;
  };
  // A fixed step of 0.04 accounts for the table: 2.0 goes down to 1.96, 0.52 would reach 0.48 and
  // is held at 0.5, and 9.98 would reach 10.02 and is held at 10. Scrolling sideways counts as
  // handled but leaves the zoom alone, and a zoom that is not a number ends at the lower limit.
  const Case cases[] = {
      {9.98f, OpenGlContent::ScrollUp, 10.0f},  {10.0f, OpenGlContent::ScrollUp, 10.0f},
      {0.52f, OpenGlContent::ScrollDown, 0.5f}, {2.0f, OpenGlContent::ScrollDown, 1.96f},
      {2.0f, OpenGlContent::ScrollLeft, 2.0f},  {std::nanf(""), OpenGlContent::ScrollUp, 0.5f},
  };
  for (const Case& c : cases) {
    view.SetZoom(c.zoom);
    EXPECT_TRUE(view.HandleMouseScroll(c.direction, 160, 120));
    EXPECT_NEAR(view.GetZoom(), c.expected, 1e-5f) << c.zoom << " " << c.direction;
  }
}

TEST_F(CameraViewTest, ZoomingAboutThePointerKeepsThePointInPlace) {
  Attach(320, 240, Lens(60));
  // The pointer at the right edge's middle: 1 half width right of the centre.
  view.ZoomTo(2.0f, ZqPoint2<int>(320, 120));
  EXPECT_EQ(view.GetZoom(), 2.0f);
  // The point shows at zoom x (position + pan). It was at 1 with zoom 1 and no pan, so 2 x (1 +
  // pan) = 1 gives a pan of -0.5.
  EXPECT_NEAR(view.GetPan().x, 1.0f / 2.0f - 1.0f, 1e-6f);
  EXPECT_NEAR(view.GetPan().y, 0.0f, 1e-6f);
}

TEST_F(CameraViewTest, RotatesTheShortWayRoundWithAnAnimationOfAQuarterSecond) {
  // The clock stands still unless the test sets it, so the animation advances by exact amounts:
  // 125000 microseconds are half of the quarter second.
  ZqScopedWallClock clock(1000);
  Attach(320, 240, Lens(60));
  view.SetViewRotation(ZqAngle<float>::Deg(350.0f), false, true);
  EXPECT_NEAR(Wrapped(view.GetViewRotation().Deg()), 350.0f, 1e-3f);
  view.SetViewRotation(ZqAngle<float>::Deg(10.0f), true, true);
  EXPECT_TRUE(view.IsRotationAnimating());
  // Refused while the animation runs.
  view.SetViewRotation(ZqAngle<float>::Deg(200.0f), true, true);
  // GetViewRotation() already gives the target while the animation runs; GetCurrentRotation()
  // gives the angle reached so far.
  EXPECT_NEAR(Wrapped(view.GetViewRotation().Deg()), 10.0f, 1e-3f);
  // Halfway in time: 0.52 - 0.52 cos(1.125 pi / 2) of the 20 degrees, past 0.
  clock.Set(1000, 125000);
  Draw();
  // The short way from 350 to 10 is 20 degrees forward. 0.62145 of that is 12.43, which gives
  // 362.43 and wraps to 2.43.
  EXPECT_NEAR(Wrapped(view.GetCurrentRotation().Deg()), Wrapped(350.0f + 20.0f * 0.62145f), 0.01f);
  clock.Set(1000, 250000);
  Draw();
  EXPECT_FALSE(view.IsRotationAnimating());
  EXPECT_NEAR(Wrapped(view.GetCurrentRotation().Deg()), 10.0f, 1e-3f);
}

TEST_F(CameraViewTest, ARotationWithinAHundredthOfARadianChangesNothing) {
  Attach(320, 240, Lens(60));
  view.SetViewRotation(ZqAngle<float>::Deg(30.0f), false, false);
  int signals = 0;
  // Connected after the first rotation, so that one is not counted.
  const ZqScopedConnection counting = ZqScopedConnection::Create(view.panZoomChangedSignal.connect([&] { ++signals; }));
  // Half a degree is 0.0087 radians, below the limit of 0.01. The ignored angle is not kept
  // either: 31 is again only half a degree from 30.5, yet it takes effect below because it is
  // compared with 30.
  view.SetViewRotation(ZqAngle<float>::Deg(30.5f), true, true);
  EXPECT_EQ(signals, 0);
  EXPECT_FALSE(view.IsRotationAnimating());
  view.SetViewRotation(ZqAngle<float>::Deg(31.0f), false, true);
  EXPECT_EQ(signals, 1);
}

TEST_F(CameraViewTest, KeepsTheSelectedCameraWhileTheNewGroupHasIt) {
  auto three = std::make_shared<FakeGroup>();
  for (int i = 0; i < 3; ++i) three->AddVideo(Lens(60));
  auto one = std::make_shared<FakeGroup>();
  one->AddVideo(Lens(60));
  view.ConnectTo(three, "three");
  EXPECT_EQ(view.GetCameraCount(), 3u);
  EXPECT_TRUE(view.MultiCameraSupport());
  view.SelectCameraIndex(2);
  EXPECT_EQ(view.GetSelectedCameraStreamIdentifier(), (StreamIdentifier{0, 2}));
  // Connecting again keeps index 2, as the group still has three cameras. The group with one
  // camera has no index 2, so the choice falls back to 0.
  view.ConnectTo(three, "three");
  EXPECT_EQ(view.GetSelectedCameraIndex(), 2u);
  view.ConnectTo(one, "one");
  EXPECT_EQ(view.GetSelectedCameraIndex(), 0u);
  EXPECT_FALSE(view.MultiCameraSupport());
  view.SelectNextCamera();
  EXPECT_EQ(view.GetSelectedCameraIndex(), 0u);
  EXPECT_EQ(view.ConvertStreamIdentiferToCameraIndex(StreamIdentifier{0, 0}), 0u);
}

TEST_F(CameraViewTest, AGroupWithoutVideoLeavesThePlaneHidden) {
  auto group = std::make_shared<FakeGroup>("ExternalVideoFeed");
  view.ConnectTo(group, "none");
  EXPECT_EQ(view.GetCameraCount(), 0u);
  EXPECT_TRUE(view.GetPrimaryCameraImagePlane()->IsHidden());
  EXPECT_FALSE(view.AutomaticRotationPossible());
}

class TestLayer : public CameraViewLayer {
 public:
  TestLayer(CameraView& view, std::string id, std::vector<std::string>& resets) : mId(std::move(id)), mResets(resets) {
    // Registers in the body, when mId and mResets are already set, so a call back into the layer
    // finds them.
    view.RegistrerLayer(*this, mId);
  }
  std::string GetId() override { return mId; }
  void ResetLayer() override { mResets.push_back(mId); }
  void GLInit(OpenGlView&) override {}
  void GLDestroy() override {}
  void GLDraw() override {}

 private:
  std::string mId;
  std::vector<std::string>& mResets;
};

TEST_F(CameraViewTest, FindsAndResetsItsLayersById) {
  std::vector<std::string> resets;
  // Registered in the reverse order of their ids: the resets expected below come sorted by id, not
  // in order of registration.
  TestLayer second(view, "com.brellix.ui.Second", resets);
  TestLayer first(view, "com.brellix.ui.First", resets);
  EXPECT_EQ(view.GetLayer("com.brellix.ui.First"), &first);
  EXPECT_EQ(ZqErrorText<std::range_error>([&] { view.GetLayer("com.brellix.ui.Missing"); }),
            "CameraView::GetLayer() could not find layer: com.brellix.ui.Missing");
  // Deleting an unknown id is accepted quietly, while looking one up throws.
  view.DeleteLayer("com.brellix.ui.Missing");
  view.SetZoom(3.0f);
  view.SetPan(ZqPoint2<float>(0.5f, 0.25f));
  view.ResetUI();
  EXPECT_EQ(resets, (std::vector<std::string>{"com.brellix.ui.First", "com.brellix.ui.Second"}));
  EXPECT_EQ(view.GetZoom(), 1.0f);
  EXPECT_EQ(view.GetPan(), ZqPoint2<float>(0.0f, 0.0f));
  view.DeleteLayer("com.brellix.ui.First");
  EXPECT_THROW(view.GetLayer("com.brellix.ui.First"), std::range_error);
}

TEST_F(CameraViewTest, PrefersFourToThree) {
  struct Case {
    ZqSize2<float> available;
    ZqSize2<float> preferred;
  };
  // The preferred size covers the available one and grows the side that is too short: 800 x 400
  // keeps its width and gets 800 x 3 / 4 = 600 in height, 400 x 800 keeps its height and gets 800
  // x 4 / 3 = 1066.67 in width.
  const Case cases[] = {
      {{800, 400}, {800, 600}},
      {{400, 800}, {1066.6667f, 800}},
      {{400, 300}, {400, 300}},
  };
  for (const Case& c : cases) {
    const ZqSize2<float> size = view.GetPreferredSize(c.available);
    EXPECT_NEAR(size.width, c.preferred.width, 1e-3f) << c.available.width << "x" << c.available.height;
    EXPECT_NEAR(size.height, c.preferred.height, 1e-3f);
  }
}

TEST_F(CameraViewTest, AnUnconnectedViewStatesOneEmptySource) {
  const auto state = view.GetState();
  EXPECT_EQ(state->GetLayoutType(), ZqVideoLayoutState::VideoLayout_1x1);
  ASSERT_EQ(state->GetVideoSources().size(), 1u);
  EXPECT_EQ(state->GetVideoSources()[0].uniqueIdentifier, "");
  EXPECT_EQ(state->GetVideoSources()[0].streamGroupIndex, 0u);
  EXPECT_EQ(state->GetVideoSources()[0].streamIndex, 0u);
}

TEST_F(CameraViewTest, TakesBackTheLayoutItGave) {
  Attach(320, 240, Lens(60));
  std::vector<std::string> states;
  const ZqScopedConnection recording =
      ZqScopedConnection::Create(view.stateChangedSignal.connect([&](std::string type) { states.push_back(type); }));
  ZqVideoLayoutState::VideoSource source;
  // Zoom and pan are exact in binary, so they are compared for equality below; the rotation passes
  // through a conversion to degrees and gets a tolerance.
  source.zoom = 2.5f;
  source.pan = ZqPoint2<float>(0.25f, -0.125f);
  source.rotation = ZqAngle<float>::Deg(45.0f);
  source.grayScale = true;
  view.SetState(std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                                     std::vector<ZqVideoLayoutState::VideoSource>{source}));
  const ZqVideoLayoutState::VideoSource back = view.GetState()->GetVideoSources().at(0);
  EXPECT_EQ(back.zoom, 2.5f);
  EXPECT_EQ(back.pan, source.pan);
  EXPECT_NEAR(back.rotation.Deg(), 45.0f, 1e-3f);
  EXPECT_TRUE(back.grayScale);
  EXPECT_FALSE(states.empty());
  // Only the last signal is checked, so the view may send several while it takes over a state.
  EXPECT_EQ(states.back(), "ZqVideoLayoutState");
  view.SetState(std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                                     std::vector<ZqVideoLayoutState::VideoSource>{}));
  EXPECT_EQ(view.GetZoom(), 2.5f) << "a state without entries changes nothing";
}

TEST_F(CameraViewTest, PansWithTheRightButtonAndTheTrackpad) {
  Attach(320, 240, Lens(60));
  view.SetZoom(2.0f);
  view.HandleMousePressed(OpenGlContent::RightButton, 160, 120);
  // The pointer moves from 160, 120 to 240, 80. Both axes are divided by half the width, 160: 80 /
  // 160 / 2 = 0.25 and -40 / 160 / 2 = -0.125.
  view.HandleMouseDragged(OpenGlContent::RightButton, 240, 80, 160, 120);
  // 80 pixels are half of half the width: 0.5 units, divided by the zoom; 40 up are -0.25.
  EXPECT_NEAR(view.GetPan().x, 0.25f, 1e-6f);
  EXPECT_NEAR(view.GetPan().y, -0.125f, 1e-6f);
  view.HandleMouseDragged(OpenGlContent::LeftButton, 0, 0, 160, 120);
  EXPECT_NEAR(view.GetPan().x, 0.25f, 1e-6f) << "other buttons do not pan";
  // At this zoom the trackpad adds 0.01 for each unit to the pan already there: 0.25 + 0.1 and
  // -0.125 - 0.2.
  view.HandlePanning(10.0f, -20.0f);
  EXPECT_NEAR(view.GetPan().x, 0.35f, 1e-6f);
  EXPECT_NEAR(view.GetPan().y, -0.325f, 1e-6f);
}

TEST_F(CameraViewTest, DelaysTheVideoByTheSoundsTravelTime) {
  // Sound at 343.5 metres a second takes one second for this distance.
  view.HeightUpdated(343.5);
  EXPECT_NEAR(view.GetPrimaryCameraImagePlane()->GetFrameDelay(), 1.0, 1e-9);
  view.SetShouldCalculateFrameDelay(false);
  EXPECT_EQ(view.GetPrimaryCameraImagePlane()->GetFrameDelay(), 0.0);
  // The delay returns without another HeightUpdated(), so the view has to keep the distance while
  // the calculation is off.
  view.SetShouldCalculateFrameDelay(true);
  EXPECT_NEAR(view.GetPrimaryCameraImagePlane()->GetFrameDelay(), 1.0, 1e-9);
}

TEST_F(CameraViewTest, TheVideoQuadCoversTheViewOnTheRoomPlane) {
  Attach(400, 300, Lens(60));
  const ZqQuad3<float> quad = view.GetVideoQuad();
  // tan(30 degrees) x 0.7 across, three quarters of it up and down, at z = 0.7.
  const float x = 0.7f * 0.57735027f;
  const float y = 0.75f * x;
  // x is about 0.404 and y about 0.303, with y pointing up. The quad follows from lens and view
  // size alone; no frame is drawn.
  EXPECT_NEAR(quad.topLeft.x, -x, 1e-5f);
  EXPECT_NEAR(quad.topLeft.y, y, 1e-5f);
  EXPECT_NEAR(quad.bottomRight.x, x, 1e-5f);
  EXPECT_NEAR(quad.bottomRight.y, -y, 1e-5f);
  EXPECT_NEAR(quad.topRight.z, 0.7f, 1e-5f);
}

// Places the camera-space corners of the video quad in view pixels from inside its GLDraw.
class ConvertingLayer : public CameraViewLayer {
 public:
  explicit ConvertingLayer(CameraView& view) : mView(view) {}
  std::string GetId() override { return "com.brellix.ui.ConvertingLayer"; }
  void GLInit(OpenGlView&) override {}
  void GLDestroy() override {}
  void GLDraw() override {
    // The room projection is still current: a pointer position onto the room plane.
    centre = mView.GetViewToCameraProjection().UnprojectViewPoint({160.0f, 60.0f}, true);
    // From here until the pop the flat projection is current, so the pointer position had to be
    // converted before. The converter is used only between push and pop.
    CameraView::CameraToViewCoordinateConverter& converter = mView.PushOrthogonal2dProjection();
    topLeft = converter.ProjectCameraPointToView(mView.GetVideoQuad().topLeft);
    bottomRight = converter.ProjectCameraPointToView(mView.GetVideoQuad().bottomRight);
    mView.PopOrthogonal2dProjection();
  }
  ZqPoint3<float> centre;
  ZqPoint2<float> topLeft;
  ZqPoint2<float> bottomRight;

 private:
  CameraView& mView;
};

TEST_F(CameraViewTest, ConvertsBetweenViewPixelsAndCameraSpace) {
  ConvertingLayer layer(view);
  Attach(320, 240, Lens(60));
  context->PushLayer(&layer);
  Draw();
  // These view pixels count y from the bottom, so the top edge is at 240. The pointer position
  // given to UnprojectViewPoint() counts from the top.
  EXPECT_NEAR(layer.topLeft.x, 0.0f, 1e-3f);
  EXPECT_NEAR(layer.topLeft.y, 240.0f, 1e-3f);
  EXPECT_NEAR(layer.bottomRight.x, 320.0f, 1e-3f);
  EXPECT_NEAR(layer.bottomRight.y, 0.0f, 1e-3f);
  // 60 pixels below the top edge, in the middle: a quarter of the half height up, on z = 0.7.
  EXPECT_NEAR(layer.centre.x, 0.0f, 1e-5f);
  // The pointer is 60 of the 120 pixels from the centre to the top edge, hence 0.5 of the quad's
  // half height of 0.303, about 0.152.
  EXPECT_NEAR(layer.centre.y, 0.5f * 0.75f * 0.7f * 0.57735027f, 1e-5f);
  EXPECT_NEAR(layer.centre.z, 0.7f, 1e-5f);
  // The layer is a local and ends with this test, while the context lives until TearDown(), so it
  // must be taken off here.
  context->RemoveLayer(&layer);
}

TEST_F(CameraViewTest, LoadsItsIdleImageWhenAttached) {
  view_test::ViewImages images;
  ZQ_REQUIRE_VIEW_IMAGES(images);
  view.SetIdleImage("videoIdle");
  Attach(320, 240, nullptr);
  EXPECT_EQ(view.GetIdleTexture().GetWidth(), 160);
  EXPECT_NE(view.GetIdleTexture().GetTextureName(), 0u);
  // Dropping the context early lets the test look at the view after its resources are released;
  // the reset in TearDown() then has nothing left to do.
  context.reset();
  EXPECT_EQ(view.GetIdleTexture().GetTextureName(), 0u) << "GLDestroy unloads it";
}

}  // namespace

}  // namespace camera_view_test
