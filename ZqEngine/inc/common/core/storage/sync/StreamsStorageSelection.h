#pragma once

#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamIdentifier.h>
#include <core/stream/block/StreamsSelection.h>

#include <zqf/thread/ZqWaitCondition.h>
#include <zqf/time/ZqTimestamp.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ArrayConfiguration;
struct AudioConfiguration;
class BlockDecoder;
class CameraLens;
class SensorDescription;
class StreamsStorageSynchronizer;

// What a selected stream's blocks carry when they become stream data blocks; any may be empty.
struct StreamBlockMetadata {
  std::shared_ptr<ArrayConfiguration> arrayConfiguration;
  std::shared_ptr<const CameraLens> cameraLens;
  std::shared_ptr<const SensorDescription> sensorDescription;
  std::shared_ptr<const AudioConfiguration> audioConfiguration;
  std::shared_ptr<BlockDecoder> blockDecoder;
};

// The blocks of some streams of a stored recording between a start and an end (both included),
// read beside playback by the synchroniser's reading thread in batches of at most 20 blocks,
// each of which puts the reader back where playback's read-ahead stood, and which give way to
// the synchroniser's commands. Made by StreamsStorageSynchronizer::NewSelection. Blocks come in
// recording order as stream data blocks with the metadata given for their stream; the first
// carries the event SelectionFirst, the last SelectionLast, the others Continuing.
//
// ProcessBlocks delivers on the caller's thread and returns at the end of the selection or the
// data, or after Cancel (from any thread). ProcessBlocksAsync delivers on the reading thread, each
// block as soon as the next one is read (a Cancel from the block function ends the read there),
// or with SetHandsBlocksAsRead as soon as it is read itself, and then calls the completion
// function there. A batch that fails (a reader error while
// positioning) ends the selection: its text goes to the synchroniser's error handler, a
// synchronous ProcessBlocks throws ZqException (Io) with it after the blocks read before, and an
// asynchronous one calls its completion function. A teardown of the synchroniser ends the
// selection the same way with kTornDown. Only one ProcessBlocks or ProcessBlocksAsync per
// selection; the limit and the callbacks are set before it.
class StreamsStorageSelection : public StreamsSelection {
 public:
  // Told of each block of a selected stream before it is read; setting the flag false skips it.
  using WantsBlockCallback = std::function<void(BlockIdentifier, bool&)>;

  static constexpr const char* kTornDown = "StreamsStorageSelection: the StreamsStorageSynchronizer was torn down";

  // Logs "virtual ~StreamsStorageSelection() !mIsCancelled && !mSelectionProcessingComplete"
  // when neither happened, then cancels.
  ~StreamsStorageSelection() override;

  // Throws std::runtime_error "StreamsStorageSelection::ProcessBlocks ERROR:
  // ProcessBlocks/ProcessBlocksAsync can only be called once" on a second call, and
  // "StreamsStorageSelection::ProcessBlocks() Underlying StreamsStorageSynchronizer is
  // deallocated." once the synchroniser is gone.
  void ProcessBlocks(BlockFunction blockFunction) override;
  void ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) override;
  // The same errors, with "ProcessBlocksAsync" in the first.
  void ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) override;
  void SetMaxBlockCount(int64_t maxBlockCount) override;
  void SetCallback(Callback callback) override { mCallback = std::move(callback); }
  Callback& GetCallback() override { return mCallback; }
  void SetWantsBlockCallback(WantsBlockCallback callback) { mWantsBlock = std::move(callback); }
  void SetBlockFilter(BlockFilter filter) override { SetWantsBlockCallback(std::move(filter)); }
  WantsBlockCallback& GetWantsBlockCallback() { return mWantsBlock; }
  void SetHandsBlocksAsRead() override { mHandsBlocksAsRead = true; }
  void SetLeavesBytesInFile() override { mLeavesBytesInFile = true; }
  void Cancel() override;

  // The text of the batch failure that ended the selection; empty when none did.
  std::string GetFailure() const;

 private:
  friend class StreamsStorageSynchronizer;

  StreamsStorageSelection(std::weak_ptr<StreamsStorageSynchronizer> synchronizer,
                          std::map<StreamIdentifier, StreamBlockMetadata> streams, ZqTimestamp start, ZqTimestamp end);

  // Queues this selection for a batch on the reading thread.
  void RequestBlocks();
  void WithdrawRequest();
  // One batch read (on the reading thread).
  void BlocksReady(std::vector<std::shared_ptr<const MultiplexedStreamBlock>>& blocks, bool selectionEndReached,
                   bool streamEndReached);
  void SyncBlocksReady(std::vector<std::shared_ptr<const MultiplexedStreamBlock>>& blocks, bool endReached);
  void AsyncBlocksReady(std::vector<std::shared_ptr<const MultiplexedStreamBlock>>& blocks, bool endReached);
  // Mode 2: one block of a batch that is not its last, handed over while the batch reads on
  // (nothing once cancelled).
  void HandAhead(const std::shared_ptr<const MultiplexedStreamBlock>& block);
  // Before a failure ends the selection: the held block is handed over, not marked the last.
  void HandOverHeldBlock();
  void CreateAndAddStreamDataBlock(const std::shared_ptr<const MultiplexedStreamBlock>& block, bool last);
  // A batch failed: the selection ends with the failure.
  void Fail(const std::string& failure);
  bool IsCancelled() const;

  std::weak_ptr<StreamsStorageSynchronizer> mSynchronizer;
  std::mutex mRequestMutex;
  mutable std::recursive_mutex mStateMutex;
  const std::map<StreamIdentifier, StreamBlockMetadata> mStreams;
  const ZqTimestamp mStart;
  const ZqTimestamp mEnd;
  int mMode = 0;  // 0 not started, 1 ProcessBlocks, 2 ProcessBlocksAsync
  BlockFunction mBlockFunction;
  std::function<void()> mCompletion;
  WantsBlockCallback mWantsBlock;
  Callback mCallback;
  std::weak_ptr<StreamsStorageSelection> mSelf;
  // Where the next batch begins.
  bool mBeginAtStart = true;
  BlockIdentifier mResumePosition{StreamIdentifier{UINT64_MAX, UINT64_MAX}, ZqTimestamp(0LL)};
  ZqWaitCondition mReady;                     // its mutex guards mReadyList in mode 1
  bool mIsCancelled = false;                  // under mStateMutex
  bool mSelectionProcessingComplete = false;  // under mReady's mutex in mode 1
  // The last block a batch read when it could not tell whether that block ends the selection:
  // the next batch hands it over, marked the last when the selection ends there. Reading thread.
  std::shared_ptr<const MultiplexedStreamBlock> mHeldBlock;
  bool mFirstBlockDelivered = false;
  bool mHandsBlocksAsRead = false;
  bool mLeavesBytesInFile = false;
  bool mQueued = false;  // under mRequestMutex
  std::string mFailure;  // under mReady's mutex
  std::deque<std::shared_ptr<StreamDataBlock>> mReadyList;
  int64_t mBlockLimit = -1;
  int64_t mBlocksRead = 0;
};
