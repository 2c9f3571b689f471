#pragma once

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/RecyclingPool.h>

#include <cstddef>
#include <memory>

// RGB or RGBA images of one layout, handed out again once their last holder lets them go
// (RecyclingPool).
class RawRgbImagePool : public RecyclingPool<RawRgbImage> {
 public:
  RawRgbImagePool(RawRgbImage::Size size, int pixelSize, int rowStride, size_t kept)
      : RecyclingPool(
            [size, pixelSize, rowStride] { return std::make_unique<RawRgbImage>(size, pixelSize, rowStride); }, kept) {}
};
