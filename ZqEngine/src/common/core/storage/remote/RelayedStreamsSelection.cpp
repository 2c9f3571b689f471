/*
 * Hands the blocks of one requested selection to a caller's function, either blocking the caller
 * or calling back at the end. One start is allowed, through ProcessBlocks or ProcessBlocksAsync,
 * and it sends the request; DeliverBlock then passes blocks on and Finish ends the selection.
 * mMutex guards the progress flags, while the block function, cancel hook and completion run
 * outside it so that they may call back into this object.
 */
#include <core/storage/remote/RelayedStreamsSelection.h>

#include <core/stream/block/StreamDataBlock.h>

#include <stdexcept>
#include <utility>

RelayedStreamsSelection::RelayedStreamsSelection(std::function<void()> start, std::function<void()> cancel)
    : mStart(std::move(start)), mCancel(std::move(cancel)) {}

void RelayedStreamsSelection::ProcessBlocks(BlockFunction blockFunction) {
  std::unique_lock<std::mutex> lock(mMutex);
  if (mStarted) {
    throw std::runtime_error(kProcessTwice);
  }
  mBlockFunction = std::move(blockFunction);
  mStarted = true;
  // The request goes out under the lock, so the reader's wake-up cannot come before the wait.
  if (mStart) {
    // Runs with mMutex held, so mStart must not call DeliverBlock, Finish or Wake on this same
    // thread: std::mutex is not recursive.
    mStart();
  }
  // Waiting releases mMutex, which lets DeliverBlock in. Cancel alone does not end the wait; it
  // takes Finish or Wake.
  mCondition.wait(lock, [this] { return mComplete || mWoken; });
}

void RelayedStreamsSelection::ProcessBlocks(BlockInputStream::StreamBlockConsumer& consumer) {
  ProcessBlocks([&consumer](StreamDataBlockPtr block) { consumer.DataReady(std::move(block)); });
}

void RelayedStreamsSelection::ProcessBlocksAsync(BlockFunction blockFunction, std::function<void()> completion) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mStarted) {
    throw std::runtime_error(kProcessTwice);
  }
  mStarted = true;
  mBlockFunction = std::move(blockFunction);
  mCompletion = std::move(completion);
  if (mStart) {
    mStart();
  }
}

void RelayedStreamsSelection::SetMaxBlockCount(int64_t maxBlockCount) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mStarted) {
    throw std::runtime_error(kMaxCountAfterStart);
  }
  mMaxBlockCount = maxBlockCount;
}

void RelayedStreamsSelection::SetBlockFilter(BlockFilter filter) {
  std::lock_guard<std::mutex> lock(mMutex);
  mFilter = std::move(filter);
}

void RelayedStreamsSelection::SetCallback(Callback callback) { mCallback = std::move(callback); }

void RelayedStreamsSelection::Cancel() {
  std::function<void()> cancel;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mComplete || mCancelled) {
      return;
    }
    mCancelled = true;
    cancel = mCancel;
  }
  if (cancel) {
    cancel();
  }
}

void RelayedStreamsSelection::DeliverBlock(StreamDataBlockPtr block) {
  BlockFunction function;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    // A block that got past this check before Cancel took the lock is still delivered.
    if (mCancelled || !block) {
      return;
    }
    if (mFilter) {
      bool accept = true;
      // Unlike the block function, the filter runs under mMutex, so it must not call the methods
      // here that lock.
      mFilter(block->GetBlockIdentifier(), accept);
      if (!accept) {
        return;
      }
    }
    function = mBlockFunction;
  }
  if (function) {
    function(std::move(block));
  }
}

void RelayedStreamsSelection::Finish() {
  std::function<void()> completion;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mComplete) {
      return;
    }
    mComplete = true;
    // Moved out under the lock, so the completion runs at most once, however often Finish is
    // called.
    completion = std::move(mCompletion);
  }
  mCondition.notify_all();
  if (completion) {
    completion();
  }
}

void RelayedStreamsSelection::Wake() {
  {
    std::lock_guard<std::mutex> lock(mMutex);
    mWoken = true;
  }
  mCondition.notify_all();
}

bool RelayedStreamsSelection::IsComplete() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mComplete;
}

bool RelayedStreamsSelection::IsCancelled() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCancelled;
}

int64_t RelayedStreamsSelection::GetMaxBlockCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mMaxBlockCount;
}
