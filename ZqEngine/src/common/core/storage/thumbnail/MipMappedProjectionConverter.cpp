/*
 * Fills a target image by going backwards from each of its pixels to a point in the source,
 * through rotation, zoom and pan, and blending the four source pixels around that point.
 * SetPanAndZoom stores the view that later ReprojectToRectilinearImage calls read.
 */
#include <core/storage/thumbnail/MipMappedProjectionConverter.h>

#include <zqf/image/RawRgbImage.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

MipMappedProjectionConverter::MipMappedProjectionConverter(std::shared_ptr<const CameraLens> lens)
    : mLens(std::move(lens)) {}

void MipMappedProjectionConverter::SetPanAndZoom(float panX, float panY, float zoom, float rotationDegrees) {
  mPanX = panX;
  mPanY = panY;
  // The zoom is a divisor below, so zero, negative and NaN values become 1.
  mZoom = zoom > 0 ? zoom : 1.0f;
  mRotationDegrees = rotationDegrees;
}

void MipMappedProjectionConverter::ReprojectToRectilinearImage(const RawRgbImage& source, RawRgbImage& target) const {
  if (source.size.width <= 0 || source.size.height <= 0 || target.size.width <= 0 || target.size.height <= 0) {
    throw std::invalid_argument("MipMappedProjectionConverter::ReprojectToRectilinearImage empty image");
  }
  // Negated because the mapping runs from target to source: at 90 degrees the middle of the
  // target's right edge reads the source's top middle, so the picture turns clockwise.
  const double angle = -mRotationDegrees * M_PI / 180.0;
  const double cosA = std::cos(angle);
  const double sinA = std::sin(angle);
  const int sw = source.size.width;
  const int sh = source.size.height;
  const uint8_t* src = source.Data();
  uint8_t* dst = target.Data();
  const int channels = std::min(3, std::min(source.pixelSize, target.pixelSize));
  for (int y = 0; y < target.size.height; ++y) {
    uint8_t* row = dst + static_cast<size_t>(y) * target.rowStride;
    for (int x = 0; x < target.size.width; ++x) {
      // Offsets are taken at pixel centres. For x = 0 of 100, u is -0.495; with zoom 2, no pan or
      // rotation and a source 200 wide, sx is 0.2525 * 200 - 0.5 = 50.
      const double u = (x + 0.5) / target.size.width - 0.5;
      const double v = (y + 0.5) / target.size.height - 0.5;
      const double ru = (u * cosA - v * sinA) / mZoom;
      const double rv = (u * sinA + v * cosA) / mZoom;
      // Points outside the source repeat its edge pixels.
      const double sx = std::clamp((0.5 + mPanX + ru) * sw - 0.5, 0.0, sw - 1.0);
      const double sy = std::clamp((0.5 + mPanY + rv) * sh - 0.5, 0.0, sh - 1.0);
      const int x0 = static_cast<int>(sx);
      const int y0 = static_cast<int>(sy);
      // In the last column x1 equals x0, so nothing is read beyond the row.
      const int x1 = std::min(x0 + 1, sw - 1);
      const int y1 = std::min(y0 + 1, sh - 1);
      const double fx = sx - x0;
      const double fy = sy - y0;
      const uint8_t* p00 =
          src + static_cast<size_t>(y0) * source.rowStride + static_cast<size_t>(x0) * source.pixelSize;
      const uint8_t* p01 =
          src + static_cast<size_t>(y0) * source.rowStride + static_cast<size_t>(x1) * source.pixelSize;
      const uint8_t* p10 =
          src + static_cast<size_t>(y1) * source.rowStride + static_cast<size_t>(x0) * source.pixelSize;
      const uint8_t* p11 =
          src + static_cast<size_t>(y1) * source.rowStride + static_cast<size_t>(x1) * source.pixelSize;
      uint8_t* out = row + static_cast<size_t>(x) * target.pixelSize;
      for (int c = 0; c < channels; ++c) {
        const double top = p00[c] + (p01[c] - p00[c]) * fx;
        const double bottom = p10[c] + (p11[c] - p10[c]) * fx;
        out[c] = static_cast<uint8_t>(std::lround(top + (bottom - top) * fy));
      }
      // Bytes without a source channel become 255, such as the fourth of a four-byte target pixel.
      for (int c = channels; c < target.pixelSize; ++c) out[c] = 255;
    }
  }
}
