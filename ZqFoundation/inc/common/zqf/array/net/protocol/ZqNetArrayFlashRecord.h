#pragma once

#include <zqf/array/net/protocol/ZqArrayFlashExchange.h>
#include <zqf/io/ZqStream.h>

#include <cstdint>
#include <memory>
#include <utility>

class ZqDataBlock;
class ZqIoStream;

// What the state records of both network array generations share: the flash exchange with the
// array (its settings fixed when the record is made) and the flash geometry of the status reply.
// Thread safety and errors: those of ZqArrayFlashExchange.
class ZqNetArrayFlashRecord {
 public:
  int PerformFlashOperation(int sector, int block, uint8_t* data, int operation, bool hashed) {
    return mExchange.PerformFlashOperation(sector, block, data, operation, hashed);
  }
  std::shared_ptr<ZqDataBlock> ReadFlashWithRetry(int retryCount, int sector, int block, bool hashed) {
    return mExchange.ReadFlashWithRetry(retryCount, sector, block, hashed);
  }
  void WriteFlashWithRetry(int retryCount, int sector, int block, std::shared_ptr<ZqDataBlock> data, bool hashed) {
    mExchange.WriteFlashWithRetry(retryCount, sector, block, std::move(data), hashed);
  }
  void EraseFlashWithRetry(int retryCount, int sector) { mExchange.EraseFlashWithRetry(retryCount, sector); }
  std::shared_ptr<ZqDataBlock> CreateDataBlockForFlashWritingOperations(bool hashed) const {
    return mExchange.CreateDataBlockForFlashWritingOperations(hashed);
  }

  // A flash stream over one sector of hashed blocks (ZqArrayFlashIOStream) through this record's
  // exchanges; the record must outlive the stream.
  std::shared_ptr<ZqIoStream> OpenSectorStream(int sector, ZqStream::Mode mode);

  int BlockSize() const { return mExchange.Settings().blockSize; }
  int HashedPayloadSize() const { return mExchange.Settings().blockSize - 4; }
  int BlocksPerSector() const { return mExchange.Settings().blocksPerSector; }
  int SectorCount() const { return mExchange.Settings().sectorCount; }
  uint8_t HostOctet() const { return mExchange.Settings().hostOctet; }
  // The identifier the next request carries.
  uint16_t NextIdentifier() const { return mExchange.NextIdentifier(); }

 protected:
  explicit ZqNetArrayFlashRecord(ZqArrayFlashExchangeSettings settings) : mExchange(std::move(settings)) {}
  ~ZqNetArrayFlashRecord() = default;

  ZqArrayFlashExchange mExchange;
};
