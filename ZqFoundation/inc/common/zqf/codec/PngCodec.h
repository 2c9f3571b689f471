#pragma once

#include <memory>

class RawRgbImage;
class YUVImage;
class ZqDataBlock;

// Stateless PNG decoding on libpng into 8-bit RGBA; any number may run at once. Encoding is
// not provided.
class PngCodec {
 public:
  // Both throw std::runtime_error "Unimplemented function".
  static std::shared_ptr<ZqDataBlock> EncodeYUVToPng(std::shared_ptr<const YUVImage> image, float quality);
  static std::shared_ptr<ZqDataBlock> EncodeRawToPng(std::shared_ptr<const RawRgbImage> image, float quality);

  // Pixel size 4 (R, G, B, A), row stride width * 4; palette, grey and 16-bit images are
  // expanded, transparency becomes alpha, missing alpha is 255. Data shorter than the signature
  // throws the stream's ZqEndOfStreamException; an empty pointer when the data does not begin
  // with the signature or carries no readable header (libpng
  // also refuses a side longer than the pixel limit); ZqPictureSizeLimit's error, before any
  // pixel memory is allocated, for a picture above the limit; std::runtime_error "PngCodec: "
  // and libpng's text for damaged data after the header. Ancillary chunks are held to 8 MB each.
  static std::shared_ptr<RawRgbImage> DecodePngToRaw(std::shared_ptr<const ZqDataBlock> png);
  // The decoded image as 4:2:2 YUV whose RGB rendering is the decoded image itself; an empty
  // pointer where DecodePngToRaw gives one.
  static std::shared_ptr<YUVImage> DecodePngToYUV(std::shared_ptr<const ZqDataBlock> png);
};
