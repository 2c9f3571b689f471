#pragma once

#include <zqf/math/geometry/ZqQuad3.h>

class CameraLens;

// Where the sound map lies in the room for a view of the camera picture.
class PlottingProjection {
 public:
  // The video quad (corners in camera coordinates) carried along rays from the camera centre onto
  // the plane through the lens's orientation times `distance` (array coordinates) whose normal is
  // the orientation (not normalised); corners in the video quad's order. A ray parallel to the
  // plane gives non-finite corners.
  static ZqQuad3<float> ArrayPlottingQuad(const CameraLens& lens, const ZqQuad3<float>& videoQuad, float distance);
};
