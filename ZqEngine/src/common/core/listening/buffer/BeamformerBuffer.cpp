/*
 * Turns a live audio stream into sliding windows of three periods for the processing graph.
 * DataReady hands each block to the repacker, which cuts plain audio into periods of one fixed
 * length, passes the blocks of an array stream on whole, and queues the result in mFifo.
 * TriggerData moves at most one queued period per call into mPeriods. PullAudio reads that window
 * without consuming it, so a pull yields new audio only after another trigger. mFifoMutex guards
 * the queue and its limits, mPullMutex the window and its clock; a trigger takes mPullMutex first
 * and mFifoMutex second.
 */
#include <core/listening/buffer/BeamformerBuffer.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/AudioConfiguration.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/settings/ProcessingSettings.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/AudioDataBlock.h>
#include <core/stream/block/MultiplexedStreamBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <cstring>
#include <stdexcept>
#include <utility>

// --- AudioBlockRepacker -------------------------------------------------------------------

AudioBlockRepacker::AudioBlockRepacker(Output output, PullSize pullSizeAt48000)
    : mOutput(std::move(output)), mPullSize(std::move(pullSizeAt48000)) {}

// Returns a copy, because a delivery may change the format while a trigger or pull is working with
// it.
AudioBlockRepacker::Format AudioBlockRepacker::GetFormat() const {
  std::lock_guard<std::mutex> lock(mFormatMutex);
  return mFormat;
}

// Apart from mFormat the fields here are used without a lock, so blocks must be delivered one at a
// time. Configurations are compared by pointer: another object counts as a change even when its
// values are equal.
void AudioBlockRepacker::Process(const std::shared_ptr<StreamDataBlock>& block) {
  if (block->Is<ArrayDataBlock>()) {
    auto arrayBlock = StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(block);
    auto configuration = arrayBlock ? arrayBlock->GetArrayConfiguration() : nullptr;
    if (configuration && configuration != mLastArrayConfiguration) {
      mLastArrayConfiguration = configuration;
      mInputSampleRate = configuration->GetArraySampleRate();
      mSamplesPerInputBlock = configuration->GetSamplesPerChannel();
      std::lock_guard<std::mutex> lock(mFormatMutex);
      mFormat.channels = configuration->GetNumberOfChannels();
      mFormat.outputSampleRate = mInputSampleRate;
      mFormat.framesPerPeriod = mSamplesPerInputBlock;
    }
  } else if (block->Is<AudioDataBlock>()) {
    auto audioBlock = StreamDataBlock::CastDataBlockTo<AudioDataBlock>(block);
    auto configuration = audioBlock ? audioBlock->GetAudioConfiguration() : nullptr;
    if (configuration && configuration != mLastAudioConfiguration) {
      mLastAudioConfiguration = configuration;
      mInputSampleRate = configuration->sampleRateHz;
      mSamplesPerInputBlock = static_cast<int>(configuration->samplesInBlock);
      // Frames left over from the earlier configuration may have another rate or channel count, so
      // they cannot be joined to the new ones.
      mPendingData.reset();
      mPendingOffset = 0;
      // Process does not clear this again: a buffer that has once seen plain audio goes on
      // repacking.
      mRepacking = true;
      // Asked before mFormatMutex is taken, so the callback does not run under that lock. The size
      // counts frames at 48000 Hz: 960 becomes 882 frames at 44100 Hz and 320 at 16000 Hz.
      const int pullSize = mPullSize();
      std::lock_guard<std::mutex> lock(mFormatMutex);
      mFormat.channels = static_cast<int>(configuration->channelCount);
      mFormat.outputSampleRate = mInputSampleRate;
      // Multiplied before dividing: 960 at 48000 Hz stays 960 and does not truncate to 959.
      mFormat.framesPerPeriod = static_cast<int>(pullSize * mFormat.outputSampleRate / 48000.0);
    }
  } else {
    return;
  }
  if (!mRepacking) {
    mOutput(block);
    return;
  }
  if (!block->Is<AudioDataBlock>()) {
    return;  // an array block in a plain audio stream has no place in its periods
  }
  Repack(block);
}

