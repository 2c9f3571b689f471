/*
 * Loads PNG pictures as drawable images, either by name from a folder under the resources
 * directory or from bytes in memory. Both ways go through DecodePicture and end in ZqImg::Create.
 * A null decoding result becomes a runtime_error, so callers need no test for an empty picture.
 */
#include <zqf/handheld/ZqDisplayDevice.h>

#include <zqf/codec/PngCodec.h>
#include <zqf/image/RawRgbImage.h>
#include <zqf/image/ZqImgDrawing.h>
#include <zqf/io/ZqIoException.h>
#include <zqf/io/ZqIoUtils.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>
#include <zqf/platform/ZqPlatform.h>

#include <stdexcept>
#include <string>

namespace {

// Empty when the bytes are no PNG.
std::shared_ptr<RawRgbImage> DecodePicture(const uint8_t* data, size_t size) {
  // The caller keeps the bytes: wrapped, not copied, and not released here.
  auto wrapped = ZqWrappedDataBlock::Create(const_cast<uint8_t*>(data), size, [] {});
  // Just the end-of-stream exception is turned into null; other exceptions from the decoder pass
  // on through LoadPng to its caller.
  try {
    return PngCodec::DecodePngToRaw(wrapped);
  } catch (const ZqEndOfStreamException&) {
    return nullptr;  // shorter than a PNG's signature
  }
}

}  // namespace

ZqImg::DynamicImage ZqDisplayDevice::LoadPng(std::string_view name) {
  const std::filesystem::path file = ZqPlatform::GetInstance()->GetDirectory(ZqPlatform::SystemDirectory::Resources) /
                                     "RecorderUnit_gfx" / (std::string(name) + ".png");
  const std::shared_ptr<ZqDataBlock> bytes = ZqIoUtils::GetFileContentAsDatablock(file.string());
  std::shared_ptr<RawRgbImage> image;
  // A file without content skips the decoder and leaves the image null, so it ends in the same
  // error as one cut short.
  if (bytes && bytes->Size() > 0) image = DecodePicture(static_cast<const uint8_t*>(bytes->Data()), bytes->Size());
  if (!image) {
    throw std::runtime_error("ZqDisplayDevice::LoadPng Failed to load a png called '" + std::string(name) + "'");
  }
  return ZqImg::Create(*image);
}

ZqImg::DynamicImage ZqDisplayDevice::LoadPng(const uint8_t* data, size_t size) {
  const std::shared_ptr<RawRgbImage> image = DecodePicture(data, size);
  if (!image) {
    throw std::runtime_error("ZqDisplayDevice::LoadPng Failed to decode a png of " + std::to_string(size) + " bytes");
  }
  return ZqImg::Create(*image);
}
