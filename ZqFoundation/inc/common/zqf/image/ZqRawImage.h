#pragma once

#include <cstdint>
#include <memory>

class ZqDataBlock;
class RawRgbImage;

// A camera sensor frame of packed samples, shared with its producer. Raw10: 4 pixels in 5 bytes
// (bytes 0-3 the upper 8 bits of pixels 0-3, byte 4 the two low bits of pixel k in bits 2k and
// 2k+1), a Bayer mosaic whose even rows read G R G R ... and odd rows B G B G ...
class ZqRawImage {
 public:
  enum Format : int32_t { Raw10 = 0 };

  // Nothing is checked here. The frame must be at least 4 x 4, hold a multiple of 4 pixels and
  // its block at least width * height * 5 / 4 bytes.
  ZqRawImage(Format format, unsigned long width, unsigned long height, std::shared_ptr<ZqDataBlock> data);

  // The frame demosaiced (gradient-corrected linear interpolation on the 10-bit samples) into a
  // new 8-bit RGB image with pixel size 3 and row stride width * 3. Throws std::runtime_error
  // "Unknown format" for another format.
  std::unique_ptr<RawRgbImage> GetAsRawRgbImage() const;

  Format GetFormat() const { return mFormat; }
  unsigned long GetWidth() const { return mWidth; }
  unsigned long GetHeight() const { return mHeight; }
  const std::shared_ptr<ZqDataBlock>& GetData() const { return mData; }

 private:
  Format mFormat;
  unsigned long mWidth;
  unsigned long mHeight;
  std::shared_ptr<ZqDataBlock> mData;
};
