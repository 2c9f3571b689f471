/*
 * Holds a picture as separate Y, U and V planes with 4:2:0 or 4:2:2 chroma and converts from and
 * to RGB. Images are built from given planes, from RGB through Convert, or from 4:2:2 planes
 * through GetWithSubsampling. Strides come from the dimension helpers, which round up to whole
 * chroma samples, while mWidth and mHeight keep the true size. An RGB rendering is kept in mRgb
 * under mRgbLock; GetRgbImage fills it on demand, and RenderRgbRegion uses it if present but
 * otherwise converts just the region and keeps nothing.
 */
#include <zqf/image/YUVImage.h>

#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include "YuvToRgbRows.h"
#include "zqf/image/internal/ZqTurboJpegHandle.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kSubsamplingError =
    "YUVImage only supports 4:2:0 and 4:2:2 chrominance subsampling in the current implementation.";
constexpr const char* kFromRgbSignature = "YUVImage::YUVImage(std::shared_ptr<const RawRgbImage>, ChromaSubsampling)";

// Asks libjpeg-turbo for one padded plane dimension; component 0 is luma and 1 stands for both
// chroma planes. The signature and failure text only build the exception's message, so each public
// helper reports under its own name.
size_t PlaneDimension(bool width, int componentId, YUVImage::ChromaSubsampling subsampling, size_t size,
                      const char* signature, const char* failure) {
  const int tjSubsampling = LocalToTjSubsampling(subsampling);
  // A size beyond INT_MAX becomes -1 because narrowing it could yield a small, plausible number.
  // Together with zero it then skips the library call and ends in the InvalidInput exception.
  const int dimension = size > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int>(size);
  const int result = dimension < 1 ? -1
                     : width       ? tjPlaneWidth(componentId, dimension, tjSubsampling)
                                   : tjPlaneHeight(componentId, dimension, tjSubsampling);
  if (result < 1) {
    throw ZqException(ZqErrorKind::InvalidInput, std::string(signature) + failure);
  }
  return static_cast<size_t>(result);
}

// Accepts a plane larger than needed; a null or short one throws with the caller's message.
void RequireSize(const std::shared_ptr<const ZqDataBlock>& plane, size_t size, const char* message) {
  if (!plane || plane->Size() < size) {
    throw std::invalid_argument(message);
  }
}

const unsigned char* PlaneBytes(const std::shared_ptr<const ZqDataBlock>& plane) {
  return static_cast<const unsigned char*>(plane->Data());
}

}  // namespace

int LocalToTjSubsampling(const YUVImage::ChromaSubsampling subsampling) {
  // There is no default case: a value outside the enum leaves the switch and reaches the throw
  // below.
  switch (subsampling) {
    case YUVImage::YUV_420:
      return TJSAMP_420;
    case YUVImage::YUV_422:
      return TJSAMP_422;
  }
  throw ZqException(ZqErrorKind::Unsupported,
                    std::string("int LocalToTjSubsampling(const YUVImage::ChromaSubsampling)") +
                        " Unsupported chrominance subsampling.");
}

// Width 5 gives 6 in both modes, as two luma columns share each chroma sample.
size_t YUVImage::GetLumaWidthForSubsampling(ChromaSubsampling subsampling, size_t width) {
  return PlaneDimension(true, 0, subsampling, width,
                        "static size_t YUVImage::GetLumaWidthForSubsampling(ChromaSubsampling, size_t)",
                        " Failed to determine luminance width (out of bounds).");
}

// Height 5 gives 6 for 4:2:0, where rows are paired too, but stays 5 for 4:2:2.
size_t YUVImage::GetLumaHeightForSubsampling(ChromaSubsampling subsampling, size_t height) {
  return PlaneDimension(false, 0, subsampling, height,
                        "static size_t YUVImage::GetLumaHeightForSubsampling(ChromaSubsampling, size_t)",
                        " Failed to determine luminance height (out of bounds).");
}

// Width 5 gives 3 in both modes, half of the padded luma width.
size_t YUVImage::GetChromaWidthForSubsampling(ChromaSubsampling subsampling, size_t width) {
  return PlaneDimension(true, 1, subsampling, width,
                        "static size_t YUVImage::GetChromaWidthForSubsampling(ChromaSubsampling, size_t)",
                        " Failed to determine chrominance width (out of bounds).");
}

