#pragma once

#include <core/view/camera/CameraView.h>
#include <core/view/camera/CameraViewLayer.h>
#include <core/view/opengl/ZqOpenGlRectangularTexture.h>

#include <zqf/geometry/ZqRectangle2.h>
#include <zqf/geometry/ZqSize2.h>

#include <map>
#include <memory>
#include <string>

class OpenGlView;
class ZqBeam;

// The control strip of the camera view: a half-transparent panel at the right edge, a third of
// the height up, with image buttons to turn the picture by quarter turns, switch automatic
// rotation (while the camera view can rotate automatically), zoom in and out by the fourth root
// of 2, reset pan, zoom and rotation and step to the next camera (with several cameras), and a
// vertical zoom slider over the camera view's zoom range with a round handle. With a selected
// beam, zooming keeps the beam's point where it is on the screen. The layer draws in view pixels
// and acts on its CameraView; it does not register with it. The buttons' images, 20 points
// high, are loaded by name in GLInit: a state 0 (normal), 1 (pressed) and, for automatic
// rotation, 2 (on) per button.
//
// Threads: drawing, input and SetSelectedBeam on the thread that draws the view. No lock.
class ZoomPanRotationControllerLayer : public CameraViewLayer {
 public:
  enum ButtonState : int { Normal = 0, Pressed = 1, On = 2 };

  static constexpr float kZoomInFactor = 1.1892071f;   // the fourth root of 2
  static constexpr float kZoomOutFactor = 0.8408964f;  // its inverse

  explicit ZoomPanRotationControllerLayer(CameraView& cameraView);
  // Textures GLDestroy did not unload log their own error; no GL call.
  ~ZoomPanRotationControllerLayer() override;
  ZoomPanRotationControllerLayer(const ZoomPanRotationControllerLayer&) = delete;
  ZoomPanRotationControllerLayer& operator=(const ZoomPanRotationControllerLayer&) = delete;

  // "com.brellix.videocamera.ZoomPanRotationControllerLayer".
  std::string GetId() override;

  // Loads every button's images (a failing image throws ZqImageUtil's error) and sets each
  // button to its normal state.
  void GLInit(OpenGlView& view) override;
  void GLDestroy() override;
  // Reloads the images made at another scale factor.
  void GLViewSizeUpdated(ZqSize2<float> size) override;
  void GLDraw() override;
  // Left presses (single and double clicks) on a shown button run its action; on the slider
  // they set the zoom, and drags then follow. Buttons are hit with their edges included; the
  // quarter-turn buttons are passed over while automatic rotation is on. Other presses, and
  // presses beside the strip, are not taken.
  bool HandleMousePressed(MouseButton button, int x, int y) override;
  bool HandleMouseReleased(MouseButton button, int x, int y) override;
  bool HandleMouseDragged(MouseButton button, int x, int y, int downX, int downY) override;

  // The action of the button of that name; other names do nothing.
  void PerformAction(const std::string& buttonName);
  // The zoom, limited to the camera view's range; about the selected beam's main point when
  // there is one and the layer has drawn (see the class comment).
  void SetNewZoomFactor(float zoom);
  void SetSelectedBeam(std::shared_ptr<const ZqBeam> beam) { mSelectedBeam = std::move(beam); }
  // Whether the strip draws itself and takes input, on after construction: a read-back of the
  // picture without the window's controls turns it off for that read.
  void SetShown(bool shown) { mShown = shown; }
  bool IsStripShown() const { return mShown; }

  // The layout in view pixels, origin bottom-left, with the sizes of the last frame.
  ZqRectangle2<float> GetBackgroundRect() const;
  ZqRectangle2<float> GetSliderRect() const;
  ZqRectangle2<float> GetSliderHandleRect() const;
  // Throws std::out_of_range for a name without a state or an image of it.
  ZqRectangle2<float> GetTextureRect(const std::string& buttonName) const;
  // The zoom a point of the slider stands for, from its y (bottom-up); x is not used.
  float GetSliderZoomValue(int x, int y) const;
  float GetHeightForTextureButtons() const;
  // Throws std::out_of_range for a name without a state.
  int GetButtonState(const std::string& buttonName) const { return mButtonStates.at(buttonName); }

  void DrawSliderBar();
  void DrawSliderHandle();

 private:
  bool IsShown(const std::string& buttonName) const;
  bool QuarterTurnsDisabled() const;
  int NumberOfShownButtons() const;
  float ScaleFactor() const;
  float ViewWidth() const;
  float ViewHeight() const;
  void SetSizes();
  void UpdateAutoRotateState();

  CameraView& mCameraView;
  OpenGlView* mView = nullptr;
  std::map<std::string, std::map<int, ZqOpenGlRectangularTexture>> mTextures;
  std::map<std::string, int> mButtonStates;
  bool mShown = true;
  bool mPressed = false;
  bool mSliderDrag = false;
  int mHandleRadius = 6;
  int mSliderTravel = 90;
  int mBarWidth = 2;
  int mSpacing = 6;
  CameraView::CameraToViewCoordinateConverter* mConverter = nullptr;
  std::shared_ptr<const ZqBeam> mSelectedBeam;
};
