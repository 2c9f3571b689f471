/*
 * Owns a pixel buffer of rowStride times height bytes, described by size, pixel size and row
 * stride. Each image has its own block, and copying builds a new block from the other's, so two
 * images don't share one.
 */
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>
#include <stdexcept>

namespace {

std::unique_ptr<ZqHeapDataBlock> AllocatePixels(int rowStride, int height) {
  // Checked before the casts below, which would turn a negative number into a huge size.
  if (rowStride < 0 || height < 0) {
    throw std::invalid_argument("RawRgbImage: negative row stride or height");
  }
  return std::make_unique<ZqHeapDataBlock>(static_cast<unsigned long>(rowStride) * static_cast<unsigned long>(height),
                                           ZqPowerOf2(5));
}

}  // namespace

RawRgbImage::RawRgbImage(Size imageSize, int bytesPerPixel, int bytesPerRow)
    : size(imageSize),
      pixelSize(bytesPerPixel),
      rowStride(bytesPerRow),
      mData(AllocatePixels(bytesPerRow, imageSize.height)) {}

// Four bytes a pixel and rows without padding: a width of 10 gives a stride of 40.
RawRgbImage::RawRgbImage(Size imageSize) : RawRgbImage(imageSize, 4, imageSize.width * 4) {}

RawRgbImage::RawRgbImage(const RawRgbImage& other)
    : size(other.size),
      pixelSize(other.pixelSize),
      rowStride(other.rowStride),
      mData(std::make_unique<ZqHeapDataBlock>(*other.mData)) {}

RawRgbImage& RawRgbImage::operator=(const RawRgbImage& other) {
  if (this != &other) {
    // The new block is made before any member changes, so a failed allocation leaves this image as
    // it was.
    auto copy = std::make_unique<ZqHeapDataBlock>(*other.mData);
    size = other.size;
    pixelSize = other.pixelSize;
    rowStride = other.rowStride;
    mData = std::move(copy);
  }
  return *this;
}

RawRgbImage::~RawRgbImage() = default;

uint8_t* RawRgbImage::Data() const { return static_cast<uint8_t*>(mData->Data()); }

uint64_t RawRgbImage::SizeInBytes() const { return mData->Size(); }
