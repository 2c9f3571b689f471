#pragma once

#include <zqf/image/RawRgbImage.h>

#include <opencv2/core.hpp>

// An OpenCV matrix over an image's own bytes (no copy): `channels` 8-bit channels a pixel, the
// image's row stride; 0 channels take the image's pixel size.
inline cv::Mat CalibrationMatOver(const RawRgbImage& image, int channels = 0) {
  return cv::Mat(image.size.height, image.size.width, CV_8UC(channels > 0 ? channels : image.pixelSize), image.Data(),
                 static_cast<size_t>(image.rowStride));
}
