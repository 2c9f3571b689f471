/*
 * Converts between JPEG data and YUV or RGB images with libjpeg-turbo, and reads or changes the
 * size of a JPEG picture. The YUV functions do the codec work, and the RGB ones convert before or
 * after them. Decoding reads the header first and checks the picture size before allocating pixel
 * memory. Each call opens its own handles, so no state is shared between calls.
 */
#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/ZqPictureSizeLimit.h>
#include <zqf/error/ZqException.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <boost/numeric/conversion/cast.hpp>
#include "zqf/image/internal/ZqTurboJpegHandle.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kUnsupportedSubsampling = "Unsupported chrominance subsampling.";

// Maps a quality of 0 to 1 onto the library's 1 to 100: 0.85 gives 85, 0 gives 1 and 1.5 gives
// 100. The cast comes before the clamp, so a value too large for an int throws and is not clamped.
int TjQuality(float quality) {
  const double scaled = std::round(static_cast<double>(quality) * 100.0);
  return std::clamp(boost::numeric_cast<int32_t>(scaled), 1, 100);
}

// Throws if the value does not fit an int, where a plain cast could turn it negative.
int Dimension(unsigned long value) { return boost::numeric_cast<int32_t>(value); }

// Hands libjpeg-turbo's output buffer to a block that frees it.
std::shared_ptr<ZqDataBlock> WrapOutput(unsigned char* buffer, unsigned long size) {
  try {
    return ZqWrappedDataBlock::Create(buffer, size, [buffer] { tjFree(buffer); });
  } catch (...) {
    // Without a block nobody else would free the buffer.
    tjFree(buffer);
    throw;
  }
}

// Must run before the callers read the block's size, as it is their check for a null block.
const unsigned char* JpegBytes(const std::shared_ptr<const ZqDataBlock>& jpeg) {
  if (!jpeg) {
    throw std::invalid_argument("JpegCodec: no data");
  }
  return static_cast<const unsigned char*>(jpeg->Data());
}

}  // namespace

std::shared_ptr<ZqDataBlock> JpegCodec::EncodeYUVToJpeg(std::shared_ptr<const YUVImage> image, float quality) {
  ZqTurboJpegHandle handle(tjInitCompress());
  if (handle.Get() == nullptr) {
    throw std::runtime_error("Failed to initialize encoder handle.");
  }
  const unsigned char* planes[3] = {static_cast<const unsigned char*>(image->GetY()->Data()),
                                    static_cast<const unsigned char*>(image->GetU()->Data()),
                                    static_cast<const unsigned char*>(image->GetV()->Data())};
  const int subsampling = LocalToTjSubsampling(image->GetSubsampling());
  const int width = Dimension(image->GetWidth());
  const int height = Dimension(image->GetHeight());
  const int tjQuality = TjQuality(quality);
  // A null buffer makes the library allocate one of the right size. It stays ours to free until
  // WrapOutput() hands it to a block.
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  // The null strides tell the library that the rows of each plane are packed without padding.
  if (tjCompressFromYUVPlanes(handle.Get(), planes, width, nullptr, height, subsampling, &output, &outputSize,
                              tjQuality, 0) != 0) {
    tjFree(output);
    throw std::runtime_error(tjGetErrorStr());
  }
  return WrapOutput(output, outputSize);
}

// Goes through 4:2:0, so the colour is stored at half the resolution in both directions.
std::shared_ptr<ZqDataBlock> JpegCodec::EncodeRawToJpeg(std::shared_ptr<const RawRgbImage> image, float quality) {
  return EncodeYUVToJpeg(YUVImage::CreateFromRgb(std::move(image), YUVImage::YUV_420), quality);
}

