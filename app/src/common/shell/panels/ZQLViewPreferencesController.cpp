#include <shell/panels/ZQLViewPreferencesController.h>

void ZQLViewPreferencesController::awakeFromNib() {
  struct Wiring {
    ZQLToggleControl* toggle;
    void (ZQLViewPreferencesController::*set)(bool);
    bool inverted;
  };
  const Wiring wirings[] = {
      {autoRotateButton, &ZQLViewPreferencesController::setAutoRotationEnabled, false},
      {colorModeButton, &ZQLViewPreferencesController::setIsInColorMode, false},
      {showContoursButton, &ZQLViewPreferencesController::setIsShowingContours, false},
      {mainVersusSecondaryCameraButton, &ZQLViewPreferencesController::setIsShowingMainCamera, true},
  };
  for (const Wiring& wiring : wirings) {
    if (wiring.toggle == nullptr) continue;
    ZQLToggleControl* toggle = wiring.toggle;
    toggle->setToggleChangedBlock([this, toggle, set = wiring.set, inverted = wiring.inverted] {
      (this->*set)(toggle->selected() != inverted);
      Notify();
    });
    toggle->setEnabled(true);
  }
}

void ZQLViewPreferencesController::Notify() {
  if (mDelegate) mDelegate(*this);
}

void ZQLViewPreferencesController::setAutoRotationEnabled(bool enabled) {
  mAutoRotation = enabled;
  if (autoRotateButton != nullptr) autoRotateButton->setSelected(enabled);
}

void ZQLViewPreferencesController::setIsInColorMode(bool color) {
  mColor = color;
  if (colorModeButton != nullptr) colorModeButton->setSelected(color);
}

void ZQLViewPreferencesController::setIsShowingContours(bool contours) {
  mContours = contours;
  if (showContoursButton != nullptr) showContoursButton->setSelected(contours);
}

void ZQLViewPreferencesController::setIsShowingMainCamera(bool main) {
  mMainCamera = main;
  if (mainVersusSecondaryCameraButton != nullptr) mainVersusSecondaryCameraButton->setSelected(!main);
}

void ZQLViewPreferencesController::setHasMultipleCameras(bool multiple) {
  mMultipleCameras = multiple;
  if (mainVersusSecondaryCameraButton != nullptr) mainVersusSecondaryCameraButton->setHidden(!multiple);
  for (ZQLHideableView* view : {mainCameraView, secondaryCameraView, mainCameraViewLabel, secondaryCameraViewLabel}) {
    if (view != nullptr) view->setHidden(!multiple);
  }
  mConstraint = multiple ? 42.0 : 16.0;
  if (layoutContraintToHideCameraButton) layoutContraintToHideCameraButton(mConstraint);
}
