/*
 * Gathers 16-bit samples of several streams into float buffers of fixed length, which may overlap,
 * and hands each full one to listeners. AddBlock passes blocks to the aligner; an aligned set goes
 * to BlocksAligned, which converts its frames into mCurrentBuffer. HandOver then pushes a full
 * buffer through mScope and continues in a new one that starts with the overlap. mMutex guards the
 * current buffer, its fill position and its time, and stays held during the push, so a handler
 * running inside that push must not call AddBlock or ResetData.
 */
#include <core/visualization/transform/ZqDataTransformer.h>

#include <core/array/ArrayConfiguration.h>
#include <core/settings/ProcessingSettings.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/visualization/transform/ZqDataTransformerBlockingScope.h>
#include <core/visualization/transform/ZqDataTransformerNonBlockingScope.h>

#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kInt16Scale = 0.000030517578125f;  // 2^-15: full scale to -1 ... +1

std::string StreamText(const StreamIdentifier& identifier) {
  return std::to_string(identifier.groupIndex) + ", " + std::to_string(identifier.streamIndex);
}

// The buffers of a recycling allocator that wait to be handed out again.
struct SpareBuffers {
  std::mutex mutex;
  size_t kept = 0;
  std::vector<std::shared_ptr<ZqHeapDataBlock>> blocks;
};

}  // namespace

// Each buffer's deleter holds it and returns it to the pool, up to the kept number. The allocator
// owns the pool and the buffers refer to it weakly, so a buffer may outlive the allocator and is
// then simply freed.
ZqDataTransformer::BufferAllocator ZqDataTransformer::RecyclingAllocator(size_t kept) {
  auto spare = std::make_shared<SpareBuffers>();
  spare->kept = kept;
  return [spare](size_t bytes) -> std::shared_ptr<ZqDataBlock> {
    std::shared_ptr<ZqHeapDataBlock> block;
    {
      std::lock_guard<std::mutex> lock(spare->mutex);
      while (!block && !spare->blocks.empty()) {
        // Only an exact size match is reused; spares of another size are dropped on the way, so
        // the pool adapts when the requested size changes.
        if (spare->blocks.back()->Size() == bytes) block = std::move(spare->blocks.back());
        spare->blocks.pop_back();
      }
    }
    if (!block) block = ZqHeapDataBlock::Create(bytes, std::nullopt);
    // Taken before the capture below moves block away.
    ZqHeapDataBlock* const data = block.get();
    return std::shared_ptr<ZqDataBlock>(
        data, [weak = std::weak_ptr<SpareBuffers>(spare), block = std::move(block)](ZqDataBlock*) mutable {
          if (const std::shared_ptr<SpareBuffers> pool = weak.lock()) {
            std::lock_guard<std::mutex> lock(pool->mutex);
            if (pool->blocks.size() < pool->kept) pool->blocks.push_back(std::move(block));
          }
          // The deleter object can live on while weak pointers to the buffer remain, so the memory
          // is released here explicitly.
          block.reset();
        });
  };
}

