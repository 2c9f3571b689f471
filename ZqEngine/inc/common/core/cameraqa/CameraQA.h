#pragma once

#include <zqf/geometry/ZqAngle.h>
#include <zqf/geometry/ZqPoint2.h>
#include <zqf/geometry/ZqRectangle2.h>

#include <vector>

class RawRgbImage;
struct FocusPoint;

// The image operations of a camera's focus test: the sharpness of an image area, the sharpness
// at every chessboard corner, the rotation of an image about its centre, the distance of every
// corner from the principal point and the focus threshold there. Whether a corner passes (its
// focus value above its threshold) is the caller's decision. Stateless; any thread, any number
// of calls at once.
//
// A focus value is the mean size, in grey levels, of the steps of at least 7 levels between
// neighbouring pixels of the rows of the area, each row median-filtered over five pixels first;
// 0 without such a step. Larger is sharper.
class CameraQA {
 public:
  struct ChessboardCornerWithFocus {
    ZqPoint2<float> corner;
    float focus = 0.0f;
  };
  struct ChessboardCornerWithFocusAndDistance {
    ZqPoint2<float> corner;
    float distance = 0.0f;
    float focus = 0.0f;
  };
  struct ChessboardCornerWithFocusThreshold {
    ZqPoint2<float> corner;
    float distance = 0.0f;
    float focus = 0.0f;
    float threshold = 0.0f;
  };

  static constexpr const char* kInvalidAreaText =
      "float CameraQA::FocusEstimate(const RawRgbImage &, const ZqRectangle2i &) size of focus area is not valid!";

  // The focus value of the area of a grey image (the first byte of every pixel). Throws
  // std::runtime_error kInvalidAreaText for an area that is not inside the image or is narrower or
  // lower than 10 pixels.
  static float FocusEstimate(const RawRgbImage& image, const ZqRectangle2<int>& area);
  // Per corner, in order: the focus value of the 40 x 40 square around it (top left at the
  // corner's coordinates truncated, minus 20) in the grey form of the BGR(A) image. A square
  // outside the image fails the call with FocusEstimate's error.
  static std::vector<ChessboardCornerWithFocus> EstimateChessboardFocus(const RawRgbImage& image,
                                                                        const std::vector<ZqPoint2<float>>& corners);
  // The image turned about (width / 2, height / 2) by the angle (positive: counter-clockwise as
  // the picture is seen), bilinear, black where the turned image does not cover the frame; the
  // input's size, pixel size and row stride. OpenCV's errors pass out.
  static RawRgbImage RotateImageAroundCenter(const RawRgbImage& image, ZqAngle<double> angle);
  static std::vector<ChessboardCornerWithFocusAndDistance> CalcDistanceToPrincipalPoint(
      const std::vector<ChessboardCornerWithFocus>& corners, ZqPoint2<double> principalPoint);
  // The threshold at each corner's distance on the curve (ascending distances): the first point's
  // below it, the last point's at and beyond its end, linear in between. An empty curve gives
  // not-a-number, which no focus value exceeds.
  static std::vector<ChessboardCornerWithFocusThreshold> CheckFocusValues(
      const std::vector<ChessboardCornerWithFocusAndDistance>& corners, const std::vector<FocusPoint>& curve);
};
