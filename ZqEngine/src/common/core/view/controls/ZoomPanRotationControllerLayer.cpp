/*
 * Draws a translucent panel at the right edge of a camera view, with image buttons and a zoom
 * slider, and turns mouse presses on it into changes of zoom, rotation, camera and layout. Drawing
 * and hit testing ask the same rectangle methods, which count y from the bottom of the view, so
 * mouse positions, counted from the top, are flipped first. GLInit has to run before either, since
 * it fills the texture and state maps that the rectangles look up. Zoom requests from buttons and
 * slider meet in SetNewZoomFactor, which clamps them and may zoom about the selected beam.
 */
#include <core/view/controls/ZoomPanRotationControllerLayer.h>

#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/opengl/ZqGlPipeline.h>
#include <core/view/opengl/ZqGlRoundedBox.h>
#include <core/view/opengl/internal/ZqGl.h>

#include <zqf/camera/lens/CameraLens.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// These strings are the keys of the texture and state maps, and the methods below compare against
// them to choose place, visibility and action.
const char* const kAutoRotate = "AutoRotateButton";
const char* const kReset = "ResetButton";
const char* const kRotateClockwise = "RotateClockWiseButton";
const char* const kRotateCounterClockwise = "RotateCounterClockWiseButton";
const char* const kSelectCamera = "SelectCameraButton";
const char* const kZoomIn = "ZoomInButton";
const char* const kZoomOut = "ZoomOutButton";

// The images of each button by state.
const std::map<std::string, std::map<int, std::string>>& ButtonImages() {
  // The inner keys are matched with the values in mButtonStates through at(), so a state that has
  // no image here throws when its button is measured or drawn. Only the auto rotate button has a
  // third image, as it is the one that gets the On state.
  static const std::map<std::string, std::map<int, std::string>> images = {
      {kAutoRotate, {{0, "rotateAutoOffTemplate"}, {1, "rotateAutoPressedTemplate"}, {2, "rotateAutoOnTemplate"}}},
      {kReset, {{0, "videoResetTemplate"}, {1, "videoResetPressedTemplate"}}},
      {kRotateClockwise, {{0, "rotateCWTemplate"}, {1, "rotateCWPressedTemplate"}}},
      {kRotateCounterClockwise, {{0, "rotateCCWTemplate"}, {1, "rotateCCWPressedTemplate"}}},
      {kSelectCamera, {{0, "selectCameraTemplate"}, {1, "selectCameraTemplate"}}},
      {kZoomIn, {{0, "videoZoomInTemplate"}, {1, "videoZoomInPressedTemplate"}}},
      {kZoomOut, {{0, "videoZoomOutTemplate"}, {1, "videoZoomOutPressedTemplate"}}},
  };
  return images;
}

// The fourth component is alpha, so the panel and the bar are see-through only because GLDraw
// turns blending on first.
const ZqOpenGlColor kPanelColor{1.0f, 1.0f, 1.0f, 0.5f};
const ZqOpenGlColor kBarColor{0.0f, 0.0f, 0.0f, 0.6f};
const ZqOpenGlColor kHandleColor{0.0f, 0.0f, 0.0f, 1.0f};

// Coordinates go through whatever matrices are current, so this belongs between the matrix setup
// and PopBothMatrices in GLDraw.
void FillRect(const ZqRectangle2<float>& rectangle, const ZqOpenGlColor& color) {
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  gl.Color4fv(color.Data());
  gl.Begin(ZqGlPipeline::Primitive::Quads);
  gl.Vertex2f(rectangle.GetMinX(), rectangle.GetMinY());
  gl.Vertex2f(rectangle.GetMaxX(), rectangle.GetMinY());
  gl.Vertex2f(rectangle.GetMaxX(), rectangle.GetMaxY());
  gl.Vertex2f(rectangle.GetMinX(), rectangle.GetMaxY());
  gl.End();
}

}  // namespace

ZoomPanRotationControllerLayer::ZoomPanRotationControllerLayer(CameraView& cameraView) : mCameraView(cameraView) {}

ZoomPanRotationControllerLayer::~ZoomPanRotationControllerLayer() = default;

std::string ZoomPanRotationControllerLayer::GetId() { return "com.brellix.videocamera.ZoomPanRotationControllerLayer"; }

// Without a view, before GLInit or after GLDestroy, the scale falls back to 1 and the view's width
// and height to 0.
float ZoomPanRotationControllerLayer::ScaleFactor() const {
  return mView != nullptr ? static_cast<float>(mView->GetScaleFactor()) : 1.0f;
}