// Lengths are kept twice, as plain frames and multiplied by the padding factor. With 1024 samples,
// an overlap of 512 and zeroPad 1, the factor is 2, mBufferLength is 2048 and mOverlapLength is
// 1024.
ZqDataTransformer::ZqDataTransformer(int64_t samplesToAccumulate, int64_t overlap, double sampleRateHz,
                                     const std::map<StreamIdentifier, int64_t>& channelMap, const std::string& name,
                                     BufferReadyThreadPriority priority, DataLayout layout, BufferReadyContext context,
                                     uint64_t zeroPad, BufferAllocator allocator, uint32_t queueLimit)
    : mBufferLength(samplesToAccumulate * static_cast<int64_t>(zeroPad + 1)),
      mOverlapLength(overlap * static_cast<int64_t>(zeroPad + 1)),
      mSampleRate(sampleRateHz),
      mChannelMap(channelMap),
      mName(name),
      mAllocator(std::move(allocator)),
      mZeroPadFactor(zeroPad + 1),
      mLayout(layout),
      mSamplesToAccumulate(samplesToAccumulate),
      mOverlap(overlap) {
  for (const auto& [identifier, channels] : mChannelMap) {
    if (channels < 0) {
      throw std::invalid_argument(std::string(kConstructorSignature) + ": negative channel count for stream " +
                                  StreamText(identifier));
    }
    mTotalChannels += channels;
  }
  // The non-transposed path places frames without regard to the factor, so it cannot leave room
  // for padding.
  if (mLayout != Transposed && mZeroPadFactor > 1) {
    throw std::runtime_error(std::string(kConstructorSignature) +
                             ": zeropadFactor > 1 is not supported for non-transposed data mode.");
  }
  const double blockSize = ProcessingSettings::Current().blockSize44100;
  // The configured block size is scaled from 44100 Hz to the actual rate: 256 samples there demand
  // about 512 new samples per buffer at 88200 Hz.
  if (blockSize * (1.0 / 44100.0) * sampleRateHz > static_cast<double>(samplesToAccumulate - overlap)) {
    throw std::invalid_argument(std::string(kConstructorSignature) +
                                " Does not support lesser new samples in buffer than 256 ");
  }
  // Every buffer must take at least one new sample, or a block would never be used up.
  if (overlap < 0 || overlap >= samplesToAccumulate) {
    throw std::invalid_argument(std::string(kConstructorSignature) +
                                ": overlap must be at least 0 and less than the samples to accumulate");
  }
  std::set<StreamIdentifier> identifiers;
  for (const auto& entry : mChannelMap) {
    identifiers.insert(entry.first);
  }
  mAligner = std::make_shared<ZqBlockAligner>(std::move(identifiers));
  // Must follow the channel sum, which determines the buffer size.
  mCurrentBuffer = NewDataBlock(nullptr);
  if (context == NonBlocking) {
    mScope = std::make_unique<ZqDataTransformerNonBlockingScope>(
        priority, queueLimit, static_cast<int32_t>(mBufferLength - mOverlapLength), mName);
  } else {
    mScope = std::make_unique<ZqDataTransformerBlockingScope>(mName);
  }
}

ZqDataTransformer::~ZqDataTransformer() {
  // No buffer-ready handler may run once the other members are gone.
  mScope.reset();
}

bool ZqDataTransformer::AddBlock(const ArrayDataBlockPtr& block) {
  std::lock_guard<std::mutex> lock(mMutex);
  // A default timestamp marks the time as unset. The first block supplies it, and from then on
  // HandOver moves it along.
  if (mBufferTime == ZqTimestamp() && block) {
    mBufferTime = block->GetSampleTimestamp();
  }
  const auto alignedSet = mAligner->AddBlock(block);
  return alignedSet ? BlocksAligned(*alignedSet) : false;
}

void ZqDataTransformer::ResetData() {
  std::lock_guard<std::mutex> lock(mMutex);
  try {
    // Drops the partly filled buffer and starts empty, without overlap. If the allocation fails,
    // the old buffer and its position stay in use.
    mCurrentBuffer = NewDataBlock(nullptr);
  } catch (const std::exception& e) {
    ZqPrintError("%s, %s", __PRETTY_FUNCTION__, e.what());
  }
}

ZqConnection ZqDataTransformer::ConnectToBufferReadySignal(const ZqSlot<ZqBufferReadySignature>& slot) {
  return mScope->ConnectToBufferReadySignal(slot);
}

ZqConnection ZqDataTransformer::SubscribeToDataDroppingMonitorSignal(const ZqSlot<ZqDataDroppingSignature>& slot) {
  return mScope->SubscribeToDataDroppingMonitorSignal(slot);
}

