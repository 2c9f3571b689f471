#include <zqf/array/net/protocol/ZqNetArrayFlashRecord.h>

#include <zqf/array/net/protocol/ZqArrayFlashIOStream.h>
#include <zqf/memory/ZqDataBlock.h>

#include <utility>

std::shared_ptr<ZqIoStream> ZqNetArrayFlashRecord::OpenSectorStream(int sector, ZqStream::Mode mode) {
  return ZqArrayFlashIOStream::Open(
      [this] { return CreateDataBlockForFlashWritingOperations(true); },
      [this](int retries, int sector, int block) { return ReadFlashWithRetry(retries, sector, block, true); },
      [this](int retries, int sector) { EraseFlashWithRetry(retries, sector); },
      [this](int retries, int sector, int block, std::shared_ptr<ZqDataBlock> data) {
        WriteFlashWithRetry(retries, sector, block, std::move(data), true);
      },
      sector, BlocksPerSector(), mode);
}
