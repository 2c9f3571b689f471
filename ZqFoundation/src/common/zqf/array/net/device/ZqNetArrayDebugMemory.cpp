#include "zqf/array/net/device/ZqNetArrayDebugMemory.h"

#include <zqf/array/net/protocol/ZqNetArrayFlashRecord.h>
#include <zqf/array/net/protocol/ZqNetArrayGen2Record.h>
#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqDataBlock.h>
#include <zqf/memory/ZqDataSubBlock.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace ZqNetArrayDebugMemory {

std::shared_ptr<ZqDataBlock> ReadFlash(ZqNetArrayFlashRecord& record, uint64_t address, uint64_t length) {
  const int blockSize = record.BlockSize();
  const int blocksPerSector = record.BlocksPerSector();
  const int sectorCount = record.SectorCount();
  if (blockSize <= 0 || blocksPerSector <= 0) {
    throw ZqException(ZqErrorKind::InvalidInput, "Out of bounds, the flash is not large enough");
  }
  const uint64_t sectorBytes = static_cast<uint64_t>(blockSize) * static_cast<uint64_t>(blocksPerSector);
  const uint64_t sectorIndex = address / sectorBytes;
  int sector = static_cast<int>(std::min<uint64_t>(sectorIndex, INT_MAX));
  int block = static_cast<int>((address % sectorBytes) / static_cast<uint64_t>(blockSize));
  uint64_t offset = (address % sectorBytes) % static_cast<uint64_t>(blockSize);
  if (sector >= sectorCount) {
    // The flash operation refuses the sector with its own error, before any traffic.
    record.ReadFlashWithRetry(kAttempts, sector, block, false);
  }
  // Refused before the result is made: a range past the end would otherwise be allocated and
  // read block by block up to the end first.
  const uint64_t flashBytes = sectorBytes * static_cast<uint64_t>(sectorCount);
  if (sector >= sectorCount || length > flashBytes - address) {
    throw ZqException(ZqErrorKind::InvalidInput, "Out of bounds, the flash is not large enough");
  }

  auto result = ZqHeapDataBlock::Create(static_cast<unsigned long>(length));
  uint8_t* out = static_cast<uint8_t*>(result->Data());
  uint64_t copied = 0;
  for (;;) {
    const auto content = record.ReadFlashWithRetry(kAttempts, sector, block, false);
    const uint64_t available = content->Size() > offset ? content->Size() - offset : 0;
    const uint64_t count = std::min(available, length - copied);
    if (count > 0) {
      std::memcpy(out + copied, static_cast<const uint8_t*>(content->Data()) + offset, count);
    }
    copied += count;
    if (copied >= length) {
      return result;
    }
    offset = 0;
    if (++block >= blocksPerSector) {
      block = 0;
      if (++sector >= sectorCount) {
        throw ZqException(ZqErrorKind::InvalidInput, "Out of bounds, the flash is not large enough");
      }
    }
  }
}

std::shared_ptr<ZqDataBlock> ReadRegisters(ZqNetArrayGen2Record& record, uint64_t address, uint64_t length) {
  const std::shared_ptr<ZqDataBlock> image = record.ReadRegisterWithRetry(kAttempts);
  const uint64_t size = image->Size();
  if (address > size || length > size - address) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Impossible to read that many registers. Maximum is: " + std::to_string(size));
  }
  return std::make_shared<ZqDataSubBlock>(image, static_cast<unsigned long>(address),
                                          static_cast<unsigned long>(length));
}

void WriteRegisters(ZqNetArrayGen2Record& record, uint64_t address, const std::shared_ptr<const ZqDataBlock>& data) {
  if (!data) {
    throw std::invalid_argument("WriteMemory() data block is NULL");
  }
  const uint64_t imageSize = static_cast<uint64_t>(std::max(record.BlockSize(), 0));
  const uint64_t size = data->Size();
  if (address > imageSize || size > imageSize - address) {
    throw ZqException(ZqErrorKind::InvalidInput,
                      "Impossible to write that many registers. Maximum is: " + std::to_string(imageSize));
  }
  std::vector<uint8_t> image(static_cast<size_t>(imageSize), 0);
  if (size > 0) {
    std::memcpy(image.data() + address, data->Data(), static_cast<size_t>(size));
  }
  record.WriteRegisterWithRetry(kAttempts, image.data(), static_cast<int>(size), static_cast<int>(address), false);
}

}  // namespace ZqNetArrayDebugMemory