// Example with periods of 480 frames and blocks of 1024: the first block gives two periods and
// leaves 64 frames. The second completes a period with 416 of its own frames, gives one more and
// leaves 128.
void AudioBlockRepacker::Repack(const std::shared_ptr<StreamDataBlock>& block) {
  const Format format = GetFormat();
  const auto audioBlock = StreamDataBlock::CastDataBlockTo<AudioDataBlock>(block);
  const std::shared_ptr<const ZqDataBlock>& input = block->GetDataBlock();
  if (format.channels < 1 || format.framesPerPeriod < 1 || !input || !audioBlock) {
    return;
  }
  // Two bytes per sample: the data is handled as interleaved 16-bit audio. An incomplete frame at
  // the end of a block is lost in the division below.
  const uint64_t frameBytes = static_cast<uint64_t>(format.channels) * 2;
  const uint64_t periodFrames = static_cast<uint64_t>(format.framesPerPeriod);
  const auto* inputBytes = static_cast<const uint8_t*>(input->Data());
  uint64_t inputFrames = input->Size() / frameBytes;

  auto period = std::make_shared<ZqHeapDataBlock>(periodFrames * frameBytes, std::nullopt);
  std::memset(period->Data(), 0, period->Size());
  uint64_t used = 0;
  if (mPendingData) {
    const uint64_t pendingFrames = mPendingData->Size() / frameBytes;
    if (pendingFrames > mPendingOffset) {
      // While the format stays the same this is less than periodFrames, since each run leaves less
      // than one period pending. The unsigned subtractions from periodFrames rely on that.
      used = pendingFrames - mPendingOffset;
      std::memcpy(period->Data(), static_cast<const uint8_t*>(mPendingData->Data()) + mPendingOffset * frameBytes,
                  used * frameBytes);
    }
    mPendingData.reset();
    mPendingOffset = 0;
  }
  if (inputFrames < periodFrames - used) {
    // Keep the copied frames and the whole new block together as the pending data.
    auto pending = std::make_shared<ZqHeapDataBlock>((used + inputFrames) * frameBytes, std::nullopt);
    std::memcpy(pending->Data(), period->Data(), used * frameBytes);
    std::memcpy(static_cast<uint8_t*>(pending->Data()) + used * frameBytes, inputBytes, inputFrames * frameBytes);
    mPendingData = std::move(pending);
    mPendingOffset = 0;
    return;
  }
  // Shared by all periods cut from this block. It states the period's length instead of the input
  // block's, but keeps the input's sample format.
  const auto outputConfiguration =
      std::make_shared<const AudioConfiguration>(format.outputSampleRate, format.framesPerPeriod, format.channels,
                                                 audioBlock->GetAudioConfiguration()->audioFormat);
  uint64_t next = 0;  // J: the next input frame
  while (true) {
    const uint64_t count = periodFrames - used;
    std::memcpy(static_cast<uint8_t*>(period->Data()) + used * frameBytes, inputBytes + next * frameBytes,
                count * frameBytes);
    next += count;
    // Here next already lies behind this period. With 480 frames at 48000 Hz and nothing pending,
    // the first period gets the block's timestamp plus 960 / 48000, or 20 ms; with 64 frames
    // pending it is 896 / 48000, about 18.7 ms.
    const ZqTimestamp timestamp =
        block->GetSampleTimestamp() + static_cast<double>(next + periodFrames) / format.outputSampleRate;
    auto streamBlock = std::make_shared<const MultiplexedStreamBlock>(
        MultiplexedStreamBlock{BlockIdentifier{block->GetStreamIdentifier(), timestamp}, std::move(period)});
    // Each period cut from one block repeats that block's stream event.
    mOutput(StreamDataBlock::Create(block->GetStreamType(), std::move(streamBlock), block->GetStreamEvent(), nullptr,
                                    nullptr, nullptr, nullptr, false, timestamp, outputConfiguration));
    inputFrames -= count;
    used = 0;
    if (inputFrames < periodFrames) {
      break;
    }
    // A new block, because the last one now belongs to the dispatched period. It needs no zeroing:
    // used is 0, so the copy above fills it completely.
    period = std::make_shared<ZqHeapDataBlock>(periodFrames * frameBytes, std::nullopt);
  }
  if (inputFrames > 0) {
    // Holds on to the input block itself instead of copying its rest; mPendingOffset says how many
    // of its frames are already used.
    mPendingData = input;
    mPendingOffset = next;
  }
}

// --- BeamformerBuffer ---------------------------------------------------------------------

namespace {

// One period at the format's rate; for a rate the lookup does not know, the exact duration, so
// that a stream of an unusual rate does not make triggers and pulls fail.
ZqTimeInterval PeriodDuration(const AudioBlockRepacker::Format& format) {
  try {
    ZqTimeInterval period = ArrayConfiguration::GetSamplePeriodForArraySampleRate(format.outputSampleRate);
    period *= static_cast<long long>(format.framesPerPeriod);
    return period;
  } catch (const std::exception&) {
    return format.outputSampleRate > 0 ? ZqTimeInterval::Seconds(format.framesPerPeriod / format.outputSampleRate)
                                       : ZqTimeInterval();
  }
}

// Read at each call, and the repacker calls it for a new audio configuration, so a changed setting
// does not alter the periods of a stream already running.
int ProductPullSize() { return static_cast<int>(ProcessingSettings::Current().blockSize48000); }

}  // namespace

