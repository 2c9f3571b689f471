/*
 * Keeps the requested pan, tilt, zoom, focus and centre values of a camera control. The setters
 * write the members first and call the matching Updated method last, so that method finds the new
 * values already in place.
 */
#include <zqf/camera/video/PtzCameraControl.h>

void PtzCameraControl::SetPanAndTilt(ZqAngle<float> pan, ZqAngle<float> tilt) {
  mPan = pan;
  mTilt = tilt;
  ValuesUpdated();
}

void PtzCameraControl::SetZoom(float zoom) {
  mZoom = zoom;
  ValuesUpdated();
}

// Writes the three values before one ValuesUpdated() call, so the move is announced once and not
// in steps.
void PtzCameraControl::SetPanTiltZoom(ZqAngle<float> pan, ZqAngle<float> tilt, float zoom) {
  mPan = pan;
  mTilt = tilt;
  mZoom = zoom;
  ValuesUpdated();
}

void PtzCameraControl::SetFocusPosition(double position) {
  mFocusPosition = position;
  FocusPositionUpdated();
}

void PtzCameraControl::SetFocusMode(FocusMode mode) {
  mFocusMode = mode;
  FocusModeUpdated();
}

void PtzCameraControl::SetCenter(ZqPoint2<float> point, ZqSize2<int> imageSize) {
  mCenter = point;
  mImageSize = imageSize;
  CenterPositionUpdated();
}
