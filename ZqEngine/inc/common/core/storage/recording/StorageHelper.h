#pragma once

#include <core/storage/recording/StorageBuffer.h>
#include <core/stream/block/BlockInputStream.h>

#include <mutex>

class StreamsWriterSynchronizer;

// The consumer a recording puts on every stream of its source: it keeps the pre-buffer until
// StartWriting, then hands every block to the writer. DataReady runs on the publishing threads of
// the streams (direct delivery); one mutex orders them with StartWriting, so no new block reaches
// the writer before the pre-buffer is handed over.
class StorageHelper : public BlockInputStream::StreamBlockConsumer {
 public:
  StorageHelper(ZqTimeInterval preBufferLength, uint64_t maxBytes);
  // Releases the buffered blocks; no writer call.
  ~StorageHelper() override = default;

  // The writer's errors leave here, to the publishing stream.
  void DataReady(std::shared_ptr<StreamDataBlock> block) override;
  // From now on every block goes to the writer, which must outlive this consumer. With
  // includeBuffer the held blocks go first, oldest first; otherwise they are dropped.
  void StartWriting(StreamsWriterSynchronizer& writer, bool includeBuffer);
  void SetPreBufferLength(ZqTimeInterval length);

  // A copy of the held blocks (for inspection).
  StorageBuffer::Buffer GetBufferedBlocks() const;

 private:
  StorageBuffer mStorageBuffer;
  StreamsWriterSynchronizer* mWriter = nullptr;
  mutable std::mutex mMutex;
};