BeamformerBuffer::BeamformerBuffer() : BeamformerBuffer(AudioBlockRepacker::PullSize(ProductPullSize)) {}

BeamformerBuffer::BeamformerBuffer(int audioPullSizeAt48000)
    : BeamformerBuffer(AudioBlockRepacker::PullSize([audioPullSizeAt48000] { return audioPullSizeAt48000; })) {}

// The window starts as three empty periods, so its size is 3 from the beginning and taking its
// last element is valid before any data has come.
BeamformerBuffer::BeamformerBuffer(AudioBlockRepacker::PullSize pullSize)
    : ZqProcessingNode(kNodeName, {{kSourceName, [this](unsigned long long frame) { return PullAudio(frame); }}}, {}),
      mPeriods(3),
      mRepacker([this](std::shared_ptr<StreamDataBlock> block) { BlockDispatch(std::move(block)); },
                std::move(pullSize)) {}

BeamformerBuffer::~BeamformerBuffer() = default;

void BeamformerBuffer::DataReady(std::shared_ptr<StreamDataBlock> block) {
  if (block) {
    mRepacker.Process(block);
  }
}

// Runs on the delivering thread. Once choked, each arrival cuts the queue to one block below
// mQueueLimit, oldest first: a limit of 100 leaves 99. The next trigger clears mChoked, so the
// warning comes once per choking and not once per block.
void BeamformerBuffer::BlockDispatch(std::shared_ptr<StreamDataBlock> block) {
  bool warn = false;
  {
    std::lock_guard<std::mutex> lock(mFifoMutex);
    if (mFifo.size() > kChokeThreshold) {
      warn = !mChoked;
      mChoked = true;
    }
    mFifo.push_back(std::move(block));
    if (mChoked) {
      while (!mFifo.empty() && mFifo.size() >= static_cast<std::size_t>(mQueueLimit)) {
        mFifo.pop_front();
      }
    }
  }
  if (warn) {
    // Through "%s": the logger folds a line without conversions into the same line logged just
    // before, and the choking of each buffer is an event of its own.
    ZqPrintWarning("%s",
                   "BeamformerBuffer::AudioDataReceived FIFO choked (more than 200 blocks on queue), discarding data");
  }
}

// Holds mPullMutex throughout, so a pull sees the window either before or after the step. When no
// period was stored, the earlier time comes back.
ZqTimestamp BeamformerBuffer::TriggerData(ZqTimeRange range, TimingType timing) {
  std::lock_guard<std::mutex> lock(mPullMutex);
  LoadNextAudioDataBlock(range, timing);
  return mCurrentTime;
}

void BeamformerBuffer::LoadNextAudioDataBlock(ZqTimeRange range, TimingType timing) {
  if (timing != ByTimeRange && timing != Sequential) {
    // Checked first so that a refused trigger changes nothing.
    throw std::invalid_argument(
        "void BeamformerBuffer::LoadNextAudioDataBlock(ZqTimeRange, TimingType): Unknown timing type (" +
        std::to_string(static_cast<int>(timing)) + ")");
  }
  std::unique_lock<std::mutex> lock(mFifoMutex);
  if (mChoked) {
    mChoked = false;
    ZqPrintMessage("%s", "BeamformerBuffer::LoadNextAudioDataBlock Chocking resolved");
  }
  // An empty queue counts as a lost period at once, without the one miss that mMissed allows
  // further down.
  if (mFifo.empty()) {
    lock.unlock();
    StoreMiniBuffer3Periodes(nullptr);
    return;
  }
  // Works with the limits left by earlier calls, since Sequential sets its own only afterwards.
  // With a limit of 100 and a target of 1, 101 queued blocks shrink to the newest one, while 100
  // stay untouched.
  if (mFifo.size() > static_cast<std::size_t>(mQueueLimit)) {
    ZqPrintMessage("LoadNextAudioDataBlock() Popping blocks to trim FIFO. Samplerate too low? %u",
                   static_cast<unsigned>(mFifo.size()));
    while (mFifo.size() > static_cast<std::size_t>(mTrimTarget)) {
      mFifo.pop_front();
    }
  }
  if (timing == Sequential) {
    mQueueLimit = 100;
    mTrimTarget = 1;
    std::shared_ptr<StreamDataBlock> next;
    if (!mFifo.empty()) {
      next = std::move(mFifo.front());
      mFifo.pop_front();
    }
    lock.unlock();
    StoreMiniBuffer3Periodes(std::move(next));
    return;
  }
  // Each pass takes a block, drops at least one or leaves the loop, so it ends. Example:
  // timestamps 50, 60, 10, 20 and a range from 8 to 15. 50 lies ahead, 10 is the first one earlier
  // than it, so 50 and 60 are dropped and 10 is taken.
  while (!mFifo.empty()) {
    const ZqTimestamp t = mFifo.front()->GetSampleTimestamp();
    if (range.TimestampWithinRange(t)) {
      auto next = std::move(mFifo.front());
      mFifo.pop_front();
      lock.unlock();
      StoreMiniBuffer3Periodes(std::move(next));
      mMissed = false;
      return;
    }
    if (t > range.GetEnd()) {
      // A block in the future: continue from a later step back in time (a loop or jump of the
      // source), if there is one.
      auto back = mFifo.begin();
      while (back != mFifo.end() && !((*back)->GetSampleTimestamp() < t)) {
        ++back;
      }
      // Everything queued lies ahead of the range, so it stays for a later trigger.
      if (back == mFifo.end()) {
        break;
      }
      mFifo.erase(mFifo.begin(), back);
      continue;
    }
    mFifo.pop_front();  // stale
  }
  lock.unlock();
  // The first miss leaves window and clock as they are. From the second miss in a row on, each
  // stores an empty period, until a block falls within its range again.
  if (mMissed) {
    StoreMiniBuffer3Periodes(nullptr);
  }
  mMissed = true;
}

