/*
 * Delivers the blocks of chosen streams between two times of a recording, separately from
 * playback. A caller starts it once, either blocking in ProcessBlocks or with callbacks through
 * ProcessBlocksAsync. Each request queues one batch with the synchroniser, whose reading thread
 * answers through BlocksReady, and a batch that has not met an end requests the next. In the
 * blocking mode blocks cross threads in mReadyList under the mutex of mReady; in the asynchronous
 * mode they are handed over on the reading thread itself.
 */
#include <core/storage/sync/StreamsStorageSelection.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/AudioConfiguration.h>
#include <core/storage/sync/StreamsStorageSynchronizer.h>
#include <core/stream/block/BlockDecoder.h>
#include <core/stream/block/StreamDataBlock.h>
#include <core/stream/block/StreamEvent.h>

#include <zqf/array/description/SensorDescription.h>
#include <zqf/camera/lens/CameraLens.h>
#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

// In mode 1 the reading side waits while more than this many blocks wait for the caller.
constexpr size_t kReadyListLimit = 100;

}  // namespace

// The synchroniser is held weakly, so a selection does not keep it alive. mSelf is not set here:
// NewSelection fills it in once a shared_ptr exists, and RequestBlocks depends on it.
StreamsStorageSelection::StreamsStorageSelection(std::weak_ptr<StreamsStorageSynchronizer> synchronizer,
                                                 std::map<StreamIdentifier, StreamBlockMetadata> streams,
                                                 ZqTimestamp start, ZqTimestamp end)
    : mSynchronizer(std::move(synchronizer)), mStreams(std::move(streams)), mStart(start), mEnd(end) {}

StreamsStorageSelection::~StreamsStorageSelection() {
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(mReady.GetMutex());
    complete = mSelectionProcessingComplete;
  }
  if (!IsCancelled() && !complete) {
    ZqPrintMessage("virtual ~StreamsStorageSelection() !mIsCancelled && !mSelectionProcessingComplete");
  }
  try {
    Cancel();
  } catch (const std::exception& e) {
    ZqPrintError("%s: %s", "virtual StreamsStorageSelection::~StreamsStorageSelection()", e.what());
  }
}

bool StreamsStorageSelection::IsCancelled() const {
  // The synchroniser calls mWantsBlock on the reading thread with this mutex held; being
  // recursive, it lets that function call IsCancelled without blocking itself.
  std::lock_guard<std::recursive_mutex> lock(mStateMutex);
  return mIsCancelled;
}

std::string StreamsStorageSelection::GetFailure() const {
  std::lock_guard<std::mutex> lock(const_cast<ZqWaitCondition&>(mReady).GetMutex());
  return mFailure;
}

// Counts the blocks read over all batches; zero or less means no limit. With a limit of 50 and
// batches of at most 20, the synchroniser reads 20, then 20, then min(50 - 40, 20) = 10 and ends
// the selection.
void StreamsStorageSelection::SetMaxBlockCount(int64_t maxBlockCount) { mBlockLimit = maxBlockCount; }

void StreamsStorageSelection::RequestBlocks() {
  // Held across both the queueing and the setting of mQueued. Otherwise the reading thread could
  // run the batch and clear the flag first, and it would then be left true with nothing queued.
  std::lock_guard<std::mutex> lock(mRequestMutex);
  std::shared_ptr<StreamsStorageSynchronizer> synchronizer = mSynchronizer.lock();
  if (!synchronizer) {
    throw std::runtime_error(
        "StreamsStorageSelection::ProcessBlocks() Underlying StreamsStorageSynchronizer is deallocated.");
  }
  // Refused only after a teardown. Throwing keeps the caller from waiting for a batch that will
  // not come.
  if (!synchronizer->EnqueueSelection(mSelf)) {
    mQueued = false;
    throw ZqException(ZqErrorKind::Unavailable, kTornDown);
  }
  mQueued = true;
}

