#pragma once

#include <zqf/image/RawRgbImage.h>

#include <opencv2/core.hpp>

// OpenCV matrices laid over an image's own bytes: no copy, OpenCV reads and writes the image.
namespace zqf::opencv {

// Height rows of width pixels of the given channel count, rows `rowStride` bytes apart.
inline cv::Mat MatOver(const RawRgbImage& image, int channels, size_t rowStride) {
  return cv::Mat(image.size.height, image.size.width, CV_8UC(channels), image.Data(), rowStride);
}

// The image's own pixel size and row stride.
inline cv::Mat MatOver(const RawRgbImage& image) {
  return MatOver(image, image.pixelSize, static_cast<size_t>(image.rowStride));
}

// A new image with packed rows (width x pixel size bytes).
inline RawRgbImage PackedImage(int width, int height, int pixelSize) {
  return RawRgbImage(RawRgbImage::Size{width, height}, pixelSize, width * pixelSize);
}

}  // namespace zqf::opencv
