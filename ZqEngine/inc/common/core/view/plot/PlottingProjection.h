#pragma once

#include <zqf/math/geometry/ZqQuad3.h>

class CameraLens;

// Where the sound map lies in the room for a view of the camera picture.
class PlottingProjection {
 public:
  // The quad, in array coordinates, that the camera sees through the corners of the video quad
  // (camera coordinates) on the plane `distance` metres in front of the camera, perpendicular
  // to its viewing direction; corners in the video quad's order.
  static ZqQuad3<float> ArrayPlottingQuad(const CameraLens& lens, const ZqQuad3<float>& videoQuad, float distance);
};