std::shared_ptr<YUVImage> JpegCodec::DecodeJpegToYUV(std::shared_ptr<const ZqDataBlock> jpeg) {
  ZqTurboJpegHandle handle(tjInitDecompress());
  if (handle.Get() == nullptr) {
    throw std::runtime_error("Failed to initialize decoder handle.");
  }
  const unsigned char* bytes = JpegBytes(jpeg);
  int width = 0, height = 0, tjSubsampling = 0, colorspace = 0;
  // Reads only the header; the size and subsampling found here determine the plane buffers below.
  if (tjDecompressHeader3(handle.Get(), bytes, jpeg->Size(), &width, &height, &tjSubsampling, &colorspace) != 0) {
    throw ZqException(ZqErrorKind::InvalidInput, tjGetErrorStr2(handle.Get()));
  }
  ZqPictureSizeLimit::Check("JpegCodec", static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  YUVImage::ChromaSubsampling subsampling;
  if (tjSubsampling == TJSAMP_420) {
    subsampling = YUVImage::YUV_420;
  } else if (tjSubsampling == TJSAMP_422) {
    subsampling = YUVImage::YUV_422;
  } else {
    // Only 4:2:0 and 4:2:2 are mapped to a YUVImage layout; others, greyscale among them, are
    // refused before any pixels are decoded.
    throw ZqException(ZqErrorKind::Unsupported, kUnsupportedSubsampling);
  }
  std::shared_ptr<ZqHeapDataBlock> planes[3];
  unsigned char* planeBytes[3];
  for (int component = 0; component < 3; ++component) {
    // Stride 0 means packed rows. A 640x480 picture in 4:2:0 needs 307200 bytes for the first
    // plane and 76800 for each of the others.
    const unsigned long size = tjPlaneSizeYUV(component, width, 0, height, tjSubsampling);
    // The library reports failure as -1, which in this unsigned type is the largest value and must
    // not reach the allocation.
    if (size == static_cast<unsigned long>(-1)) {
      throw std::runtime_error(tjGetErrorStr2(handle.Get()));
    }
    planes[component] = ZqHeapDataBlock::Create(size);
    planeBytes[component] = static_cast<unsigned char*>(planes[component]->Data());
  }
  if (tjDecompressToYUVPlanes(handle.Get(), bytes, jpeg->Size(), planeBytes, width, nullptr, height,
                              TJFLAG_NOREALLOC) != 0) {
    throw ZqException(ZqErrorKind::InvalidInput, tjGetErrorStr2(handle.Get()));
  }
  return YUVImage::Create(planes[0], planes[1], planes[2], width, height, subsampling);
}

std::shared_ptr<const RawRgbImage> JpegCodec::DecodeJpegToRaw(std::shared_ptr<const ZqDataBlock> jpeg) {
  return DecodeJpegToYUV(std::move(jpeg))->GetRgbImage();
}

// Takes the size from the header without decoding pixels, so damage further on in the data goes
// unnoticed.
ZqSize2<unsigned long> JpegCodec::SizeOf(const JpegImage& image) {
  ZqTurboJpegHandle handle(tjInitDecompress());
  if (handle.Get() == nullptr) {
    throw std::runtime_error("Failed to initialize JPEG decoder handle");
  }
  const unsigned char* bytes = JpegBytes(image.data);
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle.Get(), bytes, image.data->Size(), &width, &height, &subsampling, &colorspace) != 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "Failed to decode JPEG header");
  }
  return ZqSize2<unsigned long>(boost::numeric_cast<unsigned long>(width), boost::numeric_cast<unsigned long>(height));
}

// Decodes straight to a reduced or enlarged size and encodes the result again. The returned
// picture has exactly the requested size and 4:2:0 subsampling, whatever the source used.
std::shared_ptr<ZqDataBlock> JpegCodec::Resize(const JpegImage& image, ZqSize2<unsigned long> size, float quality) {
  ZqTurboJpegHandle decoder(tjInitDecompress());
  if (decoder.Get() == nullptr) {
    throw std::runtime_error("Failed to initialize JPEG decoder handle");
  }
  const unsigned char* bytes = JpegBytes(image.data);
  const int width = Dimension(size.width);
  const int height = Dimension(size.height);
  // libjpeg-turbo sizes some of its buffers by the source picture, whatever the scaled size.
  int sourceWidth = 0, sourceHeight = 0, sourceSubsampling = 0, sourceColorspace = 0;
  if (tjDecompressHeader3(decoder.Get(), bytes, image.data->Size(), &sourceWidth, &sourceHeight, &sourceSubsampling,
                          &sourceColorspace) != 0) {
    throw ZqException(ZqErrorKind::InvalidInput, tjGetErrorStr2(decoder.Get()));
  }
  ZqPictureSizeLimit::Check("JpegCodec", static_cast<uint64_t>(sourceWidth), static_cast<uint64_t>(sourceHeight));
  ZqPictureSizeLimit::Check("JpegCodec", size.width, size.height);
  // Three bytes per RGB pixel, so width 400 gives 1200. The product is formed in 64 bits, and the
  // cast throws if it does not fit an int.
  const int pitch = boost::numeric_cast<int32_t>(static_cast<int64_t>(width) * 3);
  ZqHeapDataBlock pixels(static_cast<unsigned long>(pitch) * static_cast<unsigned long>(height), std::nullopt);
  // A decoded picture smaller than asked sits top left on black.
  pixels.Zero();
  auto* pixelBytes = static_cast<unsigned char*>(pixels.Data());
  // The library scales only by fixed fractions, keeps the aspect ratio and picks the largest
  // result that fits. A 1000x800 source asked for at 400x400 is scaled by 3/8 to 375x300, leaving
  // black at the right and bottom. The pitch of the full target width keeps the rows aligned
  // there.
  if (tjDecompress2(decoder.Get(), bytes, image.data->Size(), pixelBytes, width, pitch, height, TJPF_RGB, 0) != 0) {
    throw ZqException(ZqErrorKind::InvalidInput, tjGetErrorStr2(decoder.Get()));
  }
  ZqTurboJpegHandle encoder(tjInitCompress());
  if (encoder.Get() == nullptr) {
    throw std::runtime_error("Failed to initialize JPEG encoder handle");
  }
  const int tjQuality = TjQuality(quality);
  unsigned char* output = nullptr;
  unsigned long outputSize = 0;
  // Encodes the whole target area, black margins included.
  if (tjCompress2(encoder.Get(), pixelBytes, width, pitch, height, TJPF_RGB, &output, &outputSize, TJSAMP_420,
                  tjQuality, 0) != 0) {
    // The library may have allocated output before failing, so it is freed on this path too.
    tjFree(output);
    throw std::runtime_error(tjGetErrorStr2(encoder.Get()));
  }
  return WrapOutput(output, outputSize);
}
