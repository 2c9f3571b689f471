/*
 * Holds blocks ahead of a recording, limited both by the time they span and by their total size.
 * Each insertion or change of length prunes from the front of the ordered map until both limits
 * are met. It does no locking, so callers must serialise access.
 */
#include <core/storage/recording/StorageBuffer.h>

#include <core/stream/block/StreamDataBlock.h>

#include <utility>

StorageBuffer::StorageBuffer(ZqTimeInterval preBufferLength, uint64_t maxBytes)
    : mPreBufferLength(preBufferLength), mMaxBytes(maxBytes) {}

void StorageBuffer::AddBlock(std::shared_ptr<StreamDataBlock>&& block) {
  if (mPreBufferLength.GetNanoSeconds() <= 0) {
    return;
  }
  const BlockIdentifier identifier = block->GetBlockIdentifier();
  mBufferedBytes += block->GetSize();
  auto [position, inserted] = mBuffer.try_emplace(identifier, nullptr);
  // A repeated identifier replaces the old block: with 300 bytes held, 120 replacing 100 gives
  // 320.
  if (!inserted) {
    mBufferedBytes -= position->second->GetSize();
  }
  position->second = std::move(block);
  PruneBuffer();
}

void StorageBuffer::PruneBuffer() {
  while (!mBuffer.empty()) {
    const ZqTimeInterval span(mBuffer.rbegin()->first.sampleTimestamp.GetNanoSeconds() -
                              mBuffer.begin()->first.sampleTimestamp.GetNanoSeconds());
    // With a 2 s limit and blocks at 0, 1 and 3 s, the first is dropped and the rest, spanning
    // exactly 2 s, stay.
    if (span <= mPreBufferLength && mBufferedBytes <= mMaxBytes) {
      return;
    }
    mBufferedBytes -= mBuffer.begin()->second->GetSize();
    mBuffer.erase(mBuffer.begin());
  }
  mBufferedBytes = 0;
}

void StorageBuffer::ClearBlocks() {
  mBuffer.clear();
  mBufferedBytes = 0;
}

void StorageBuffer::SetPreBufferLength(ZqTimeInterval length) {
  mPreBufferLength = length;
  // Pruning alone would keep a lone block, whose span is 0.
  if (length.GetNanoSeconds() == 0) {
    ClearBlocks();
  } else {
    PruneBuffer();
  }
}
