// Feeds arbitrary bytes to the firmware image reader as Intel HEX and as S-records. Every pack
// must stay within its 256 data bytes, and the reader must reach the end or throw.
#include <zqf/array/net/protocol/ArrayFlashImage.h>
#include <zqf/io/ZqBufferIoStream.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

// Reads packs until the end; each consumes at least one line, so the image bounds the loop.
template <typename NextPack>
void ReadAll(NextPack next) {
  try {
    for (int i = 0; i < 100000; ++i) {
      const auto pack = next();
      if (pack->size < 0 || pack->size > FlashPack::kMaxDataBytes) std::abort();
      if (pack->size == 0) return;
    }
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::shared_ptr<const ZqDataBlock> block = ZqHeapDataBlock::CreateByCopyingData(data, size);
  {
    ArrayFlashImage image(block);
    ReadAll([&] { return image.GetNextMCSBytes(256); });
    if (image.GetReadProgress() < 0.0 || image.GetReadProgress() > 1.0) std::abort();
  }
  {
    ArrayFlashImage image(block);
    ReadAll([&] { return image.GetNextImageBytes(200); });
  }
  {
    ArrayFlashImage image(ZqBufferIoStream::Open(block), "image.srec");
    ReadAll([&] { return image.GetNextImageBytes(256); });
  }
  return 0;
}
