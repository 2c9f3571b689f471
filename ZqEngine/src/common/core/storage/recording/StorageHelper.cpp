#include <core/storage/recording/StorageHelper.h>

#include <core/storage/writer/StreamsWriterSynchronizer.h>
#include <core/stream/block/StreamDataBlock.h>

#include <utility>

StorageHelper::StorageHelper(ZqTimeInterval preBufferLength, uint64_t maxBytes)
    : mStorageBuffer(preBufferLength, maxBytes) {}

void StorageHelper::DataReady(std::shared_ptr<StreamDataBlock> block) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mWriter != nullptr) {
    mWriter->AddBlockCommand(std::move(block));
  } else {
    mStorageBuffer.AddBlock(std::move(block));
  }
}

void StorageHelper::StartWriting(StreamsWriterSynchronizer& writer, bool includeBuffer) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWriter = &writer;
  if (includeBuffer) {
    for (const auto& [identifier, block] : mStorageBuffer.GetBuffer()) {
      mWriter->AddBlockCommand(block);
    }
  }
  mStorageBuffer.ClearBlocks();
}

void StorageHelper::SetPreBufferLength(ZqTimeInterval length) {
  std::lock_guard<std::mutex> lock(mMutex);
  mStorageBuffer.SetPreBufferLength(length);
}

StorageBuffer::Buffer StorageHelper::GetBufferedBlocks() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStorageBuffer.GetBuffer();
}
