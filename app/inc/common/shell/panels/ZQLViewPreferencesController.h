#pragma once

#include <shell/glue/ZQLControlViews.h>

#include <functional>

// The preferences of the camera view, shown in a popover over the main picture: colour or grey
// picture, contour lines on the map, the main or the secondary camera, automatic rotation. It
// keeps the five flags and calls the delegate block, with itself, after each change the user
// makes with a toggle; the setters change flag and toggle only. The owner fills the flags before
// showing the popover and applies them in the block. Main thread.
class ZQLViewPreferencesController {
 public:
  // Hooks the four toggles up (set the outlets first).
  void awakeFromNib();
  void setDelegateBlock(std::function<void(ZQLViewPreferencesController&)> block) { mDelegate = std::move(block); }

  bool autoRotationEnabled() const { return mAutoRotation; }
  void setAutoRotationEnabled(bool enabled);
  bool isInColorMode() const { return mColor; }
  void setIsInColorMode(bool color);
  bool isShowingContours() const { return mContours; }
  void setIsShowingContours(bool contours);
  // The camera toggle, selected, means the secondary camera.
  bool isShowingMainCamera() const { return mMainCamera; }
  void setIsShowingMainCamera(bool main);
  // The camera toggle, its two images and two labels are hidden without a second camera; the
  // spacing constraint is 42 with and 16 without.
  bool hasMultipleCameras() const { return mMultipleCameras; }
  void setHasMultipleCameras(bool multiple);
  double hideCameraButtonConstraint() const { return mConstraint; }

  // Outlets.
  ZQLToggleControl* autoRotateButton = nullptr;
  ZQLToggleControl* colorModeButton = nullptr;
  ZQLToggleControl* showContoursButton = nullptr;
  ZQLToggleControl* mainVersusSecondaryCameraButton = nullptr;
  ZQLHideableView* mainCameraView = nullptr;
  ZQLHideableView* secondaryCameraView = nullptr;
  ZQLHideableView* mainCameraViewLabel = nullptr;
  ZQLHideableView* secondaryCameraViewLabel = nullptr;
  // Receives the constraint's constant.
  std::function<void(double)> layoutContraintToHideCameraButton;

 private:
  void Notify();

  bool mAutoRotation = false;
  bool mColor = false;
  bool mContours = false;
  bool mMainCamera = false;
  bool mMultipleCameras = false;
  double mConstraint = 16.0;
  std::function<void(ZQLViewPreferencesController&)> mDelegate;
};
