#pragma once

#include <core/storage/recording/StorageBuffer.h>
#include <core/stream/block/BlockInputStream.h>

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

class StreamsWriterSynchronizer;

// The consumer a recording puts on every stream of its source: it keeps the pre-buffer until
// StartWriting, then hands every block to the writer. DataReady runs on the publishing threads of
// the streams (direct delivery); one mutex orders them with StartWriting, so no new block reaches
// the writer before the pre-buffer is handed over.
//
// A hold ends the writing by the blocks' own time: it reaches its end at the newest sample time
// seen when it was set plus its length. Each stream still writes its first block at or past the
// end and no later one. The hold is reached when every stream seen since it was set has written
// that block, or when one stream is a second past the end (a stream that stopped holds no
// recording open); the callback runs then, on that stream's thread and outside the lock.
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

  // Ignored while a hold is set. Without any block seen yet the first block's time counts.
  void Hold(ZqTimeInterval length, std::function<void()> onReached);
  // A hold not yet reached is lifted; a reached one stays.
  void ReleaseHold();
  // Set and not yet reached.
  bool IsHolding() const;
  bool HoldReached() const;

  // The writing ends by the blocks' own time, `length` after the first block written (the first
  // one to come when none has been yet): each stream still writes its first block at or past
  // that end and no later one. Unlike a hold it calls nothing back; the recording stays open,
  // holding no more. A second limit is ignored.
  void LimitLength(ZqTimeInterval length);

  // A copy of the held blocks (for inspection).
  StorageBuffer::Buffer GetBufferedBlocks() const;

 private:
  StorageBuffer mStorageBuffer;
  struct HoldState {
    int64_t lengthNs = 0;
    std::optional<int64_t> endNs;
    std::function<void()> onReached;
    bool reached = false;
    std::vector<StreamIdentifier> seen;   // the streams with blocks since the hold was set
    std::vector<StreamIdentifier> ended;  // the streams that wrote their block at the end
  };

  // Under mMutex: whether the block, about to be written, lies past the length limit.
  bool PastTheLengthLimit(const StreamIdentifier& stream, int64_t timeNs);

  StreamsWriterSynchronizer* mWriter = nullptr;
  std::optional<int64_t> mNewestNs;
  std::optional<int64_t> mFirstWrittenNs;
  std::optional<int64_t> mLengthLimitNs;
  std::vector<StreamIdentifier> mPastTheLimit;  // the streams that wrote their block at the limit
  std::optional<HoldState> mHold;
  mutable std::mutex mMutex;
};