// Height 5 gives 3 for 4:2:0 and 5 for 4:2:2, which keeps a chroma row for each luma row.
size_t YUVImage::GetChromaHeightForSubsampling(ChromaSubsampling subsampling, size_t height) {
  return PlaneDimension(false, 1, subsampling, height,
                        "static size_t YUVImage::GetChromaHeightForSubsampling(ChromaSubsampling, size_t)",
                        " Failed to determine chrominance height (out of bounds).");
}

// Checks nothing itself: whoever passes the tag must have made sure of the subsampling and the
// plane sizes.
YUVImage::YUVImage(PlanesTag, std::shared_ptr<const ZqDataBlock> y, std::shared_ptr<const ZqDataBlock> u,
                   std::shared_ptr<const ZqDataBlock> v, size_t width, size_t height, ChromaSubsampling subsampling)
    : mSubsampling(subsampling), mWidth(width), mHeight(height), mY(std::move(y)), mU(std::move(u)), mV(std::move(v)) {}

YUVImage::~YUVImage() = default;

std::shared_ptr<YUVImage> YUVImage::Create(std::shared_ptr<const ZqDataBlock> y, std::shared_ptr<const ZqDataBlock> u,
                                           std::shared_ptr<const ZqDataBlock> v, int width, int height,
                                           ChromaSubsampling subsampling) {
  // The unsigned cast makes a negative value large, so one comparison rejects everything but 0 and
  // 1.
  if (static_cast<uint32_t>(subsampling) > 1) {
    throw ZqException(ZqErrorKind::Unsupported, kSubsamplingError);
  }
  // The planes are read with their padded widths and heights, so they must be that large.
  const size_t lumaSize = GetLumaWidthForSubsampling(subsampling, static_cast<size_t>(width)) *
                          GetLumaHeightForSubsampling(subsampling, static_cast<size_t>(height));
  // For 5x5 pixels, 4:2:0 needs 36 luma bytes and 9 in each chroma plane; 4:2:2 needs 30 and 15. A
  // negative width or height becomes huge as size_t and is rejected by the helpers.
  const size_t chromaSize = GetChromaWidthForSubsampling(subsampling, static_cast<size_t>(width)) *
                            GetChromaHeightForSubsampling(subsampling, static_cast<size_t>(height));
  RequireSize(y, lumaSize, "YUVImage. Provided Y plane buffer is too small");
  RequireSize(u, chromaSize, "YUVImage. Provided U plane buffer is too small");
  RequireSize(v, chromaSize, "YUVImage. Provided V plane buffer is too small");
  return std::make_shared<YUVImage>(PlanesTag{}, std::move(y), std::move(u), std::move(v), static_cast<size_t>(width),
                                    static_cast<size_t>(height), subsampling);
}

// The source image is kept as the finished rendering, so GetRgbImage hands back that very object,
// even one with four bytes a pixel. Its pixels should not change afterwards, or they would no
// longer match the planes.
YUVImage::YUVImage(std::shared_ptr<const RawRgbImage> rgb, ChromaSubsampling subsampling)
    : mSubsampling(subsampling), mWidth(0), mHeight(0) {
  // Convert needs the pointer before the move below empties rgb.
  Convert(rgb.get(), false);
  mRgb = std::move(rgb);
}

// The source is not kept here, since its rows run in the opposite order; the first GetRgbImage
// decodes the planes instead.
YUVImage::YUVImage(BottomUpTag, const std::shared_ptr<const RawRgbImage>& rgb, ChromaSubsampling subsampling)
    : mSubsampling(subsampling), mWidth(0), mHeight(0) {
  Convert(rgb.get(), true);
}

