#pragma once

#include <zqf/codec/JpegImage.h>
#include <zqf/geometry/ZqSize2.h>

#include <memory>

class RawRgbImage;
class YUVImage;
class ZqDataBlock;

// Stateless JPEG operations on libjpeg-turbo; any number may run at once. Qualities go from 0
// to 1 (times 100, rounded, clamped to 1..100). Encoded blocks own libjpeg-turbo's buffer and
// free it when the last holder lets go. Failures throw std::runtime_error; sizes and qualities
// beyond the 32-bit range throw boost's numeric overflow errors. The decodes and Resize refuse
// a source (and Resize a requested size) above the pixel limit with ZqPictureSizeLimit's error,
// after reading the header and before allocating for the pixels.
class JpegCodec {
 public:
  // At the image's own size and subsampling.
  static std::shared_ptr<ZqDataBlock> EncodeYUVToJpeg(std::shared_ptr<const YUVImage> image, float quality);
  // RGB or RGBA input, stored with 4:2:0 chroma.
  static std::shared_ptr<ZqDataBlock> EncodeRawToJpeg(std::shared_ptr<const RawRgbImage> image, float quality);
  // 4:2:0 and 4:2:2 JPEGs only ("Unsupported chrominance subsampling." otherwise).
  static std::shared_ptr<YUVImage> DecodeJpegToYUV(std::shared_ptr<const ZqDataBlock> jpeg);
  // Pixel size 3.
  static std::shared_ptr<const RawRgbImage> DecodeJpegToRaw(std::shared_ptr<const ZqDataBlock> jpeg);
  static ZqSize2<unsigned long> SizeOf(const JpegImage& image);
  // Decodes at the largest libjpeg-turbo scaling factor that fits the requested size and
  // encodes that at the requested size with 4:2:0 chroma. The size should be a scaled size of
  // the source; a smaller decoded picture is padded with black, never read past.
  static std::shared_ptr<ZqDataBlock> Resize(const JpegImage& image, ZqSize2<unsigned long> size, float quality);
};
