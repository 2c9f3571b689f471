#pragma once

#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Builds one of the little-endian, packed blobs kept in the array's flash (task configuration,
// register map, node map): fields are appended in order, and a 32-bit field already written
// can be patched in place.
class ZqMorvaneBlobWriter {
 public:
  std::size_t Size() const { return mBytes.size(); }

  void PutUint8(uint8_t value) { mBytes.push_back(value); }
  void PutUint16(uint16_t value) {
    PutUint8(static_cast<uint8_t>(value));
    PutUint8(static_cast<uint8_t>(value >> 8));
  }
  void PutUint32(uint32_t value) {
    PutUint16(static_cast<uint16_t>(value));
    PutUint16(static_cast<uint16_t>(value >> 16));
  }
  void PutZeros(std::size_t count) { mBytes.insert(mBytes.end(), count, 0); }

  // Overwrites the four bytes at `offset`, which must lie inside what was written.
  void SetUint32At(std::size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) mBytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  }

  // A new block holding a copy of the bytes written.
  std::shared_ptr<ZqHeapDataBlock> ToBlock() const {
    return ZqHeapDataBlock::CreateByCopyingData(mBytes.data(), mBytes.size());
  }

 private:
  std::vector<uint8_t> mBytes;
};