void StreamsStorageSelection::WithdrawRequest() {
  std::lock_guard<std::mutex> lock(mRequestMutex);
  if (mQueued) {
    if (std::shared_ptr<StreamsStorageSynchronizer> synchronizer = mSynchronizer.lock()) {
      // When called from the destructor, the queued weak pointer has already expired and cannot
      // match this; WithdrawSelection removes expired entries as well, so the request still goes.
      synchronizer->WithdrawSelection(this);
    }
  }
  mQueued = false;
}

void StreamsStorageSelection::Cancel() {
  {
    // Released before the mutex of mReady is taken. ProcessBlocks calls IsCancelled while holding
    // that mutex, so nesting the two the other way round here could deadlock.
    std::lock_guard<std::recursive_mutex> lock(mStateMutex);
    if (mIsCancelled) {
      return;
    }
    mIsCancelled = true;
  }
  {
    // Comes after the flag is set, so that a ProcessBlocks woken by it finds the selection
    // cancelled.
    std::unique_lock<std::mutex> lock(mReady.GetMutex());
    mReady.BroadcastAndDisableWaiting(lock);
  }
  WithdrawRequest();
}

void StreamsStorageSelection::ProcessBlocks(BlockFunction blockFunction) {
  // mMode is 0 until the selection is started, 1 for the blocking form and 2 for the asynchronous
  // one. It never returns to 0, which makes a selection usable once.
  if (mMode != 0) {
    throw std::runtime_error(
        "StreamsStorageSelection::ProcessBlocks ERROR: ProcessBlocks/ProcessBlocksAsync can only be called once");
  }
  // Set before the request, because BlocksReady picks its path by it on the reading thread,
  // possibly before RequestBlocks returns.
  mMode = 1;
  RequestBlocks();
  bool goOn = true;
  while (goOn) {
    std::deque<std::shared_ptr<StreamDataBlock>> blocks;
    std::string failure;
    {
      std::unique_lock<std::mutex> lock(mReady.GetMutex());
      // Waits are checked against the list under its mutex: a wake-up given while nobody waits is
      // not kept by the condition.
      try {
        while (mReadyList.empty() && !mSelectionProcessingComplete && !IsCancelled()) {
          mReady.Wait(lock);
        }
      } catch (const std::exception& e) {
        ZqPrintError("StreamsStorageSelection::ProcessBlocks Exception %s", e.what());
        return;
      }
      if (IsCancelled() && mReadyList.empty()) {
        ZqPrintMessage("ProcessBlocks cancelled first");
        return;
      }
      // The whole list is taken at once so that blockFunction runs without the mutex. The
      // completion flag and failure are read under the same lock: if the flag is set, these are
      // the last blocks.
      blocks.swap(mReadyList);
      goOn = !mSelectionProcessingComplete;
      failure = mFailure;
    }
    // Signalled outside: the reading side may be waiting for the list to shrink.
    mReady.Signal();
    for (auto& block : blocks) {
      if (IsCancelled()) {
        break;
      }
      blockFunction(std::move(block));
      if (IsCancelled()) {
        ZqPrintMessage("ProcessBlocks cancelled");
        return;
      }
    }
    // Thrown only after the blocks listed before the failure have been gone through, so the caller
    // gets what could be read first.
    if (!goOn && !failure.empty()) {
      throw ZqException(ZqErrorKind::Io, failure);
    }
  }
}

void StreamsStorageSelection::ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) {
  ProcessBlocks([&consumer](StreamDataBlockPtr block) { consumer.DataReady(std::move(block)); });
}

// Returns once the first batch is queued. blockFunction runs on the synchroniser's reading thread,
// so a slow one holds up playback reading too. A failure is not thrown to the caller: completion
// is called, and GetFailure tells the reason.
void StreamsStorageSelection::ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) {
  if (mMode != 0) {
    throw std::runtime_error(
        "StreamsStorageSelection::ProcessBlocksAsync ERROR: ProcessBlocks/ProcessBlocksAsync can only be called once");
  }
  mMode = 2;
  // Both functions must be in place before RequestBlocks, since the reading thread may call them
  // at once.
  mBlockFunction = std::move(blockFunction);
  mCompletion = std::move(completion);
  RequestBlocks();
}

