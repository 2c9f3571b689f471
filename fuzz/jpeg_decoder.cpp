// Feeds arbitrary bytes to the JPEG decoder, as YUV, as RGB and through a resize to half the
// size. Decoded images must have the promised layout with every byte readable, and the two
// decodings the same size.
#include <zqf/codec/JpegCodec.h>
#include <zqf/codec/JpegImage.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <exception>
#include <memory>

namespace {

// Resizing encodes again: only for pictures of up to this many pixels, to keep runs fast.
constexpr uint64_t kMaxResizedPixels = 1024 * 1024;

uint8_t Touch(const RawRgbImage& image) {
  uint8_t sum = 0;
  const uint8_t* bytes = image.Data();
  for (uint64_t i = 0; i < image.SizeInBytes(); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const JpegImage jpeg{ZqHeapDataBlock::CreateByCopyingData(data, size)};

  std::shared_ptr<const RawRgbImage> raw;
  try {
    raw = JpegCodec::DecodeJpegToRaw(jpeg.data);
  } catch (const std::exception&) {
  }
  if (raw) {
    if (raw->pixelSize != 3 || raw->rowStride < raw->size.width * 3 ||
        raw->SizeInBytes() != static_cast<uint64_t>(raw->rowStride) * static_cast<uint64_t>(raw->size.height)) {
      __builtin_trap();
    }
    volatile uint8_t sink = Touch(*raw);
    (void)sink;
  }

  std::shared_ptr<YUVImage> yuv;
  try {
    yuv = JpegCodec::DecodeJpegToYUV(jpeg.data);
  } catch (const std::exception&) {
  }
  if (yuv && raw &&
      (yuv->GetWidth() != static_cast<size_t>(raw->size.width) ||
       yuv->GetHeight() != static_cast<size_t>(raw->size.height))) {
    __builtin_trap();
  }

  try {
    const ZqSize2<unsigned long> full = JpegCodec::SizeOf(jpeg);
    if (full.width == 0 || full.height == 0 || static_cast<uint64_t>(full.width) * full.height > kMaxResizedPixels) {
      return 0;
    }
    JpegCodec::Resize(jpeg, ZqSize2<unsigned long>((full.width + 1) / 2, (full.height + 1) / 2), 0.8f);
  } catch (const std::exception&) {
  }
  return 0;
}