// Fills the size and the three planes for the RGB constructors. It throws on an unknown
// subsampling, a null image, an empty size, an unsuitable pixel size or a failed encoding.
void YUVImage::Convert(const RawRgbImage* rgb, bool bottomRowFirst) {
  const ChromaSubsampling subsampling = mSubsampling;
  if (static_cast<uint32_t>(subsampling) > 1) {
    throw ZqException(ZqErrorKind::Unsupported, kSubsamplingError);
  }
  if (rgb == nullptr) {
    throw std::invalid_argument(std::string(kFromRgbSignature) + ": no image");
  }
  mWidth = static_cast<size_t>(rgb->size.width);
  mHeight = static_cast<size_t>(rgb->size.height);
  const size_t lumaWidth = GetLumaWidthForSubsampling(subsampling, mWidth);
  const size_t chromaWidth = GetChromaWidthForSubsampling(subsampling, mWidth);
  const size_t chromaHeight = GetChromaHeightForSubsampling(subsampling, mHeight);
  auto y = ZqHeapDataBlock::Create(lumaWidth * GetLumaHeightForSubsampling(subsampling, mHeight));
  auto u = ZqHeapDataBlock::Create(chromaWidth * chromaHeight);
  auto v = ZqHeapDataBlock::Create(chromaWidth * chromaHeight);

  // Anything but 4 is taken as RGB first, and the check that follows then lets only 3 through: a
  // pixel size of 1 selects TJPF_RGB, whose size is 3, and throws.
  const int pixelFormat = rgb->pixelSize == 4 ? TJPF_RGBA : TJPF_RGB;
  if (rgb->pixelSize != tjPixelSize[pixelFormat]) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      std::string(kFromRgbSignature) + ": Input samplestride does not match pixels size.");
  }
  unsigned char* planes[3] = {static_cast<unsigned char*>(y->Data()), static_cast<unsigned char*>(u->Data()),
                              static_cast<unsigned char*>(v->Data())};
  int strides[3] = {static_cast<int>(lumaWidth), static_cast<int>(chromaWidth), static_cast<int>(chromaWidth)};
  // libjpeg-turbo reads the rows in either order.
  const int flags = TJFLAG_NOREALLOC | (bottomRowFirst ? TJFLAG_BOTTOMUP : 0);
  ZqTurboJpegHandle handle(tjInitCompress());
  // If no compressor could be created, the short circuit keeps the null handle away from the
  // encoder and leads to the same error.
  if (handle.Get() == nullptr ||
      tjEncodeYUVPlanes(handle.Get(), rgb->Data(), rgb->size.width, rgb->rowStride, rgb->size.height, pixelFormat,
                        planes, strides, LocalToTjSubsampling(subsampling), flags) != 0) {
    throw std::runtime_error(std::string(kFromRgbSignature) +
                             " Got errer while converting to YUV: " + tjGetErrorStr2(handle.Get()));
  }
  mY = std::move(y);
  mU = std::move(u);
  mV = std::move(v);
}

std::shared_ptr<YUVImage> YUVImage::CreateFromRgb(std::shared_ptr<const RawRgbImage> rgb,
                                                  ChromaSubsampling subsampling) {
  return std::make_shared<YUVImage>(std::move(rgb), subsampling);
}

std::shared_ptr<YUVImage> YUVImage::CreateFromBottomUpRgb(std::shared_ptr<const RawRgbImage> rgb,
                                                          ChromaSubsampling subsampling) {
  return std::make_shared<YUVImage>(BottomUpTag{}, rgb, subsampling);
}