void StreamsStorageSelection::BlocksReady(std::vector<std::shared_ptr<const MultiplexedStreamBlock>>& blocks,
                                          bool selectionEndReached, bool streamEndReached) {
  const bool endReached = selectionEndReached || streamEndReached;
  if (mMode == 1) {
    SyncBlocksReady(blocks, endReached);
  } else if (mMode == 2) {
    AsyncBlocksReady(blocks, endReached);
  } else {
    throw std::runtime_error("StreamsStorageSelection::BlocksReady mode assertion failed. There is a bug somewhere.");
  }
}

void StreamsStorageSelection::SyncBlocksReady(std::vector<std::shared_ptr<const MultiplexedStreamBlock>>& blocks,
                                              bool endReached) {
  {
    std::lock_guard<std::mutex> lock(mRequestMutex);
    // The queue entry was used up by this batch; RequestBlocks sets the flag again if another is
    // needed.
    mQueued = false;
  }
  if (IsCancelled()) {
    return;
  }
  std::unique_lock<std::mutex> lock(mReady.GetMutex());
  for (size_t i = 0; i < blocks.size(); ++i) {
    const ZqTimestamp t = blocks[i]->blockIdentifier.sampleTimestamp;
    if (mEnd < t) {
      ZqPrintError(
          "StreamsStorageSelection::BlocksReady Assertion failed. Got block with timestamp after selection end %.4f "
          "seconds after",
          (t - mEnd).GetSeconds());
    }
    // Checked before each block, not per batch. With 95 blocks listed and 20 arriving, six are
    // added to make 101, and the seventh waits until the caller has taken the list.
    while (mReadyList.size() > kReadyListLimit) {
      mReady.Signal(lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (IsCancelled()) {
        return;
      }
      // Signal(lock) gave the mutex up, which lets the caller empty the list during the sleep; it
      // is taken again before the size is checked.
      lock.lock();
    }
    CreateAndAddStreamDataBlock(blocks[i], endReached && i + 1 == blocks.size());
  }
  if (endReached) {
    // Set under the same lock as the last additions, so ProcessBlocks cannot see the end without
    // also seeing the final blocks.
    mSelectionProcessingComplete = true;
    mReady.BroadcastAndDisableWaiting(lock);
    return;
  }
  mReady.Signal(lock);
  // Requested only after this batch is listed, so a selection has at most one request queued. If
  // the synchroniser has been torn down this throws, and ProcessSelection turns that into Fail.
  RequestBlocks();
}

void StreamsStorageSelection::AsyncBlocksReady(std::vector<std::shared_ptr<const MultiplexedStreamBlock>>& blocks,
                                               bool endReached) {
  if (IsCancelled()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mRequestMutex);
    mQueued = false;
  }
  // An empty batch finishes the selection: completion is called, and no block is left to carry
  // SelectionLast.
  if (blocks.empty()) {
    if (!endReached) {
      ZqPrintError(
          "StreamsStorageSelection::BlocksReady Assertion failed: no blocks but neither selectionEndReached or "
          "streamEndReached is set.");
    }
    {
      std::lock_guard<std::mutex> lock(mReady.GetMutex());
      mSelectionProcessingComplete = true;
    }
    mCompletion();
    return;
  }
  for (size_t i = 0; i < blocks.size(); ++i) {
    const ZqTimestamp t = blocks[i]->blockIdentifier.sampleTimestamp;
    if (mEnd < t) {
      ZqPrintError(
          "StreamsStorageSelection::BlocksReady Assertion failed. Got block with timestamp after selection end %.4f "
          "seconds after",
          (t - mEnd).GetSeconds());
    }
    CreateAndAddStreamDataBlock(blocks[i], endReached && i + 1 == blocks.size());
  }
  bool complete = false;
  if (endReached) {
    std::lock_guard<std::mutex> lock(mReady.GetMutex());
    mSelectionProcessingComplete = true;
    complete = true;
  } else {
    // Queued before the blocks are handed out below. The next batch cannot overtake them, as it
    // runs on this same thread, and a Cancel from mBlockFunction can still withdraw it.
    RequestBlocks();
  }
  std::deque<std::shared_ptr<StreamDataBlock>> ready;
  // Taken without the mutex of mReady: in mode 2 only the reading thread touches the list.
  ready.swap(mReadyList);
  for (auto& block : ready) {
    mBlockFunction(std::move(block));
  }
  if (complete) {
    mCompletion();
  }
}

