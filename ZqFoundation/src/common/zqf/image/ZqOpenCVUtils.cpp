#include <zqf/image/ZqOpenCVUtils.h>

#include <zqf/image/RawRgbImage.h>
#include <zqf/image/internal/ZqOpenCVMat.h>
#include <zqf/math/linear/ZqMatrix.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstring>
#include <stdexcept>

using zqf::opencv::MatOver;
using zqf::opencv::PackedImage;

namespace {

// The conversion of the source into a new packed image of `channels` channels.
RawRgbImage Converted(const RawRgbImage& image, int code, int channels) {
  RawRgbImage result = PackedImage(image.size.width, image.size.height, channels);
  cv::Mat target = MatOver(result);
  cv::cvtColor(MatOver(image), target, code);
  return result;
}

cv::Mat MapOver(const ZqMatrix<float>& map) {
  return cv::Mat(map.GetNumberOfRows(), map.GetNumberOfColumns(), CV_32FC1, const_cast<float*>(map.Data()),
                 static_cast<size_t>(map.GetRowStride()));
}

}  // namespace

RawRgbImage ZqOpenCVUtils::BgrToGray(const RawRgbImage& image) {
  return Converted(image, image.pixelSize == 3 ? cv::COLOR_BGR2GRAY : cv::COLOR_BGRA2GRAY, 1);
}

RawRgbImage ZqOpenCVUtils::BgraToGray(const RawRgbImage& image) { return BgrToGray(image); }

RawRgbImage ZqOpenCVUtils::RgbToGray(const RawRgbImage& image) {
  return Converted(image, image.pixelSize == 3 ? cv::COLOR_RGB2GRAY : cv::COLOR_RGBA2GRAY, 1);
}

RawRgbImage ZqOpenCVUtils::RgbaToGray(const RawRgbImage& image) { return RgbToGray(image); }

RawRgbImage ZqOpenCVUtils::RgbToRgba(const RawRgbImage& image) { return Converted(image, cv::COLOR_RGB2RGBA, 4); }

RawRgbImage ZqOpenCVUtils::BgrToBgra(const RawRgbImage& image) { return RgbToRgba(image); }

RawRgbImage ZqOpenCVUtils::RgbToBgr(const RawRgbImage& image) {
  return Converted(image, image.pixelSize == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_RGBA2BGRA, image.pixelSize);
}

RawRgbImage ZqOpenCVUtils::BgrToRgb(const RawRgbImage& image) { return RgbToBgr(image); }

RawRgbImage ZqOpenCVUtils::RgbaToRgb(const RawRgbImage& image) { return Converted(image, cv::COLOR_RGBA2RGB, 3); }

RawRgbImage ZqOpenCVUtils::BgraToBgr(const RawRgbImage& image) { return RgbaToRgb(image); }

void ZqOpenCVUtils::RgbaToRgbInto(const RawRgbImage& image, RawRgbImage& target) {
  // OpenCV would put a result of another layout into new memory of its own.
  if (target.size.width != image.size.width || target.size.height != image.size.height || target.pixelSize != 3 ||
      target.rowStride < 3 * target.size.width) {
    throw std::invalid_argument("ZqOpenCVUtils::RgbaToRgbInto: the target is not an RGB image of the source's size");
  }
  cv::Mat over = MatOver(target);
  cv::cvtColor(MatOver(image), over, cv::COLOR_RGBA2RGB);
}

RawRgbImage ZqOpenCVUtils::Remap(const RawRgbImage& image, const ZqMatrix<float>& mapX, const ZqMatrix<float>& mapY) {
  RawRgbImage result(image.size, image.pixelSize, image.rowStride);
  const int channels = image.pixelSize == 3 ? 3 : 4;
  const size_t stride = static_cast<size_t>(image.rowStride);
  // Bytes outside the channels (row padding) keep the source's; the channels are all written
  // by the remap when the maps fit, else they keep the fill.
  if (image.pixelSize != channels || stride != static_cast<size_t>(image.size.width) * channels) {
    std::memcpy(result.Data(), image.Data(), image.SizeInBytes());
  }
  cv::Mat target = MatOver(result, channels, stride);
  const auto fits = [&](const ZqMatrix<float>& map) {
    return map.GetNumberOfRows() == image.size.height && map.GetNumberOfColumns() == image.size.width;
  };
  if (!fits(mapX) || !fits(mapY)) {
    target.setTo(cv::Scalar(255, 0, 0, 0));
  }
  cv::remap(MatOver(image, channels, stride), target, MapOver(mapX), MapOver(mapY), cv::INTER_LINEAR,
            cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0, 0));
  return result;
}

RawRgbImage ZqOpenCVUtils::Resize(const RawRgbImage& image, ZqSize2<int> size) {
  RawRgbImage result = PackedImage(size.width, size.height, image.pixelSize);
  cv::Mat target = MatOver(result);
  cv::resize(MatOver(image), target, cv::Size(size.width, size.height), 0, 0, cv::INTER_LINEAR);
  return result;
}

RawRgbImage ZqOpenCVUtils::Rotate180(const RawRgbImage& image) {
  RawRgbImage result(image);
  cv::Mat target = MatOver(result);
  cv::rotate(MatOver(image), target, cv::ROTATE_180);
  return result;
}
