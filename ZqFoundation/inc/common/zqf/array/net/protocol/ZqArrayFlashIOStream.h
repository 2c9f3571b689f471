#pragma once

#include <zqf/io/ZqBufferIoStream.h>

#include <functional>
#include <memory>
#include <string>

class ZqDataBlock;

// One sector of a network array's flash as an in-memory read-write stream. The sector holds a
// 32-bit little-endian content length L followed by L content bytes over consecutive blocks
// (block 0: the length and the first B - 4 bytes; then B bytes a block; the last block padded
// with zeros), B being the size of the blocks the flash functions deliver.
//
// The whole content is read when the stream is opened (except in ReadWriteTruncate, which
// starts empty) and written back by Close (except in Read): the sector is erased and written
// block by block. A ReadWrite stream whose content is unchanged since it was read or last
// written leaves the flash alone. Nothing touches the flash while the stream is open.
//
// Content that cannot be read (block 0 fails with a std::runtime_error, or its length exceeds
// the sector's capacity of blocksPerSector * B - 4 bytes): in Read mode an error is logged and
// the stream is empty; in any other mode the error passes to the caller, since writing back
// would erase what could not be read. Errors of later reads pass to the caller; content that
// does not fit the sector throws before anything is erased.
//
// The flash functions run on the calling thread with fixed retry counts: 4 for reads, 3 for
// the erase and writes. An empty function throws std::bad_function_call when it is needed.
// The destructor closes an open stream and logs, never throws, what that close raises.
// Used by one thread at a time.
class ZqArrayFlashIOStream : public ZqBufferIoStream {
 public:
  // A new zero-filled block buffer of the flash's block size.
  using CreateBlockFunction = std::function<std::shared_ptr<ZqDataBlock>()>;
  using ReadBlockFunction = std::function<std::shared_ptr<ZqDataBlock>(int retries, int sector, int block)>;
  using EraseSectorFunction = std::function<void(int retries, int sector)>;
  using WriteBlockFunction = std::function<void(int retries, int sector, int block, std::shared_ptr<ZqDataBlock> data)>;

  static constexpr int kReadRetries = 4;
  static constexpr int kWriteRetries = 3;

  // Modes Read, ReadWrite and ReadWriteTruncate; others throw std::invalid_argument.
  static std::shared_ptr<ZqIoStream> Open(CreateBlockFunction createBlock, ReadBlockFunction readBlock,
                                          EraseSectorFunction eraseSector, WriteBlockFunction writeBlock, int sector,
                                          int blocksPerSector, ZqStream::Mode mode);

  ZqArrayFlashIOStream(CreateBlockFunction createBlock, ReadBlockFunction readBlock, EraseSectorFunction eraseSector,
                       WriteBlockFunction writeBlock, int sector, int blocksPerSector, ZqStream::Mode mode);
  ~ZqArrayFlashIOStream() override;

  // Writes the content back unless the mode is Read or the content is unchanged; a later
  // call writes again only what changed since.
  void Close() override;

  void ReadWholeFlash();
  void WriteWholeFlash();

 private:
  CreateBlockFunction mCreateBlock;
  ReadBlockFunction mReadBlock;
  EraseSectorFunction mEraseSector;
  WriteBlockFunction mWriteBlock;
  int mSector;
  int mBlocksPerSector;
  ZqStream::Mode mMode;
  bool mClosed = false;
  bool mHaveFlashContents = false;  // mFlashContents is what the sector holds
  std::string mFlashContents;
};
