#pragma once

#include <core/recording/format/BlockIdentifierOrder.h>
#include <core/stream/block/StreamIdentifier.h>
#include <zqf/time/ZqTimeInterval.h>

#include <cstdint>
#include <map>
#include <memory>

class StreamDataBlock;

// The pre-buffer of one source: its most recent blocks over all streams, in (timestamp, group,
// stream) order, bounded by a span of sample time (newest minus oldest) and by the bytes of block
// data held. Blocks are shared, never copied. Not thread-safe by itself.
class StorageBuffer {
 public:
  using Buffer = std::map<BlockIdentifier, std::shared_ptr<StreamDataBlock>, BlockIdentifierOrder>;

  // A length of zero or less keeps nothing.
  StorageBuffer(ZqTimeInterval preBufferLength, uint64_t maxBytes);

  // A block with a held identifier replaces the held one. Prunes.
  void AddBlock(std::shared_ptr<StreamDataBlock>&& block);
  // Drops the oldest blocks until the span is at most the length and the bytes at most the limit.
  void PruneBuffer();
  void ClearBlocks();
  const Buffer& GetBuffer() const { return mBuffer; }
  uint64_t GetBufferedBytes() const { return mBufferedBytes; }
  // Zero clears the buffer; any other length prunes at once.
  void SetPreBufferLength(ZqTimeInterval length);

 private:
  ZqTimeInterval mPreBufferLength;
  uint64_t mMaxBytes;
  uint64_t mBufferedBytes = 0;
  Buffer mBuffer;
};
