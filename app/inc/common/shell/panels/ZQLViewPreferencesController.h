#pragma once

#include <functional>

// The preferences of the camera view: colour or grey picture, automatic rotation, contour lines,
// the main or the secondary camera. The delegate action runs whenever the user changes one.
// This form keeps the values; it shows no popover yet.
class ZQLViewPreferencesController {
 public:
  bool isInColorMode() const { return mColor; }
  void setIsInColorMode(bool color) { mColor = color; }
  bool autoRotationEnabled() const { return mAutoRotation; }
  void setAutoRotationEnabled(bool enabled) { mAutoRotation = enabled; }
  bool isShowingContours() const { return mContours; }
  void setIsShowingContours(bool contours) { mContours = contours; }
  bool isShowingMainCamera() const { return mMainCamera; }
  void setIsShowingMainCamera(bool main) { mMainCamera = main; }
  bool hasMultipleCameras() const { return mMultipleCameras; }
  void setHasMultipleCameras(bool multiple) { mMultipleCameras = multiple; }
  void setDelegateBlock(std::function<void(ZQLViewPreferencesController&)> block) { mDelegate = std::move(block); }
  // What the popover does when the user changes a value.
  void userChanged() {
    if (mDelegate) mDelegate(*this);
  }

 private:
  bool mColor = true;
  bool mAutoRotation = false;
  bool mContours = false;
  bool mMainCamera = true;
  bool mMultipleCameras = false;
  std::function<void(ZQLViewPreferencesController&)> mDelegate;
};
