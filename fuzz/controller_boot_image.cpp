// Feeds arbitrary bytes to the reader and checker of controller firmware images for the FX3
// RAM boot loader. Whatever is read must be the input unchanged; whatever is accepted must have
// records that lie inside the image one after another, each followed by more data, within the
// 32-bit address space, and a checksum that is the sum of their words.
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/usb/boot/ZqCypressBootImage.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZqBufferIoStream stream(ZqHeapDataBlock::CreateByCopyingData(data, size), ZqStream::Read);
  std::shared_ptr<ZqDataBlock> block;
  try {
    block = ZqCypressBootImage::ReadImage(stream);
  } catch (const std::exception&) {
    return 0;
  }
  if (block->Size() != size || std::memcmp(block->Data(), data, size) != 0) __builtin_trap();

  std::unique_ptr<ZqCypressBootImage> image;
  try {
    image = std::make_unique<ZqCypressBootImage>(block);
  } catch (const std::exception&) {
    return 0;
  }
  const auto imageSize = static_cast<int64_t>(size);
  int64_t position = ZqCypressBootImage::kHeaderBytes;
  uint32_t sum = 0;
  for (const auto& record : image->GetRecords()) {
    if (record.wordCount == 0 || record.dataOffset != position + 8) __builtin_trap();
    const int64_t end = record.dataOffset + 4 * static_cast<int64_t>(record.wordCount);
    if (end >= imageSize) __builtin_trap();
    if (uint64_t{record.address} + 4 * uint64_t{record.wordCount} > (uint64_t{1} << 32)) __builtin_trap();
    const uint8_t* words = image->GetRecordData(record);
    for (uint32_t i = 0; i < record.wordCount; ++i) {
      uint32_t word = 0;
      for (int b = 3; b >= 0; --b) word = (word << 8) | words[4 * i + b];
      sum += word;
    }
    position = end;
  }
  if (position + 12 > imageSize) __builtin_trap();
  if (image->GetChecksum() != sum) __builtin_trap();
  return 0;
}
