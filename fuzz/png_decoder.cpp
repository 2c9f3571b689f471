// Feeds arbitrary bytes to the PNG decoder, as RGBA and as YUV. A decoded image must have the
// promised layout, every byte of it readable, and both decodings the same size.
#include <zqf/codec/PngCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <exception>
#include <memory>

namespace {

// Sums every byte, so that a short allocation or a read past it shows.
uint8_t Touch(const RawRgbImage& image) {
  uint8_t sum = 0;
  const uint8_t* bytes = image.Data();
  for (uint64_t i = 0; i < image.SizeInBytes(); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::shared_ptr<const ZqDataBlock> png = ZqHeapDataBlock::CreateByCopyingData(data, size);
  std::shared_ptr<RawRgbImage> raw;
  try {
    raw = PngCodec::DecodePngToRaw(png);
  } catch (const std::exception&) {
    return 0;
  }
  if (!raw) return 0;
  if (raw->pixelSize != 4 || raw->rowStride != raw->size.width * 4 ||
      raw->SizeInBytes() != static_cast<uint64_t>(raw->rowStride) * static_cast<uint64_t>(raw->size.height)) {
    __builtin_trap();
  }
  volatile uint8_t sink = Touch(*raw);
  (void)sink;

  std::shared_ptr<YUVImage> yuv;
  try {
    yuv = PngCodec::DecodePngToYUV(png);
  } catch (const std::exception&) {
    __builtin_trap();  // the same data decoded a moment ago
  }
  if (!yuv || yuv->GetWidth() != static_cast<size_t>(raw->size.width) ||
      yuv->GetHeight() != static_cast<size_t>(raw->size.height)) {
    __builtin_trap();
  }
  return 0;
}