// Hands over a block in the middle of a batch, so it is never marked as the last. An exception
// from mBlockFunction is caught by ProcessSelectionBatch, which puts the reader back before
// passing it on.
void StreamsStorageSelection::HandAhead(const std::shared_ptr<const MultiplexedStreamBlock>& block) {
  if (IsCancelled()) {
    return;
  }
  CreateAndAddStreamDataBlock(block, false);
  std::deque<std::shared_ptr<StreamDataBlock>> ready;
  ready.swap(mReadyList);
  for (auto& handed : ready) {
    mBlockFunction(std::move(handed));
  }
}

// A batch keeps its last block back until the next one shows whether the selection ends there.
// When a batch fails instead, this delivers the kept block, not marked as last, before Fail ends
// the selection.
void StreamsStorageSelection::HandOverHeldBlock() {
  const std::shared_ptr<const MultiplexedStreamBlock> held = std::move(mHeldBlock);
  mHeldBlock = nullptr;
  if (!held || IsCancelled()) {
    return;
  }
  if (mMode == 2) {
    HandAhead(held);
    return;
  }
  std::unique_lock<std::mutex> lock(mReady.GetMutex());
  CreateAndAddStreamDataBlock(held, false);
  mReady.Signal(lock);
}

// Appends without locking the list itself: in mode 1 the caller must hold the mutex of mReady.
void StreamsStorageSelection::CreateAndAddStreamDataBlock(const std::shared_ptr<const MultiplexedStreamBlock>& block,
                                                          bool last) {
  std::shared_ptr<StreamsStorageSynchronizer> synchronizer;
  {
    std::lock_guard<std::mutex> lock(mRequestMutex);
    synchronizer = mSynchronizer.lock();
  }
  if (!synchronizer) {
    throw std::runtime_error(
        "StreamsStorageSelection::CreateAndAddStreamDataBlock() Underlying StreamsStorageSynchronizer is "
        "deallocated.");
  }
  const StreamIdentifier& stream = block->blockIdentifier.streamIdentifier;
  const std::string type = synchronizer->GetBlockInputStreamAttributes(stream).Get("Type").GetString();
  StreamEvent event{StreamEvent::Continuing};
  if (!mFirstBlockDelivered) {
    mFirstBlockDelivered = true;
    event.code = StreamEvent::SelectionFirst;
  }
  // Tested after the first-block case and overrides it, so a selection of a single block is marked
  // SelectionLast, not SelectionFirst.
  if (last) {
    event.code = StreamEvent::SelectionLast;
  }
  const auto found = mStreams.find(stream);
  if (found == mStreams.end()) {
    throw std::runtime_error(
        "StreamsStorageSelection::ProcessBlocks() ERROR got block of stream not belonging to this selection");
  }
  const StreamBlockMetadata& metadata = found->second;
  mReadyList.push_back(StreamDataBlock::Create(type, block, event, metadata.blockDecoder, metadata.cameraLens,
                                               metadata.sensorDescription, metadata.arrayConfiguration, false,
                                               ZqTimestamp(), metadata.audioConfiguration));
}

void StreamsStorageSelection::Fail(const std::string& failure) {
  {
    std::lock_guard<std::mutex> lock(mRequestMutex);
    mQueued = false;
  }
  {
    std::unique_lock<std::mutex> lock(mReady.GetMutex());
    // Stored under the same lock as the completion flag, so a woken ProcessBlocks sees both and
    // throws.
    mFailure = failure;
    mSelectionProcessingComplete = true;
    mReady.BroadcastAndDisableWaiting(lock);
  }
  // Called with no lock held, so completion can call GetFailure, which takes the mutex of mReady.
  // A cancelled selection gets no call from here.
  if (mMode == 2 && !IsCancelled() && mCompletion) {
    mCompletion();
  }
}
