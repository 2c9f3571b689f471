#pragma once

#include <zqf/geometry/ZqAngle.h>

#include <memory>

class RawRgbImage;

// Renders a camera's lens picture as a rectilinear view: a view plane whose horizontal field is
// the lens's, moved by the view transform. The transform takes a point of the view (x = -1 ... 1
// across, y the same scale, up) by a scale of 1 / zoom, a rotation and then a translation by the
// pan offset, in lens units. Not for use from several threads at once.
class ImageProjectionConverter {
 public:
  virtual ~ImageProjectionConverter() = default;

  // Renders `source` into `target` at the target's size (3 or 4 bytes a pixel each; a fourth
  // byte is set opaque). Points of the view that fall outside the picture are black. Throws
  // ZqException (InvalidInput) for an empty image.
  virtual void ReprojectToRectilinearImage(const std::shared_ptr<const RawRgbImage>& source,
                                           const std::shared_ptr<RawRgbImage>& target) = 0;
  // Sets the view transform and marks the converter for an update.
  void SetPanAndZoom(float x, float y, float zoom, ZqAngle<float> rotation);

 protected:
  float mPanX = 0;
  float mPanY = 0;
  float mZoom = 1;
  ZqAngle<float> mRotation;
  bool mNeedsUpdate = true;
};