float ZoomPanRotationControllerLayer::ViewWidth() const {
  return mView != nullptr ? static_cast<float>(mView->GetViewWidth()) : 0.0f;
}

float ZoomPanRotationControllerLayer::ViewHeight() const {
  return mView != nullptr ? static_cast<float>(mView->GetViewHeight()) : 0.0f;
}

// Sizes are multiples of the view's whole scale factor: at scale 2 the handle radius is 12 and the
// slider travel 180. GLDraw calls this in each shown frame, so a changed scale reaches the
// rectangles without a further notice.
void ZoomPanRotationControllerLayer::SetSizes() {
  const int scale = mView != nullptr ? mView->GetScaleFactor() : 1;
  mHandleRadius = 6 * scale;
  mSliderTravel = 90 * scale;
  mBarWidth = 2 * scale;
  mSpacing = 6 * scale;
}

void ZoomPanRotationControllerLayer::GLInit(OpenGlView& view) {
  // The view is kept by address, so it must stay alive until GLDestroy clears the pointer.
  mView = &view;
  // The spacing before the first frame: the one the frames use.
  mSpacing = 6 * view.GetScaleFactor();
  // Hidden buttons get their textures too, because IsShown is asked afresh later and a button can
  // appear without another GLInit.
  for (const auto& [button, images] : ButtonImages()) {
    std::map<int, ZqOpenGlRectangularTexture>& textures = mTextures[button];
    for (const auto& [state, image] : images) {
      textures[state].Load(image, view);
    }
    mButtonStates[button] = Normal;
  }
  for (auto& [button, textures] : mTextures) {
    for (auto& [state, texture] : textures) {
      texture.upward = true;
    }
  }
}

void ZoomPanRotationControllerLayer::GLDestroy() {
  // A null converter makes SetNewZoomFactor zoom without a beam point until GLDraw has stored a
  // new one.
  mConverter = nullptr;
  for (auto& [button, textures] : mTextures) {
    for (auto& [state, texture] : textures) {
      // OpenGL never gives a texture the name 0, so this passes over entries that hold no texture.
      if (texture.GetTextureName() != 0) {
        texture.Unload();
      }
    }
  }
  mTextures.clear();
  mButtonStates.clear();
  mView = nullptr;
}

// The new size is not needed: the rectangles read the view's size whenever they are asked. Only
// the images depend on the scale.
void ZoomPanRotationControllerLayer::GLViewSizeUpdated(ZqSize2<float>) {
  for (auto& [button, textures] : mTextures) {
    for (auto& [state, texture] : textures) {
      texture.ReloadIfScaleFactorChanged();
    }
  }
}

// Asked live by the panel height, the drawing and the hit test, so all three follow a change in
// the camera view together.
bool ZoomPanRotationControllerLayer::IsShown(const std::string& buttonName) const {
  if (buttonName == kAutoRotate) {
    return mCameraView.AutomaticRotationPossible();
  }
  if (buttonName == kSelectCamera) {
    return mCameraView.MultiCameraSupport();
  }
  return true;
}

// While automatic rotation runs, the two quarter turn buttons are drawn faint and ignore presses.
// The same condition puts the auto rotate button in its On state.
bool ZoomPanRotationControllerLayer::QuarterTurnsDisabled() const {
  return mCameraView.AutomaticRotationPossible() && mCameraView.AutomaticRotationEnabled();
}

// The result lies between 5 and 7, as two of the seven buttons can be hidden.
int ZoomPanRotationControllerLayer::NumberOfShownButtons() const {
  int shown = 0;
  for (const auto& [button, images] : ButtonImages()) {
    shown += IsShown(button) ? 1 : 0;
  }
  return shown;
}

float ZoomPanRotationControllerLayer::GetHeightForTextureButtons() const { return 20.0f * ScaleFactor(); }

// The height has to equal the stacked parts: spacing, slider and one row per shown button. At
// scale 1 with seven buttons that is 24 + 90 + 7 * 20 = 254, and the width is 2 * (6 + 6) = 24.
// The lower edge sits a third of the way up the view.
ZqRectangle2<float> ZoomPanRotationControllerLayer::GetBackgroundRect() const {
  const float width = 2.0f * static_cast<float>(mHandleRadius + mSpacing);
  const float height = width + static_cast<float>(mSliderTravel) +
                       GetHeightForTextureButtons() * static_cast<float>(NumberOfShownButtons());
  return {ViewWidth() - width, ViewHeight() * 0.33333334f, width, height};
}

