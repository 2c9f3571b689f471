#pragma once

#include <cstdint>
#include <memory>

class ZqHeapDataBlock;

// An interleaved 8-bit image: pixel (x, y) starts at byte y * rowStride + x * pixelSize
// (3 bytes R, G, B or 4 bytes R, G, B, A). It owns its 32-byte aligned bytes alone; copies copy
// them. Fresh pixels are not initialised.
class RawRgbImage {
 public:
  struct Size {
    int32_t width;
    int32_t height;
  };

  RawRgbImage(Size size, int pixelSize, int rowStride);
  // Pixel size 4, row stride width * 4.
  explicit RawRgbImage(Size size);
  RawRgbImage(const RawRgbImage& other);
  RawRgbImage& operator=(const RawRgbImage& other);
  ~RawRgbImage();

  // The first pixel byte; writable even through a const image.
  uint8_t* Data() const;
  // rowStride * height.
  uint64_t SizeInBytes() const;

  Size size;
  int32_t pixelSize;
  int32_t rowStride;

 private:
  std::unique_ptr<ZqHeapDataBlock> mData;
};