// Creates a buffer and, when there is a previous one, copies its tail to the start as overlap.
// mPosition changes only after the allocation has succeeded, so a throwing allocator leaves the
// fill state intact.
std::shared_ptr<ZqDataBlock> ZqDataTransformer::NewDataBlock(const std::shared_ptr<ZqDataBlock>& previous) {
  const size_t bytes = static_cast<size_t>(mBufferLength * mTotalChannels) * sizeof(float);
  std::shared_ptr<ZqDataBlock> buffer;
  if (mAllocator) {
    buffer = mAllocator(bytes);
    // A larger buffer is accepted; only the first bytes of it are used.
    if (!buffer || buffer->Size() < bytes) {
      throw std::runtime_error("buffer allocator of \"" + mName + "\" gave " +
                               std::to_string(buffer ? buffer->Size() : 0) + " bytes for a buffer of " +
                               std::to_string(bytes));
    }
  } else {
    auto heapBlock = ZqHeapDataBlock::Create(bytes, std::nullopt);
    if (mZeroPadFactor != 1) {
      heapBlock->Zero();
    }
    buffer = std::move(heapBlock);
  }
  if (!previous) {
    mPosition = 0;
    return buffer;
  }
  float* destination = static_cast<float*>(buffer->Data());
  const float* source = static_cast<const float*>(previous->Data());
  if (mOverlapLength > 0) {
    // In the transposed layout each channel has its own row, so each row's tail is copied
    // separately. Otherwise the frames are consecutive and the overlap is one piece.
    if (mLayout == Transposed) {
      for (int64_t row = 0; row < mTotalChannels; ++row) {
        std::memcpy(destination + row * mBufferLength, source + row * mBufferLength + mBufferLength - mOverlapLength,
                    static_cast<size_t>(mOverlapLength) * sizeof(float));
      }
    } else {
      std::memcpy(destination, source + (mBufferLength - mOverlapLength) * mTotalChannels,
                  static_cast<size_t>(mOverlapLength * mTotalChannels) * sizeof(float));
    }
  }
  // mPosition counts frames without padding: an overlap length of 1024 at factor 2 gives position
  // 512.
  mPosition = mOverlapLength / static_cast<int64_t>(mZeroPadFactor);
  return buffer;
}

void ZqDataTransformer::HandOver(const ArrayDataBlockPtr& firstBlock, uint64_t framesUsed) {
  // The next buffer is made first: when anything fails, the full buffer stays current and
  // untouched, and goes out with the next aligned set.
  const int64_t fullPosition = mPosition;
  std::shared_ptr<ZqDataBlock> full = mCurrentBuffer;
  // This also copies the overlap out of the full buffer before any listener receives it.
  std::shared_ptr<ZqDataBlock> next = NewDataBlock(full);
  try {
    mScope->PushData(mBufferTime, full);
  } catch (...) {
    // NewDataBlock has already moved the position to the overlap; without this the full buffer
    // would be filled again from there.
    mPosition = fullPosition;
    throw;
  }
  mCurrentBuffer = std::move(next);
  // The first frame not yet used: the first new sample of the next buffer. Array blocks carry
  // their configuration; a block without one is timed at the transformer's own rate.
  const auto& configuration = firstBlock->GetArrayConfiguration();
  const double rate = configuration ? configuration->GetArraySampleRate() : mSampleRate;
  // The time belongs to the first new sample, not to the overlap before it. With 441 frames used
  // at 44100 Hz it lies 10 ms after the block's timestamp.
  mBufferTime = firstBlock->GetSampleTimestamp() + static_cast<double>(framesUsed) / rate;
}