// The caller holds mPullMutex and has released mFifoMutex. A null block stands for a lost period:
// it takes a place in the window and moves the clock on, from 1.00 s to 1.02 s with periods of 20
// ms. Before the first real block there is no time to advance.
void BeamformerBuffer::StoreMiniBuffer3Periodes(std::shared_ptr<StreamDataBlock> block) {
  if (block) {
    mLastEvent = block->GetStreamEvent();
    mCurrentTime = block->GetSampleTimestamp();
    mHasTime = true;
  } else {
    mLastEvent = StreamEvent{StreamEvent::Continuing};
    if (mHasTime) {
      mCurrentTime += PeriodDuration(mRepacker.GetFormat());
    }
  }
  mPeriods.push_back(std::move(block));
  if (mPeriods.size() > 3) {
    mPeriods.erase(mPeriods.begin());
  }
}

std::shared_ptr<const ProcessingBlock> BeamformerBuffer::PullAudio(unsigned long long /*frame*/) {
  std::lock_guard<std::mutex> lock(mPullMutex);
  if (!mHasTime || mPeriods.size() != 3) {
    return nullptr;
  }
  StreamEvent event = mLastEvent;
  // One empty period marks the whole window as lost data, and does so until three more periods
  // have pushed it out. The empty periods from construction mark the first two windows in the same
  // way.
  for (const auto& period : mPeriods) {
    if (!period) {
      event = StreamEvent{kLostDataEvent};
    }
  }
  const AudioBlockRepacker::Format format = mRepacker.GetFormat();
  // The timestamp is that of the middle period: with the newest at 1.02 s and periods of 20 ms it
  // is 1.00 s.
  const ZqTimestamp timestamp = mCurrentTime - PeriodDuration(format);
  // The last argument counts the samples of one period over all channels, not of all three: 2
  // channels of 480 frames give 960.
  return std::make_shared<AudioProcessingBlock>(
      timestamp, event, mPeriods, AudioProcessingBlock::kAudioDataTypeInt16Interleaved, format.outputSampleRate,
      format.channels, static_cast<long long>(format.channels) * format.framesPerPeriod);
}

// One period, matching the step back from the newest period that PullAudio makes. It becomes valid
// once a configuration has supplied the channel count.
BeamformerBuffer::ProcessingDelay BeamformerBuffer::GetProcessingDelay() const {
  const AudioBlockRepacker::Format format = mRepacker.GetFormat();
  ProcessingDelay delay;
  delay.sampleCount = format.framesPerPeriod;
  delay.samplePeriod = ArrayConfiguration::GetSamplePeriodForArraySampleRate(format.outputSampleRate);
  delay.description = kNodeName;
  delay.valid = format.channels > 0;
  return delay;
}

std::vector<BeamformerBuffer::ProcessingDelay> BeamformerBuffer::GetProcessingDelays() const {
  return {GetProcessingDelay()};
}

ZqTimeInterval BeamformerBuffer::GetBlockDuration() const { return GetProcessingDelay().GetDelay(); }

ZqTimestamp BeamformerBuffer::GetCurrentTime() const {
  std::lock_guard<std::mutex> lock(mPullMutex);
  return mCurrentTime;
}

// The newest period, or null when the last one stored was lost or nothing has arrived yet.
std::shared_ptr<StreamDataBlock> BeamformerBuffer::GetCurrentDataBlock() const {
  std::lock_guard<std::mutex> lock(mPullMutex);
  return mPeriods.back();
}

// Needs only mFifoMutex, so it does not wait for a pull in progress.
std::size_t BeamformerBuffer::GetQueuedBlockCount() const {
  std::lock_guard<std::mutex> lock(mFifoMutex);
  return mFifo.size();
}
