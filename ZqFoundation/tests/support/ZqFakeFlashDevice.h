#pragma once

#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A flash memory in memory, for tests of code that reads, erases and writes an array's flash
// by sector and block. Erased bytes are 0xFF; as on real flash, a write can only clear bits, so
// writing a block that was not erased first corrupts it (and is counted). Every operation is
// counted; reads, erases and writes of chosen places can be made to fail with a
// std::runtime_error. Blocks outside the device throw std::out_of_range.
class ZqFakeFlashDevice {
 public:
  ZqFakeFlashDevice(int sectorCount, int blocksPerSector, int blockSize)
      : mSectorCount(sectorCount),
        mBlocksPerSector(blocksPerSector),
        mBlockSize(blockSize),
        mBytes(static_cast<size_t>(sectorCount) * blocksPerSector * blockSize, 0xFF),
        mErased(static_cast<size_t>(sectorCount) * blocksPerSector, true) {}

  int BlockSize() const { return mBlockSize; }
  int BlocksPerSector() const { return mBlocksPerSector; }

  // The operations, in the shape the flash stream and the array drivers take them.
  std::shared_ptr<ZqDataBlock> CreateBlock() {
    auto block = ZqHeapDataBlock::Create(static_cast<unsigned long>(mBlockSize));
    block->Zero();
    return block;
  }
  std::shared_ptr<ZqDataBlock> ReadBlock(int retries, int sector, int block) {
    lastRetries = retries;
    ++reads;
    if (mFailingReads.count({sector, block})) {
      throw std::runtime_error("flash read failed: sector " + std::to_string(sector) + " block " +
                               std::to_string(block));
    }
    return ZqHeapDataBlock::CreateByCopyingData(At(sector, block), static_cast<unsigned long>(mBlockSize));
  }
  void EraseSector(int retries, int sector) {
    lastRetries = retries;
    ++erases;
    if (mFailingErases.count(sector)) {
      throw std::runtime_error("flash erase failed: sector " + std::to_string(sector));
    }
    std::memset(At(sector, 0), 0xFF, static_cast<size_t>(mBlocksPerSector) * mBlockSize);
    for (int block = 0; block < mBlocksPerSector; ++block) mErased[Index(sector, block)] = true;
  }
  void WriteBlock(int retries, int sector, int block, std::shared_ptr<ZqDataBlock> data) {
    lastRetries = retries;
    ++writes;
    if (mFailingWrites.count({sector, block})) {
      throw std::runtime_error("flash write failed: sector " + std::to_string(sector) + " block " +
                               std::to_string(block));
    }
    if (!data || data->Size() != static_cast<uint64_t>(mBlockSize)) {
      throw std::invalid_argument("flash write of a block of the wrong size");
    }
    if (!mErased[Index(sector, block)]) ++writesWithoutErase;
    mErased[Index(sector, block)] = false;
    uint8_t* target = At(sector, block);
    const auto* source = static_cast<const uint8_t*>(std::as_const(*data).Data());
    for (int i = 0; i < mBlockSize; ++i) target[i] &= source[i];
    writtenBlocks.push_back({sector, block});
  }

  // The four operations bound to this device.
  std::function<std::shared_ptr<ZqDataBlock>()> CreateFunction() {
    return [this] { return CreateBlock(); };
  }
  std::function<std::shared_ptr<ZqDataBlock>(int, int, int)> ReadFunction() {
    return [this](int retries, int sector, int block) { return ReadBlock(retries, sector, block); };
  }
  std::function<void(int, int)> EraseFunction() {
    return [this](int retries, int sector) { EraseSector(retries, sector); };
  }
  std::function<void(int, int, int, std::shared_ptr<ZqDataBlock>)> WriteFunction() {
    return [this](int retries, int sector, int block, std::shared_ptr<ZqDataBlock> data) {
      WriteBlock(retries, sector, block, std::move(data));
    };
  }

  void FailReadOf(int sector, int block) { mFailingReads.insert({sector, block}); }
  void FailEraseOf(int sector) { mFailingErases.insert(sector); }
  void FailWriteOf(int sector, int block) { mFailingWrites.insert({sector, block}); }

  // Direct access, not counted.
  std::vector<uint8_t> Bytes(int sector, int block) const {
    const uint8_t* start = mBytes.data() + Offset(sector, block);
    return std::vector<uint8_t>(start, start + mBlockSize);
  }
  // Stores bytes from the start of the sector, as if erased and written.
  void Store(int sector, const std::vector<uint8_t>& bytes) {
    if (bytes.size() > static_cast<size_t>(mBlocksPerSector) * mBlockSize) {
      throw std::out_of_range("more bytes than the sector holds");
    }
    std::memset(At(sector, 0), 0xFF, static_cast<size_t>(mBlocksPerSector) * mBlockSize);
    std::memcpy(At(sector, 0), bytes.data(), bytes.size());
    for (int block = 0; block < mBlocksPerSector; ++block) mErased[Index(sector, block)] = false;
  }
  // Stores `content` in the layout of a length-prefixed sector: 32-bit little-endian length,
  // then the bytes.
  void StoreLengthPrefixed(int sector, const std::string& content, uint32_t storedLength) {
    std::vector<uint8_t> bytes(4 + content.size());
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(storedLength >> (8 * i));
    std::memcpy(bytes.data() + 4, content.data(), content.size());
    Store(sector, bytes);
  }

  int reads = 0;
  int erases = 0;
  int writes = 0;
  int writesWithoutErase = 0;
  int lastRetries = -1;
  std::vector<std::pair<int, int>> writtenBlocks;  // (sector, block) in order

 private:
  size_t Index(int sector, int block) const {
    if (sector < 0 || sector >= mSectorCount || block < 0 || block >= mBlocksPerSector) {
      throw std::out_of_range("no block " + std::to_string(block) + " in sector " + std::to_string(sector));
    }
    return static_cast<size_t>(sector) * mBlocksPerSector + block;
  }
  size_t Offset(int sector, int block) const { return Index(sector, block) * mBlockSize; }
  uint8_t* At(int sector, int block) { return mBytes.data() + Offset(sector, block); }

  int mSectorCount;
  int mBlocksPerSector;
  int mBlockSize;
  std::vector<uint8_t> mBytes;
  std::vector<bool> mErased;
  std::set<std::pair<int, int>> mFailingReads;
  std::set<int> mFailingErases;
  std::set<std::pair<int, int>> mFailingWrites;
};
