#pragma once

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zqtest {

// The bytes of the block as a string, for comparing with expected content.
inline std::string BytesOf(const ZqDataBlock& block) {
  return std::string(static_cast<const char*>(block.Data()), block.Size());
}

// The bytes of the block as a byte vector.
inline std::vector<uint8_t> ByteVectorOf(const ZqDataBlock& block) {
  const auto* begin = static_cast<const uint8_t*>(block.Data());
  return {begin, begin + block.Size()};
}
inline std::vector<uint8_t> ByteVectorOf(const std::shared_ptr<const ZqDataBlock>& block) {
  return ByteVectorOf(*block);
}

// A new heap block holding a copy of the bytes.
inline std::shared_ptr<ZqDataBlock> BlockOf(const std::vector<uint8_t>& bytes) {
  return ZqHeapDataBlock::CreateByCopyingData(bytes.data(), bytes.size());
}

// `size` bytes that change from byte to byte and between 256-byte pages, starting from `seed`:
// content that shows a shifted, cut or repeated copy.
inline std::vector<uint8_t> PatternBytes(std::size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return bytes;
}

}  // namespace zqtest
