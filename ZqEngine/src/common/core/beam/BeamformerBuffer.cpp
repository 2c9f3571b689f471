#include <core/beam/BeamformerBuffer.h>

#include <core/stream/ArrayDataBlock.h>
#include <core/stream/AudioDataBlock.h>
#include <core/stream/StreamDataBlock.h>

#include <zqf/log/ZqLog.h>

#include <stdexcept>
#include <utility>

BeamformerBuffer::BeamformerBuffer() = default;

BeamformerBuffer::~BeamformerBuffer() = default;

const std::string& BeamformerBuffer::GetNodeName() const {
  static const std::string name(kNodeName);
  return name;
}

void BeamformerBuffer::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (!block) {
    return;
  }
  bool warnOtherKind = false;
  bool warnChoked = false;
  std::string otherKind;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!block->Is<ArrayDataBlock>() && !block->Is<AudioDataBlock>()) {
      if (!mOtherKindWarned) {
        mOtherKindWarned = true;
        warnOtherKind = true;
        otherKind = block->GetStreamType();
      }
    } else {
      mFifo.push_back(std::move(block));
      if (mFifo.size() > kMaximumQueuedBlocks) {
        do {
          mFifo.pop_front();
        } while (mFifo.size() > kMaximumQueuedBlocks);
        if (!mChokeWarned) {
          mChokeWarned = true;
          warnChoked = true;
        }
      }
    }
  }
  // Logged after the lock is released: the log's own handlers never run under the buffer's lock.
  if (warnOtherKind) {
    ZqPrintWarning("BeamformerBuffer: ignoring blocks of stream type '%s', only audio blocks are buffered",
                   otherKind.c_str());
  }
  if (warnChoked) {
    // Through "%s": the logger folds a line without conversions into the same line logged just
    // before, and the choking of each buffer is an event of its own.
    ZqPrintWarning("%s",
                   "BeamformerBuffer::AudioDataReceived FIFO choked (more than 200 blocks on queue), discarding data");
  }
}

void BeamformerBuffer::TriggerData(ZqTimeRange range, TimingType timing) {
  std::lock_guard<std::mutex> lock(mMutex);
  LoadNextAudioDataBlock(range, timing);
}

void BeamformerBuffer::LoadNextAudioDataBlock(ZqTimeRange range, TimingType timing) {
  if (mFifo.empty()) {
    mCurrentBlock.reset();
    return;
  }
  switch (timing) {
    case SampleTime: {
      while (!mFifo.empty() && mFifo.front()->GetSampleTimestamp() < range.GetStart()) {
        mFifo.pop_front();
      }
      if (!mFifo.empty() && range.TimestampWithinRange(mFifo.front()->GetSampleTimestamp())) {
        mCurrentBlock = std::move(mFifo.front());
        mFifo.pop_front();
      } else {
        mCurrentBlock.reset();
      }
      return;
    }
    case InOrder: {
      mCurrentBlock = std::move(mFifo.front());
      mFifo.pop_front();
      while (mFifo.size() > kMaximumQueuedBlocksInOrder) {
        mFifo.pop_front();
      }
      return;
    }
  }
  throw std::invalid_argument(
      "void BeamformerBuffer::LoadNextAudioDataBlock(ZqTimeRange, TimingType): Unknown timing type (" +
      std::to_string(static_cast<int>(timing)) + ")");
}

std::shared_ptr<StreamDataBlock> BeamformerBuffer::GetCurrentDataBlock() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mCurrentBlock;
}

std::size_t BeamformerBuffer::GetQueuedBlockCount() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mFifo.size();
}
