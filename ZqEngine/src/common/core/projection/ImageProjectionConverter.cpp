#include <core/projection/ImageProjectionConverter.h>

void ImageProjectionConverter::SetPanAndZoom(float x, float y, float zoom, ZqAngle<float> rotation) {
  mPanX = x;
  mPanY = y;
  mZoom = zoom;
  mRotation = rotation;
  mNeedsUpdate = true;
}