// Four buttons are placed from the panel's top down and three from its bottom up, leaving the gap
// that GetSliderRect fills. At scale 1 with all buttons shown and the panel from 0 to 254, the
// upper ones have their tops at 248, 228, 208 and 188, the lower ones their bottoms at 6, 26 and
// 46. A new button needs a branch here and a row in the neighbours' offsets.
ZqRectangle2<float> ZoomPanRotationControllerLayer::GetTextureRect(const std::string& buttonName) const {
  const ZqRectangle2<float> panel = GetBackgroundRect();
  const float b = GetHeightForTextureButtons();
  const float spacing = static_cast<float>(mSpacing);
  // One row when the auto rotate button is hidden, which moves the three buttons below it up into
  // its place.
  const float a = mCameraView.AutomaticRotationPossible() ? 0.0f : b;
  // One row when the select camera button is shown, which lifts the reset and zoom out buttons
  // above it.
  const float m = mCameraView.MultiCameraSupport() ? b : 0.0f;
  // The image of the current state sets the width, so the button stays centred if its images
  // differ in width.
  const float width = static_cast<float>(mTextures.at(buttonName).at(mButtonStates.at(buttonName)).GetWidth());
  ZqRectangle2<float> rectangle(panel.GetMinX() + (panel.size.width - width) / 2.0f, 0.0f, width, b);
  const float top = panel.GetMaxY() - spacing;
  if (buttonName == kAutoRotate) {
    rectangle.SetMaxY(top);
  } else if (buttonName == kRotateClockwise) {
    rectangle.SetMaxY(top - b + a);
  } else if (buttonName == kRotateCounterClockwise) {
    rectangle.SetMaxY(top - 2.0f * b + a);
  } else if (buttonName == kZoomIn) {
    rectangle.SetMaxY(top - 3.0f * b + a);
  } else if (buttonName == kSelectCamera) {
    rectangle.SetMinY(panel.GetMinY() + spacing);
  } else if (buttonName == kReset) {
    rectangle.SetMinY(panel.GetMinY() + spacing + m);
  } else if (buttonName == kZoomOut) {
    rectangle.SetMinY(panel.GetMinY() + spacing + m + b);
  }
  return {std::round(rectangle.origin.x), std::round(rectangle.origin.y), std::round(rectangle.size.width),
          std::round(rectangle.size.height)};
}

// Starts above the rows of select camera, if shown, reset and zoom out. With the panel from 0 to
// 254 at scale 1 it runs from 66 to 168, where the zoom in button begins.
ZqRectangle2<float> ZoomPanRotationControllerLayer::GetSliderRect() const {
  const ZqRectangle2<float> panel = GetBackgroundRect();
  const float b = GetHeightForTextureButtons();
  const float m = mCameraView.MultiCameraSupport() ? b : 0.0f;
  const float width = 2.0f * static_cast<float>(mHandleRadius);
  const float height = width + static_cast<float>(mSliderTravel);
  return {panel.GetMinX() + (panel.size.width - width) / 2.0f,
          panel.GetMinY() + static_cast<float>(mSpacing) + m + 2.0f * b, width, height};
}

ZqRectangle2<float> ZoomPanRotationControllerLayer::GetSliderHandleRect() const {
  const ZqRectangle2<float> slider = GetSliderRect();
  const float r = static_cast<float>(mHandleRadius);
  const float zoomRange = mCameraView.GetMaxZoom() - mCameraView.GetMinZoom();
  // Distance of the handle's centre from its lowest place, linear in the zoom. With a zoom range
  // of 1 to 10, zoom 4 and a travel of 90 it is 90 * 3 / 9 = 30.
  const float t =
      std::trunc(static_cast<float>(mSliderTravel) * (mCameraView.GetZoom() - mCameraView.GetMinZoom()) / zoomRange);
  ZqRectangle2<float> handle(0.0f, 0.0f, 2.0f * r, 2.0f * r);
  handle.SetCenter(ZqPoint2<float>(slider.GetCenterX(), slider.GetMinY() + r + t));
  return handle;
}

