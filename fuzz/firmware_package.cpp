// Feeds arbitrary bytes to the readers of USB firmware packages; the first byte picks one:
// 0 the header entry "data", 1 "description.json", 2 "hashes.json", 3 a Xilinx BIT file,
// 4 a raw BIN file. Readers must refuse with an exception what they cannot use. An accepted
// header has a known version and, for 0x0101, images that lie inside it and are viewed in
// place; an accepted FPGA image is the end of the file, unchanged or with every byte
// bit-reversed, and its first sync word is AA 99 55 66.
#include <zqf/array/usb/production/ZqMorvaneFirmwarePackage.h>
#include <zqf/array/usb/production/ZqMorvaneProductionDevice.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/value/ZqKeyValueList.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

namespace {

using Package = ZqMorvaneFirmwarePackage;

uint8_t Reversed(uint8_t byte) {
  uint8_t out = 0;
  for (int bit = 0; bit < 8; ++bit) {
    if (byte & (1 << bit)) out = static_cast<uint8_t>(out | (0x80 >> bit));
  }
  return out;
}

void CheckHeader(const std::shared_ptr<ZqHeapDataBlock>& block) {
  Package::Header header;
  try {
    header = Package::ReadHeader(block);
  } catch (const std::exception&) {
    return;
  }
  if (header.contents != block) __builtin_trap();
  if (header.version == Package::kHeaderVersion) {
    for (const auto& image : header.images) {
      if (image.offset != 0 || image.length != 0 || image.checksum != 0) __builtin_trap();
    }
    return;
  }
  if (header.version != Package::kLegacyHeaderVersion || block->Size() < Package::kHeaderBytes) __builtin_trap();
  for (int i = 0; i < 4; ++i) {
    const auto which = static_cast<Package::HeaderImage>(i);
    const auto& location = header.Image(which);
    if (uint64_t{location.offset} + location.length > block->Size()) __builtin_trap();
    const auto data = header.ImageData(which);
    if (data->Size() != location.length) __builtin_trap();
    if (location.length != 0 && data->Data() != static_cast<const uint8_t*>(block->Data()) + location.offset) {
      __builtin_trap();
    }
  }
}

void CheckFpgaImage(const uint8_t* data, size_t size, const char* fileName) {
  ZqMorvaneProductionDevice::MvFpgaImage image;
  try {
    image = ZqMorvaneProductionDevice::GetFpgaBinaryImage(
        ZqBufferIoStream::Open(ZqHeapDataBlock::CreateByCopyingData(data, size), ZqStream::Read), fileName);
  } catch (const std::exception&) {
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(image.data->Data());
  const size_t length = static_cast<size_t>(image.data->Size());
  if (length > size || length < 4) __builtin_trap();
  // A BIT file has at least 30 header bytes; a BIN file is all image.
  if (std::strcmp(fileName, "image.bin") == 0 ? length != size : length + 30 > size) __builtin_trap();
  const uint8_t* tail = data + (size - length);
  const bool same = std::memcmp(bytes, tail, length) == 0;
  bool reversed = true;
  for (size_t i = 0; i < length && reversed; ++i) reversed = bytes[i] == Reversed(tail[i]);
  if (!same && !reversed) __builtin_trap();
  const size_t window = std::min<size_t>(length, 2048);
  for (size_t i = 0; i + 4 <= window; ++i) {
    if (std::memcmp(bytes + i, "\xAA\x99\x55\x66", 4) == 0) return;
    if (std::memcmp(bytes + i, "\x55\x99\xAA\x66", 4) == 0) __builtin_trap();
  }
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  switch (data[0] % 5) {
    case 0:
      CheckHeader(ZqHeapDataBlock::CreateByCopyingData(body, length));
      break;
    case 1:
      try {
        const Package::Description description =
            Package::ReadDescription(ZqHeapDataBlock::CreateByCopyingData(body, length));
        static_cast<void>(description.hash.size());
      } catch (const std::exception&) {
      }
      break;
    case 2:
      try {
        const ZqKeyValueList hashes = Package::ReadHashList(
            ZqBufferIoStream::Open(ZqHeapDataBlock::CreateByCopyingData(body, length), ZqStream::Read));
        static_cast<void>(hashes.Size());
      } catch (const std::exception&) {
      }
      break;
    case 3:
      CheckFpgaImage(body, length, "image.bit");
      break;
    default:
      CheckFpgaImage(body, length, "image.bin");
      break;
  }
  return 0;
}
