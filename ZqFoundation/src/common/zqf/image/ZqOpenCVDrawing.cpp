#include <zqf/image/ZqOpenCVDrawing.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/internal/ZqOpenCVMat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

namespace {

const cv::Scalar kMarkerBlue(255, 0, 0, 0);

// Nearest integer, ties to even (the processor's default rounding).
int NearestEven(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

void ZqOpenCVDrawing::DrawBlueCircle(RawRgbImage& image, const ZqPoint2<double>& point, float scale) {
  const double inverse = 1.0 / static_cast<double>(scale);
  cv::Mat canvas = zqf::opencv::MatOver(image);
  cv::circle(canvas, cv::Point(NearestEven(point.x * inverse), NearestEven(point.y * inverse)), 3, kMarkerBlue, 3,
             cv::LINE_8, 0);
}

void ZqOpenCVDrawing::DrawChessboardCorners(RawRgbImage& image, const std::vector<ZqPoint2<double>>& corners) {
  cv::Mat canvas = zqf::opencv::MatOver(image);
  for (const ZqPoint2<double>& corner : corners) {
    cv::circle(canvas, cv::Point(NearestEven(corner.x), NearestEven(corner.y)), 5, kMarkerBlue, 1, cv::LINE_8, 0);
  }
}
