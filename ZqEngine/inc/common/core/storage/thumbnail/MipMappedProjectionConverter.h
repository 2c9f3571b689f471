#pragma once

#include <memory>

class CameraLens;
class RawRgbImage;

// Turns a camera picture into a rectilinear view under a pan, zoom and rotation. Only the view
// straight ahead is drawn so far: the centre of the picture, zoom times enlarged and filtered
// bilinearly into the target's size; the lens is kept for the straightening to come.
class MipMappedProjectionConverter {
 public:
  // The lens may be null (a recording without camera calibration).
  explicit MipMappedProjectionConverter(std::shared_ptr<const CameraLens> lens);

  // Pan in fractions of the picture, zoom 1 for the whole picture, rotation in degrees.
  void SetPanAndZoom(float panX, float panY, float zoom, float rotationDegrees);
  // Fills the whole target (its size decides the output) from the source; both with 3 or 4
  // bytes per pixel. Throws std::invalid_argument for an empty image.
  void ReprojectToRectilinearImage(const RawRgbImage& source, RawRgbImage& target) const;

 private:
  std::shared_ptr<const CameraLens> mLens;
  float mPanX = 0;
  float mPanY = 0;
  float mZoom = 1;
  float mRotationDegrees = 0;
};