// Copies one aligned set into the buffers and tells whether at least one was handed over. The
// first stream sets the frame count, and surplus frames of the other streams are ignored.
bool ZqDataTransformer::BlocksAligned(const std::map<StreamIdentifier, ArrayDataBlockPtr>& alignedSet) {
  bool handedOver = false;
  try {
    if (mChannelMap.empty()) {
      return false;
    }
    struct Input {
      std::shared_ptr<const ZqDataBlock> samples;
      uint64_t channels;
      int64_t offset;
    };
    std::vector<Input> inputs;
    inputs.reserve(mChannelMap.size());
    const ArrayDataBlockPtr& firstBlock = alignedSet.at(mChannelMap.begin()->first);
    const uint64_t firstChannels = static_cast<uint64_t>(mChannelMap.begin()->second);
    // The frame count below divides by this number.
    if (firstChannels == 0) {
      throw std::runtime_error("stream " + StreamText(mChannelMap.begin()->first) + " has no channels");
    }
    uint64_t frames = 0;
    int64_t offset = 0;
    for (const auto& [identifier, channels] : mChannelMap) {
      // The offset is the stream's first channel in the buffer, following map order: streams with
      // 4 and 2 channels start at 0 and 4.
      Input input{alignedSet.at(identifier)->GetSampleData(), static_cast<uint64_t>(channels), offset};
      offset += channels;
      const uint64_t size = input.samples ? input.samples->Size() : 0;
      if (inputs.empty()) {
        // For example, 2048 bytes with 4 channels hold 256 frames.
        frames = size / (sizeof(int16_t) * firstChannels);
      } else if (input.channels > 0 && size / (sizeof(int16_t) * input.channels) < frames) {
        // Every block is read for as many frames as the first holds: never past its end.
        throw std::runtime_error("block of stream " + StreamText(identifier) + " holds " +
                                 std::to_string(size / (sizeof(int16_t) * input.channels)) +
                                 " frames, fewer than the " + std::to_string(frames) + " of the first block");
      }
      inputs.push_back(std::move(input));
    }

    const int64_t factor = static_cast<int64_t>(mZeroPadFactor);
    auto convert = [&](uint64_t firstFrame, uint64_t count) {
      // Fetched on every call, because HandOver replaces the current buffer between calls.
      float* buffer = static_cast<float*>(mCurrentBuffer->Data());
      if (mLayout == Transposed) {
        for (const Input& input : inputs) {
          // With mBufferLength 2048, channel offset 2, position 100 and factor 2, writing starts
          // at float 2 * 2048 + 200 = 4296.
          CopyAndConvertIntSamplesTransposed(
              buffer + input.offset * mBufferLength + mPosition * factor, mBufferLength,
              static_cast<const int16_t*>(input.samples->Data()) + firstFrame * input.channels, kInt16Scale, count,
              input.channels, factor, false);
        }
      } else {
        for (uint64_t frame = 0; frame < count; ++frame) {
          float* destination = buffer + (mPosition + static_cast<int64_t>(frame)) * mTotalChannels;
          for (const Input& input : inputs) {
            CopyIntSamples(destination + input.offset, 1,
                           static_cast<const int16_t*>(input.samples->Data()) + (firstFrame + frame) * input.channels,
                           kInt16Scale, input.channels);
          }
        }
      }
      mPosition += static_cast<int64_t>(count);
    };

    // A buffer left full by a failed hand-over goes first.
    if (mPosition >= mSamplesToAccumulate) {
      // None of this set's frames are in that buffer, so zero are used and the next one is timed
      // at the block's own timestamp.
      HandOver(firstBlock, 0);
      handedOver = true;
    }
    uint64_t used = 0;
    while (used < frames) {
      // Fills no further than the buffer's end. With 1024 samples, overlap 512, position 900 and
      // 256 frames, 124 complete the buffer; the next starts at 512 and takes the other 132,
      // ending at 644. The count stays above zero because the overlap is smaller than the buffer.
      const uint64_t count = std::min<uint64_t>(frames - used, static_cast<uint64_t>(mSamplesToAccumulate - mPosition));
      convert(used, count);
      used += count;
      if (mPosition >= mSamplesToAccumulate) {
        HandOver(firstBlock, used);
        handedOver = true;
      }
    }
  } catch (const std::exception& e) {
    // An error ends the work on this set, and the frames not yet converted are skipped. The result
    // still reports a buffer that went out before it.
    ZqPrintError("%s, %s", __PRETTY_FUNCTION__, e.what());
  }
  return handedOver;
}