// The inverse of GetSliderHandleRect, with y counted from the bottom; x has no influence. For a
// slider from 66 to 168 and radius 6 the centre runs from 72 to 162, so y = 102 gives p = 30 and,
// in a zoom range of 1 to 10, zoom 4. Positions beyond the ends count as the ends.
float ZoomPanRotationControllerLayer::GetSliderZoomValue(int, int y) const {
  const ZqRectangle2<float> slider = GetSliderRect();
  const int lo = static_cast<int>(slider.GetMinY() + static_cast<float>(mHandleRadius));
  const int hi = static_cast<int>(slider.GetMaxY() - static_cast<float>(mHandleRadius));
  const int p = y < lo ? 0 : std::min(y, hi) - lo;
  const float minimum = mCameraView.GetMinZoom();
  const float maximum = mCameraView.GetMaxZoom();
  return minimum + (maximum - minimum) * static_cast<float>(p) / static_cast<float>(hi - lo);
}

// Derived from the camera view and not remembered from clicks, so the image is also right when
// rotation is switched elsewhere.
void ZoomPanRotationControllerLayer::UpdateAutoRotateState() {
  mButtonStates[kAutoRotate] = QuarterTurnsDisabled() ? On : Normal;
}

void ZoomPanRotationControllerLayer::DrawSliderBar() {
  const ZqRectangle2<float> slider = GetSliderRect();
  // The bar is shorter than the slider by one radius at each end, so it covers just the path of
  // the handle's centre.
  ZqRectangle2<float> bar(0.0f, 0.0f, static_cast<float>(mBarWidth),
                          slider.size.height - 2.0f * static_cast<float>(mHandleRadius));
  bar.SetCenter(slider.GetCenter());
  FillRect(bar, kBarColor);
}

void ZoomPanRotationControllerLayer::DrawSliderHandle() {
  const ZqRectangle2<float> handle = GetSliderHandleRect();
  // The radius is half the side of the handle's square, which rounds it into a disc.
  ZqDrawRoundedBox(kHandleColor, kHandleColor, handle.GetMinX(), handle.GetMinY(), handle.size.width,
                   handle.size.height, static_cast<float>(mHandleRadius));
}

void ZoomPanRotationControllerLayer::GLDraw() {
  if (!mShown) {
    return;
  }
  UpdateAutoRotateState();
  // The converter is kept beyond this frame because mouse events use it to find the selected
  // beam's point in the view.
  mConverter = &mCameraView.PushOrthogonal2dProjection();
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  ZqGlPipeline& gl = ZqGlPipeline::Current();
  const float width = ViewWidth();
  const float height = ViewHeight();
  gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Projection);
  gl.PushMatrix();
  gl.LoadIdentity();
  // Together with the translation and scaling below, this maps view coordinates to the whole
  // viewport. In a view 800 wide, x = 0 lands at -1 and x = 800 at 800 * 2 / 800 - 1 = 1.
  gl.Ortho(-1.0, 1.0, -1.0, 1.0, 1.0, -1.0);
  gl.SetMatrixMode(ZqGlPipeline::MatrixMode::Modelview);
  gl.PushMatrix();
  gl.LoadIdentity();
  gl.Translate(-1.0, -1.0, 0.0);
  gl.Scale(2.0 / width, 2.0 / height, 1.0);
  // Has to precede the first rectangle of the frame, as they all read these sizes.
  SetSizes();
  FillRect(GetBackgroundRect(), kPanelColor);
  DrawSliderBar();
  DrawSliderHandle();
  const bool quarterTurnsDisabled = QuarterTurnsDisabled();
  for (auto& [button, textures] : mTextures) {
    if (!IsShown(button)) {
      continue;
    }
    const bool faint = quarterTurnsDisabled && (button == kRotateClockwise || button == kRotateCounterClockwise);
    textures.at(mButtonStates.at(button)).Draw(GetTextureRect(button), faint ? 0.4f : 1.0f);
  }
  // Undoes the two pushes above before the camera view takes back its own projection, in reverse
  // order of setup.
  gl.PopBothMatrices();
  mCameraView.PopOrthogonal2dProjection();
}