// Decodes at most once while it succeeds: the lock is held throughout, so threads calling at the
// same time wait and then share one image. A failed decoding throws before mRgb is set, so the
// next call tries again.
std::shared_ptr<const RawRgbImage> YUVImage::GetRgbImage() const {
  std::lock_guard<std::mutex> lock(mRgbLock);
  if (mRgb) {
    return mRgb;
  }
  const int width = static_cast<int>(mWidth);
  const int height = static_cast<int>(mHeight);
  auto rgb = std::make_shared<RawRgbImage>(RawRgbImage::Size{width, height}, 3, width * 3);
  const unsigned char* planes[3] = {PlaneBytes(mY), PlaneBytes(mU), PlaneBytes(mV)};
  const int chromaWidth = static_cast<int>(GetChromaWidthForSubsampling(mSubsampling, mWidth));
  // The strides are the padded plane widths, while the output uses the true width: at width 5 the
  // luma stride is 6 and an RGB row has 15 bytes.
  int strides[3] = {static_cast<int>(GetLumaWidthForSubsampling(mSubsampling, mWidth)), chromaWidth, chromaWidth};
  ZqTurboJpegHandle handle(tjInitDecompress());
  if (handle.Get() == nullptr || tjDecodeYUVPlanes(handle.Get(), planes, strides, LocalToTjSubsampling(mSubsampling),
                                                   rgb->Data(), width, rgb->rowStride, height, TJPF_RGB, 0) != 0) {
    throw std::runtime_error(std::string("std::shared_ptr<const RawRgbImage> YUVImage::GetRgbImage() const") +
                             "Got errer while converting from YUV: " + tjGetErrorStr2(handle.Get()));
  }
  mRgb = std::move(rgb);
  return mRgb;
}

// Writes the region at its own place in a target of the whole frame's size, by handing the address
// of its corner to the overload below. A negative width or height counts as zero.
void YUVImage::RenderRgbRegion(RawRgbImage& target, int column, int row, int width, int height) const {
  const int imageWidth = static_cast<int>(mWidth);
  const int imageHeight = static_cast<int>(mHeight);
  if (target.size.width != imageWidth || target.size.height != imageHeight || target.pixelSize != 3 ||
      target.rowStride < imageWidth * 3) {
    throw std::invalid_argument("YUVImage::RenderRgbRegion: the target is not an RGB image of the frame's size");
  }
  // The corner is moved to even coordinates, where a chroma sample begins.
  const int64_t right = int64_t{column} + std::max(width, 0);
  const int64_t bottom = int64_t{row} + std::max(height, 0);
  column = std::max(column, 0) & ~1;
  row = std::max(row, 0) & ~1;
  if (column >= right || row >= bottom) {
    return;
  }
  // Capping at the image size brings the 64-bit extent back into int range; the overload clips it
  // exactly.
  RenderRgbRegion(target.Data() + static_cast<ptrdiff_t>(row) * target.rowStride + column * 3, target.rowStride, column,
                  row, static_cast<int>(std::min<int64_t>(right - column, imageWidth)),
                  static_cast<int>(std::min<int64_t>(bottom - row, imageHeight)));
}

// The first byte of the output belongs to the corner pixel, not to the image's origin, and
// rowBytes is the distance between output rows. The region is clipped to the image, and an empty
// one writes nothing.
void YUVImage::RenderRgbRegion(uint8_t* into, int rowBytes, int column, int row, int width, int height) const {
  // An odd corner would begin in the middle of a chroma sample, which the halved offsets and the
  // row pairs below cannot express.
  if (column < 0 || row < 0 || (column & 1) != 0 || (row & 1) != 0) {
    throw std::invalid_argument("YUVImage::RenderRgbRegion: the corner is not at even coordinates in the image");
  }
  const int imageWidth = static_cast<int>(mWidth);
  const int imageHeight = static_cast<int>(mHeight);
  const int right = static_cast<int>(std::min<int64_t>(imageWidth, int64_t{column} + std::max(width, 0)));
  const int bottom = static_cast<int>(std::min<int64_t>(imageHeight, int64_t{row} + std::max(height, 0)));
  if (column >= right || row >= bottom) {
    return;
  }
  std::lock_guard<std::mutex> lock(mRgbLock);
  if (mRgb) {
    // The kept rendering (the image this one was made from) holds them.
    const int pixel = mRgb->pixelSize;
    for (int y = row; y < bottom; ++y) {
      const uint8_t* in = mRgb->Data() + static_cast<ptrdiff_t>(y) * mRgb->rowStride + column * pixel;
      uint8_t* out = into + static_cast<ptrdiff_t>(y - row) * rowBytes;
      // Three-byte rows are copied whole; with four bytes a pixel the fourth is dropped, as the
      // output is always RGB.
      if (pixel == 3) {
        std::memcpy(out, in, static_cast<size_t>(right - column) * 3);
      } else {
        for (int x = column; x < right; ++x, in += pixel, out += 3) std::memcpy(out, in, 3);
      }
    }
    return;
  }
  // The arithmetic of the libjpeg-turbo conversion that GetRgbImage makes, a row at a time.
  const yuv_to_rgb::RowKernel kernel = yuv_to_rgb::SelectRowKernel();
  const size_t lumaStride = GetLumaWidthForSubsampling(mSubsampling, mWidth);
  const size_t chromaStride = GetChromaWidthForSubsampling(mSubsampling, mWidth);
  const unsigned char* const luma = PlaneBytes(mY) + column;
  // Two luma columns share one chroma sample, so column 6 reads chroma from offset 3.
  const unsigned char* const blue = PlaneBytes(mU) + column / 2;
  const unsigned char* const red = PlaneBytes(mV) + column / 2;
  // Of 4:2:0, the two rows of a chroma row at once (the first row is even).
  const int rowsPerChroma = mSubsampling == YUV_420 ? 2 : 1;
  for (int y = row; y < bottom; y += rowsPerChroma) {
    // Luma row 6 uses chroma row 3 in 4:2:0 and chroma row 6 in 4:2:2.
    const size_t chromaRow = static_cast<size_t>(y / rowsPerChroma);
    yuv_to_rgb::Row converted{luma + static_cast<size_t>(y) * lumaStride, blue + chromaRow * chromaStride,
                              red + chromaRow * chromaStride, right - column,
                              into + static_cast<ptrdiff_t>(y - row) * rowBytes};
    // With an odd bottom the last row has no partner: rows 4 to 6 are converted as 4 with 5, then
    // 6 alone, with y2 and out2 left unset so that nothing is written past the region.
    if (rowsPerChroma == 2 && y + 1 < bottom) {
      converted.y2 = converted.y + lumaStride;
      converted.out2 = converted.out + rowBytes;
    }
    kernel(converted);
  }
}

