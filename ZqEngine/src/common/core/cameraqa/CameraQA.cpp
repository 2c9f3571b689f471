#include <core/cameraqa/CameraQA.h>

#include <core/calibration/CameraSpec.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqOpenCVUtils.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

constexpr int kMinimumAreaSide = 10;
constexpr int kCornerArea = 40;
constexpr int kMinimumStep = 7;

}  // namespace

float CameraQA::FocusEstimate(const RawRgbImage& image, const ZqRectangle2<int>& area) {
  const int x0 = area.origin.x;
  const int y0 = area.origin.y;
  const int w = area.size.width;
  const int h = area.size.height;
  if (x0 < 0 || y0 < 0 || w < kMinimumAreaSide || h < kMinimumAreaSide || x0 + w > image.size.width ||
      y0 + h > image.size.height) {
    throw std::runtime_error(kInvalidAreaText);
  }
  float sum = 0.0f;
  long long count = 0;
  std::vector<int> pixels(static_cast<size_t>(w));
  std::vector<int> median(static_cast<size_t>(w));
  const uint8_t* data = image.Data();
  for (int y = y0; y < y0 + h; ++y) {
    const uint8_t* row = data + static_cast<size_t>(y) * image.rowStride;
    for (int j = 0; j < w; ++j) pixels[j] = row[static_cast<size_t>(x0 + j) * image.pixelSize];
    for (int j = 2; j <= w - 3; ++j) {
      std::array<int, 5> window = {pixels[j - 2], pixels[j - 1], pixels[j], pixels[j + 1], pixels[j + 2]};
      std::nth_element(window.begin(), window.begin() + 2, window.end());
      median[j] = window[2];
    }
    for (int j = 3; j <= w - 3; ++j) {
      const int step = std::abs(median[j] - median[j - 1]);
      if (step >= kMinimumStep) {
        sum += static_cast<float>(step);
        ++count;
      }
    }
  }
  return sum > 0.0f ? sum / static_cast<float>(count) : 0.0f;
}

std::vector<CameraQA::ChessboardCornerWithFocus> CameraQA::EstimateChessboardFocus(
    const RawRgbImage& image, const std::vector<ZqPoint2<float>>& corners) {
  const RawRgbImage grey = ZqOpenCVUtils::BgrToGray(image);
  std::vector<ChessboardCornerWithFocus> result;
  result.reserve(corners.size());
  for (const ZqPoint2<float>& corner : corners) {
    const ZqRectangle2<int> area(static_cast<int>(corner.x) - kCornerArea / 2,
                                 static_cast<int>(corner.y) - kCornerArea / 2, kCornerArea, kCornerArea);
    result.push_back({corner, FocusEstimate(grey, area)});
  }
  return result;
}

RawRgbImage CameraQA::RotateImageAroundCenter(const RawRgbImage& image, ZqAngle<double> angle) {
  RawRgbImage result(image.size, image.pixelSize, image.rowStride);
  std::memset(result.Data(), 0, result.SizeInBytes());
  const cv::Mat source(image.size.height, image.size.width, CV_8UC(image.pixelSize), image.Data(),
                       static_cast<size_t>(image.rowStride));
  cv::Mat target(result.size.height, result.size.width, CV_8UC(result.pixelSize), result.Data(),
                 static_cast<size_t>(result.rowStride));
  const cv::Point2f centre(static_cast<float>(image.size.width) * 0.5f, static_cast<float>(image.size.height) * 0.5f);
  const cv::Mat rotation = cv::getRotationMatrix2D(centre, angle.Deg(), 1.0);
  cv::warpAffine(source, target, rotation, target.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return result;
}

std::vector<CameraQA::ChessboardCornerWithFocusAndDistance> CameraQA::CalcDistanceToPrincipalPoint(
    const std::vector<ChessboardCornerWithFocus>& corners, ZqPoint2<double> principalPoint) {
  const float px = static_cast<float>(principalPoint.x);
  const float py = static_cast<float>(principalPoint.y);
  std::vector<ChessboardCornerWithFocusAndDistance> result;
  result.reserve(corners.size());
  for (const ChessboardCornerWithFocus& corner : corners) {
    const float dx = corner.corner.x - px;
    const float dy = corner.corner.y - py;
    result.push_back({corner.corner, std::sqrt(dx * dx + dy * dy), corner.focus});
  }
  return result;
}

std::vector<CameraQA::ChessboardCornerWithFocusThreshold> CameraQA::CheckFocusValues(
    const std::vector<ChessboardCornerWithFocusAndDistance>& corners, const std::vector<FocusPoint>& curve) {
  std::vector<ChessboardCornerWithFocusThreshold> result;
  result.reserve(corners.size());
  for (const ChessboardCornerWithFocusAndDistance& corner : corners) {
    float threshold = std::numeric_limits<float>::quiet_NaN();
    if (!curve.empty()) {
      const auto above = std::find_if(curve.begin(), curve.end(),
                                      [&](const FocusPoint& point) { return point.radius > corner.distance; });
      if (above == curve.begin()) {
        threshold = curve.front().minFocus;
      } else if (above == curve.end()) {
        threshold = curve.back().minFocus;
      } else {
        const FocusPoint& before = *(above - 1);
        threshold = before.minFocus + (above->minFocus - before.minFocus) * (corner.distance - before.radius) /
                                          (above->radius - before.radius);
      }
    }
    result.push_back({corner.corner, corner.distance, corner.focus, threshold});
  }
  return result;
}