bool ZoomPanRotationControllerLayer::HandleMousePressed(MouseButton button, int x, int y) {
  // A press of any mouse button stops a slider drag. For ignored buttons mPressed is left alone,
  // so a gesture already begun here is still consumed until release.
  mSliderDrag = false;
  if (!mShown || (button != LeftButton && button != LeftButtonDoubleClick)) {
    return false;
  }
  mPressed = false;
  const float px = static_cast<float>(x);
  const float py = ViewHeight() - static_cast<float>(y);
  const bool quarterTurnsDisabled = QuarterTurnsDisabled();
  for (const auto& [name, images] : ButtonImages()) {
    // A disabled quarter turn button does not consume the press, which is then reported as
    // unhandled.
    if (!IsShown(name) || (quarterTurnsDisabled && (name == kRotateClockwise || name == kRotateCounterClockwise))) {
      continue;
    }
    if (GetTextureRect(name).PointInside(px, py)) {
      // The auto rotate button never becomes Pressed, because PerformAction sets its state from
      // the camera view.
      if (name != kAutoRotate) {
        mButtonStates.at(name) = Pressed;
      }
      PerformAction(name);
      mPressed = true;
      return true;
    }
  }
  // Pressing anywhere on the slider moves the zoom there at once and starts a drag.
  if (GetSliderRect().PointInside(px, py)) {
    mPressed = true;
    mSliderDrag = true;
    SetNewZoomFactor(GetSliderZoomValue(x, static_cast<int>(py)));
    return true;
  }
  return false;
}

// A drag that began on a button is consumed without effect. A slider drag goes on when the pointer
// leaves the slider, as only its height counts.
bool ZoomPanRotationControllerLayer::HandleMouseDragged(MouseButton, int x, int y, int, int) {
  if (!mPressed) {
    return false;
  }
  if (mSliderDrag) {
    SetNewZoomFactor(GetSliderZoomValue(x, static_cast<int>(ViewHeight()) - y));
  }
  return true;
}

bool ZoomPanRotationControllerLayer::HandleMouseReleased(MouseButton, int, int) {
  if (!mPressed) {
    mSliderDrag = false;
    return false;
  }
  for (auto& [name, state] : mButtonStates) {
    // On is left as it is, so releasing does not switch off the auto rotate image.
    if (state == Pressed) {
      state = Normal;
    }
  }
  // This alone ends a slider drag: dragging checks mPressed first, and the next press resets
  // mSliderDrag.
  mPressed = false;
  return true;
}

// Runs on press, not on release. Zoom steps may overshoot the range here, since SetNewZoomFactor
// clamps them.
void ZoomPanRotationControllerLayer::PerformAction(const std::string& buttonName) {
  if (buttonName == kRotateClockwise) {
    mCameraView.SetViewRotation(mCameraView.GetViewRotation() - ZqAngle<float>::Deg(90.0f), true, true);
  } else if (buttonName == kRotateCounterClockwise) {
    mCameraView.SetViewRotation(mCameraView.GetViewRotation() + ZqAngle<float>::Deg(90.0f), true, true);
  } else if (buttonName == kReset) {
    mCameraView.ResetViewLayout();
  } else if (buttonName == kZoomIn) {
    SetNewZoomFactor(mCameraView.GetZoom() * kZoomInFactor);
  } else if (buttonName == kZoomOut) {
    SetNewZoomFactor(mCameraView.GetZoom() * kZoomOutFactor);
  } else if (buttonName == kSelectCamera) {
    mCameraView.SelectNextCamera();
  } else if (buttonName == kAutoRotate) {
    mCameraView.SetAutomaticRotationEnabled(!mCameraView.AutomaticRotationEnabled());
    UpdateAutoRotateState();
  }
}

// Zooming about a beam needs a selected beam, a lens and a converter from an earlier GLDraw; if
// one is missing, the plain zoom at the end applies.
void ZoomPanRotationControllerLayer::SetNewZoomFactor(float zoom) {
  const float factor = std::clamp(zoom, mCameraView.GetMinZoom(), mCameraView.GetMaxZoom());
  const std::shared_ptr<const CameraLens> lens = mCameraView.GetCameraLens();
  if (mSelectedBeam && lens && mConverter != nullptr) {
    // A beam whose point set has no main point just now zooms about the view's centre.
    const std::shared_ptr<SpatialController> controller = mSelectedBeam->GetSpatialController();
    if (controller && controller->HasMainControllable()) {
      const ZqPoint2<float> point =
          mConverter->ProjectCameraPointToView(lens->ArrayToCamera(controller->GetMainControllable()->GetFocalPoint()));
      // The projected y counts from the bottom and is turned back to count from the top: in a view
      // 600 high, 150 becomes 450.
      mCameraView.ZoomTo(
          factor, ZqPoint2<int>(static_cast<int>(point.x), static_cast<int>(ViewHeight()) - static_cast<int>(point.y)));
      return;
    }
  }
  mCameraView.SetZoom(factor);
}