std::shared_ptr<const YUVImage> YUVImage::GetWithSubsampling(ChromaSubsampling subsampling) const {
  // The same subsampling returns this very image, not a copy. The pointer is null if no shared_ptr
  // owns the object.
  if (subsampling == mSubsampling) {
    return weak_from_this().lock();
  }
  if (mSubsampling != YUV_422 || subsampling != YUV_420) {
    throw ZqException(
        ZqErrorKind::Unsupported,
        std::string("std::shared_ptr<const YUVImage> YUVImage::GetWithSubsampling(ChromaSubsampling) const") +
            " Conversion from YUV_420 to YUV_422 is not implemented");
  }
  // Both modes have the same chroma width, so this one value serves as the row stride of source
  // and target.
  const size_t chromaWidth = GetChromaWidthForSubsampling(YUV_420, mWidth);
  const size_t chromaHeight = GetChromaHeightForSubsampling(YUV_420, mHeight);
  const size_t sourceHeight = GetChromaHeightForSubsampling(YUV_422, mHeight);
  const auto halve = [&](const std::shared_ptr<const ZqDataBlock>& source) {
    auto target = ZqHeapDataBlock::Create(chromaWidth * chromaHeight);
    const auto* in = static_cast<const uint8_t*>(source->Data());
    auto* out = static_cast<uint8_t*>(target->Data());
    for (size_t row = 0; row < chromaHeight; ++row) {
      // Target row r averages source rows 2r and 2r + 1. At height 5 there are 3 target rows, and
      // the last one reads source row 4.
      const uint8_t* upper = in + 2 * row * chromaWidth;
      // An odd height has no row below the last one: that row is used alone.
      const uint8_t* lower = 2 * row + 1 < sourceHeight ? upper + chromaWidth : upper;
      for (size_t column = 0; column < chromaWidth; ++column) {
        // The bytes are added as int, so 255 + 255 does not wrap; the half is cut off, making 10
        // and 13 give 11.
        out[row * chromaWidth + column] = static_cast<uint8_t>((upper[column] + lower[column]) >> 1);
      }
    }
    return std::shared_ptr<const ZqDataBlock>(std::move(target));
  };
  return std::make_shared<YUVImage>(PlanesTag{}, mY, halve(mU), halve(mV), mWidth, mHeight, YUV_420);
}
