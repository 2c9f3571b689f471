/*
 * Sends incoming blocks to the pre-buffer until a writer is set, and to that writer from then on.
 * While writing, a hold or a length limit can cut streams off one by one, each at its own first
 * block to reach the end. One mutex guards all of this state, and the hold's callback runs only
 * after it is released.
 */
#include <core/storage/recording/StorageHelper.h>

#include <core/storage/writer/StreamsWriterSynchronizer.h>
#include <core/stream/block/StreamDataBlock.h>

#include <algorithm>
#include <utility>

namespace {

// How far one stream may run past a hold's end while another has not reached it.
constexpr int64_t kHoldGraceNs = 1'000'000'000;

}  // namespace

StorageHelper::StorageHelper(ZqTimeInterval preBufferLength, uint64_t maxBytes)
    : mStorageBuffer(preBufferLength, maxBytes) {}

void StorageHelper::DataReady(std::shared_ptr<StreamDataBlock> block) {
  std::function<void()> reached;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const int64_t time = block->GetSampleTimestamp().GetNanoSeconds();
    mNewestNs = mNewestNs ? std::max(*mNewestNs, time) : time;
    if (mWriter != nullptr && mHold) {
      const StreamIdentifier stream = block->GetStreamIdentifier();
      // A hold set before any block arrived starts counting at the first block seen with a writer.
      if (!mHold->endNs) mHold->endNs = time + mHold->lengthNs;
      if (std::find(mHold->seen.begin(), mHold->seen.end(), stream) == mHold->seen.end()) {
        mHold->seen.push_back(stream);
      }
      // Read before the stream is marked below, so the block that reaches the end is still
      // written. With the end at 10 s, a block at 10.0 s is kept and the stream's next one is
      // dropped.
      const bool ended = std::find(mHold->ended.begin(), mHold->ended.end(), stream) != mHold->ended.end();
      if (!ended && time >= *mHold->endNs) mHold->ended.push_back(stream);
      // A silent stream cannot delay the hold forever: with the end at 10 s, any block at 11 s or
      // later completes it.
      if (!mHold->reached && (mHold->ended.size() == mHold->seen.size() || time >= *mHold->endNs + kHoldGraceNs)) {
        mHold->reached = true;
        reached = std::move(mHold->onReached);
      }
      if (ended) block.reset();  // past the hold's end
    }
    // Checked only with a writer, because the call also records the first written time.
    if (block != nullptr && mWriter != nullptr && PastTheLengthLimit(block->GetStreamIdentifier(), time)) {
      block.reset();
    }
    if (block != nullptr && mWriter != nullptr) {
      mWriter->AddBlockCommand(std::move(block));
    } else if (block != nullptr) {
      mStorageBuffer.AddBlock(std::move(block));
    }
  }
  if (reached) reached();
}

// The writer is kept by pointer and must outlive its use here. Buffered blocks go out before new
// ones because the lock is held, and they count towards the length limit. Without includeBuffer
// they are discarded.
void StorageHelper::StartWriting(StreamsWriterSynchronizer& writer, bool includeBuffer) {
  std::lock_guard<std::mutex> lock(mMutex);
  mWriter = &writer;
  if (includeBuffer) {
    for (const auto& [identifier, block] : mStorageBuffer.GetBuffer()) {
      const int64_t time = block->GetSampleTimestamp().GetNanoSeconds();
      mFirstWrittenNs = mFirstWrittenNs ? std::min(*mFirstWrittenNs, time) : time;
      mWriter->AddBlockCommand(block);
    }
  }
  mStorageBuffer.ClearBlocks();
}

void StorageHelper::SetPreBufferLength(ZqTimeInterval length) {
  std::lock_guard<std::mutex> lock(mMutex);
  mStorageBuffer.SetPreBufferLength(length);
}

void StorageHelper::Hold(ZqTimeInterval length, std::function<void()> onReached) {
  std::lock_guard<std::mutex> lock(mMutex);
  // The first hold stays in force, even once reached.
  if (mHold) return;
  HoldState hold;
  hold.lengthNs = length.GetNanoSeconds();
  if (mNewestNs) hold.endNs = *mNewestNs + hold.lengthNs;
  hold.onReached = std::move(onReached);
  mHold = std::move(hold);
}

void StorageHelper::LimitLength(ZqTimeInterval length) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mLengthLimitNs) mLengthLimitNs = std::max<int64_t>(length.GetNanoSeconds(), 0);
}

// Needs mMutex held. With the first block at 2 s and a limit of 5 s, a stream's block at 7 s still
// passes and its later ones do not.
bool StorageHelper::PastTheLengthLimit(const StreamIdentifier& stream, int64_t timeNs) {
  mFirstWrittenNs = mFirstWrittenNs ? std::min(*mFirstWrittenNs, timeNs) : timeNs;
  if (!mLengthLimitNs) return false;
  if (std::find(mPastTheLimit.begin(), mPastTheLimit.end(), stream) != mPastTheLimit.end()) return true;
  if (timeNs >= *mFirstWrittenNs + *mLengthLimitNs) mPastTheLimit.push_back(stream);
  return false;
}

void StorageHelper::ReleaseHold() {
  std::lock_guard<std::mutex> lock(mMutex);
  // A reached hold is kept, so ended streams stay cut off.
  if (mHold && !mHold->reached) mHold.reset();
}

bool StorageHelper::IsHolding() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHold && !mHold->reached;
}

bool StorageHelper::HoldReached() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mHold && mHold->reached;
}

StorageBuffer::Buffer StorageHelper::GetBufferedBlocks() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mStorageBuffer.GetBuffer();
}
