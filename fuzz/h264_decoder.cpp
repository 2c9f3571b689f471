// Feeds arbitrary bytes to the H.264 decoder as an Annex B stream. The stream is cut into blocks
// as the camera sends them, one coded picture each (a block ends after its first slice unit, with
// the parameter sets before it) and registered in order; the first half is decoded block by
// block, then the last block, which decodes the rest of its group first. Decoded pictures must
// have planes of their promised sizes.
#include <zqf/codec/H264Decoder.h>
#include <zqf/image/YUVImage.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace {

constexpr size_t kMaxBlocks = 64;

// Offsets of the units' header bytes (after each 00 00 01).
std::vector<size_t> UnitHeaders(const uint8_t* data, size_t size) {
  std::vector<size_t> headers;
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      headers.push_back(i + 3);
      i += 2;
    }
  }
  return headers;
}

std::vector<std::shared_ptr<const ZqDataBlock>> Blocks(const uint8_t* data, size_t size) {
  std::vector<std::shared_ptr<const ZqDataBlock>> blocks;
  size_t begin = 0;
  for (const size_t header : UnitHeaders(data, size)) {
    const int type = data[header] & 0x1F;
    if (type != 1 && type != 5) continue;
    // The block runs to the next start code (with its leading zero of a four-byte one).
    size_t end = header + 1;
    while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1)) ++end;
    if (end + 2 >= size) end = size;
    if (end < size && end > header + 1 && data[end - 1] == 0) --end;
    blocks.push_back(ZqHeapDataBlock::CreateByCopyingData(data + begin, end - begin));
    begin = end;
    if (blocks.size() == kMaxBlocks) return blocks;
  }
  if (begin < size) blocks.push_back(ZqHeapDataBlock::CreateByCopyingData(data + begin, size - begin));
  return blocks;
}

void Check(const std::shared_ptr<const YUVImage>& picture) {
  if (!picture) return;
  const size_t width = picture->GetWidth();
  const size_t height = picture->GetHeight();
  const size_t chroma = YUVImage::GetChromaWidthForSubsampling(YUVImage::YUV_420, width) *
                        YUVImage::GetChromaHeightForSubsampling(YUVImage::YUV_420, height);
  if (picture->GetY()->Size() < width * height || picture->GetU()->Size() < chroma ||
      picture->GetV()->Size() < chroma) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::shared_ptr<const ZqDataBlock>> blocks = Blocks(data, size);
  // One decoder per input (making one costs more than most inputs): the first half of the
  // blocks is decoded as each arrives, the rest only registered, and then the last is decoded.
  try {
    H264Decoder decoder;
    for (size_t i = 0; i < blocks.size(); ++i) {
      const ZqTimestamp timestamp(static_cast<long long>(i) * 40'000'000);
      decoder.RegisterBlock(timestamp, blocks[i], true);
      if (i < blocks.size() / 2) Check(decoder.DecodeToYUVImage(timestamp, blocks[i]));
    }
    if (!blocks.empty()) {
      const size_t last = blocks.size() - 1;
      Check(decoder.DecodeToYUVImage(ZqTimestamp(static_cast<long long>(last) * 40'000'000), blocks[last]));
    }
  } catch (const std::exception&) {
  }
  return 0;
}
