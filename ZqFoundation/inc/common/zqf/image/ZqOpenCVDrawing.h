#pragma once

#include <zqf/geometry/ZqPoint2.h>

#include <vector>

class RawRgbImage;

// Markers of the camera calibration drawn in place with OpenCV (8-connected lines). The colour
// is (255, 0, 0) in the image's byte order: blue in a BGR image. Coordinates are rounded to the
// nearest integer, ties to even. Stateless; two threads must not draw into one image at once.
class ZqOpenCVDrawing {
 public:
  // A ring of radius 3 and thickness 3 at the point divided by the scale (1 / scale taken in
  // double precision).
  static void DrawBlueCircle(RawRgbImage& image, const ZqPoint2<double>& point, float scale);
  // A ring of radius 5 and thickness 1 at each point, in list order.
  static void DrawChessboardCorners(RawRgbImage& image, const std::vector<ZqPoint2<double>>& corners);
};
