#include <core/graph/node/AudioProcessingBlock.h>

#include <core/dsp/kernels/ZqInt16CopyKernels.h>
#include <core/stream/block/ArrayDataBlock.h>
#include <core/stream/block/AudioDataBlock.h>
#include <core/stream/block/StreamDataBlock.h>

#include <zqf/debug/ZqPrecondition.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

// 2^-15: full-scale 16-bit samples map to -1 ... +1.
constexpr float kInt16Scale = 0.000030517578125f;

// Copies `count` floats of each row of a converted stream data block into the stretch at
// `offset` of every row of the destination; what the source rows lack is zeroed.
void CopyRows(float* destination, uint64_t rowLength, uint64_t offset, uint64_t count, int channels,
              const ZqDataBlock& rows) {
  const uint64_t sourceRowLength = rows.SizeAs<float>() / static_cast<uint64_t>(channels);
  const uint64_t copied = std::min(count, sourceRowLength);
  const float* source = static_cast<const float*>(rows.Data());
  for (int k = 0; k < channels; ++k) {
    float* row = destination + static_cast<uint64_t>(k) * rowLength + offset;
    std::memcpy(row, source + static_cast<uint64_t>(k) * sourceRowLength, copied * sizeof(float));
    std::fill(row + copied, row + count, 0.0f);
  }
}

void ZeroRows(float* destination, uint64_t rowLength, uint64_t offset, uint64_t count, int channels) {
  for (int k = 0; k < channels; ++k) {
    float* row = destination + static_cast<uint64_t>(k) * rowLength + offset;
    std::fill(row, row + count, 0.0f);
  }
}

// The converted rows of one stream data block, or an empty pointer for a gap or a kind that
// carries no audio.
std::shared_ptr<const ZqDataBlock> EntryRows(const std::shared_ptr<StreamDataBlock>& entry, int zeroPadFactor,
                                             bool parallel) {
  if (entry && entry->Is<ArrayDataBlock>()) {
    return StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(entry)->GetTransposedAndZeroPaddedFloatData(zeroPadFactor,
                                                                                                        parallel);
  }
  if (entry && entry->Is<AudioDataBlock>()) {
    return StreamDataBlock::CastDataBlockTo<AudioDataBlock>(entry)->GetTransposedAndZeroPaddedFloatData(zeroPadFactor,
                                                                                                        parallel);
  }
  return nullptr;
}

}  // namespace

AudioProcessingBlock::AudioProcessingBlock(const ZqTimestamp& timestamp, const StreamEvent& event,
                                           std::shared_ptr<ZqDataBlock> data, std::string dataType, double sampleRate,
                                           int numberOfChannels, long long samplesPerStreamBlock)
    : ProcessingBlock(timestamp, event, std::move(data)),
      mDataType(std::move(dataType)),
      mSampleRate(sampleRate),
      mNumberOfChannels(numberOfChannels),
      mSamplesPerStreamBlock(samplesPerStreamBlock) {}

AudioProcessingBlock::AudioProcessingBlock(const ZqTimestamp& timestamp, const StreamEvent& event,
                                           std::vector<std::shared_ptr<StreamDataBlock>> blocks, std::string dataType,
                                           double sampleRate, int numberOfChannels, long long samplesPerStreamBlock)
    : ProcessingBlock(timestamp, event, nullptr),
      mDataType(std::move(dataType)),
      mSampleRate(sampleRate),
      mNumberOfChannels(numberOfChannels),
      mSamplesPerStreamBlock(samplesPerStreamBlock),
      mStreamDataBlocks(std::move(blocks)) {
  ZQ_PRECONDITION("AudioProcessingBlock::AudioProcessingBlock", "ProcessingBlock",
                  mDataType == kAudioDataTypeInt16Interleaved);
}

AudioProcessingBlock::~AudioProcessingBlock() = default;

std::string AudioProcessingBlock::GetBlockType() const { return kBlockType; }

const std::string& AudioProcessingBlock::GetDataType() const { return mDataType; }

int AudioProcessingBlock::GetNumberOfTimeSamples() const {
  long long samples = 0;
  if (mDataType == kAudioDataTypeInt16Interleaved) {
    if (mNumberOfChannels < 1) {
      return 0;
    }
    if (mData) {
      samples = static_cast<long long>(mData->Size() / 2 / static_cast<uint64_t>(mNumberOfChannels));
    } else {
      samples = mSamplesPerStreamBlock / mNumberOfChannels * static_cast<long long>(mStreamDataBlocks.size());
    }
  } else if (mDataType == kAudioDataTypeFloat) {
    if (mNumberOfChannels < 1 || !mData) {
      return 0;
    }
    samples = static_cast<long long>(mData->Size() / 4 / static_cast<uint64_t>(mNumberOfChannels));
  } else {
    throw std::runtime_error("");
  }
  return static_cast<int>(samples);
}

std::shared_ptr<ArrayDataBlock> AudioProcessingBlock::GetNewestArrayDataBlock() const {
  if (mStreamDataBlocks.empty() || !mStreamDataBlocks.back() || !mStreamDataBlocks.back()->Is<ArrayDataBlock>()) {
    return nullptr;
  }
  return StreamDataBlock::CastDataBlockTo<ArrayDataBlock>(mStreamDataBlocks.back());
}

std::shared_ptr<const AudioProcessingBlock> AudioProcessingBlock::GetTransposedAndZeroPaddedFloatData(
    int zeroPadFactor, bool parallel) const {
  if (zeroPadFactor < 1) {
    throw std::invalid_argument(std::string(kConvertSignature) + ": zeroPadFactor must be > 0");
  }
  if (mDataType != kAudioDataTypeInt16Interleaved) {
    throw std::runtime_error(std::string(kConvertSignature) + ": not supported for " + kAudioDataTypeFloat);
  }
  CacheSlot& slot = mZeroPaddedCache.at(static_cast<size_t>(zeroPadFactor - 1));
  std::lock_guard lock(slot.mutex);
  if (!slot.block) {
    auto data = ConvertToFloat(zeroPadFactor, parallel);
    const long long samplesPerStreamBlock =
        mNumberOfChannels > 0 ? mSamplesPerStreamBlock / mNumberOfChannels * zeroPadFactor : 0;
    slot.block = std::make_shared<const AudioProcessingBlock>(mTimestamp, mStreamEvent, std::move(data),
                                                              kAudioDataTypeFloat, mSampleRate * zeroPadFactor,
                                                              mNumberOfChannels, samplesPerStreamBlock);
  }
  return slot.block;
}

void AudioProcessingBlock::GetTransposedAndZeroPaddedFloatEntries(
    int zeroPadFactor, bool parallel, std::vector<std::shared_ptr<const ZqDataBlock>>& entries) const {
  if (zeroPadFactor < 1) {
    throw std::invalid_argument(std::string(kConvertSignature) + ": zeroPadFactor must be > 0");
  }
  if (mDataType != kAudioDataTypeInt16Interleaved) {
    throw std::runtime_error(std::string(kConvertSignature) + ": not supported for " + kAudioDataTypeFloat);
  }
  if (static_cast<size_t>(zeroPadFactor) > mZeroPaddedCache.size()) {
    throw std::out_of_range(std::string(kConvertSignature) + ": zeroPadFactor must be at most 8");
  }
  entries.clear();
  if (mNumberOfChannels < 1 || GetNumberOfTimeSamples() < 1) {
    return;
  }
  for (const auto& entry : mStreamDataBlocks) {
    entries.push_back(EntryRows(entry, zeroPadFactor, parallel));
  }
}

std::shared_ptr<ZqDataBlock> AudioProcessingBlock::ConvertToFloat(int zeroPadFactor, bool parallel) const {
  const int channels = std::max(mNumberOfChannels, 0);
  const uint64_t samples = static_cast<uint64_t>(std::max(GetNumberOfTimeSamples(), 0));
  const uint64_t rowLength = samples * static_cast<uint64_t>(zeroPadFactor);
  auto data = ZqHeapDataBlock::Create(rowLength * static_cast<uint64_t>(channels) * sizeof(float));
  float* destination = static_cast<float*>(data->Data());
  if (channels == 0 || rowLength == 0) {
    return data;
  }

  if (mStreamDataBlocks.empty()) {
    // rowLength > 0 here, so GetNumberOfTimeSamples() found a data block.
    ZqInt16CopyKernels::CopyAndConvertIntSamplesTransposed(destination, static_cast<int64_t>(rowLength),
                                                           static_cast<const int16_t*>(mData->Data()),
                                                           kInt16Scale * static_cast<float>(zeroPadFactor), samples,
                                                           static_cast<uint64_t>(channels), zeroPadFactor, parallel);
    return data;
  }

  const uint64_t share = rowLength / mStreamDataBlocks.size();
  uint64_t offset = 0;
  for (const auto& entry : mStreamDataBlocks) {
    if (const auto rows = EntryRows(entry, zeroPadFactor, parallel)) {
      CopyRows(destination, rowLength, offset, share, channels, *rows);
    } else {
      // A gap, or a kind that carries no audio: silence rather than whatever the fresh heap
      // block holds.
      ZeroRows(destination, rowLength, offset, share, channels);
    }
    offset += share;
  }
  // Rows longer than the entries' shares (a share rounded down) end in zeros.
  ZeroRows(destination, rowLength, offset, rowLength - offset, channels);
  return data;
}

std::shared_ptr<AudioProcessingBlock> AudioProcessingBlock::DeepCopy() const {
  const std::shared_ptr<const ZqDataBlock> data = GetData();
  std::shared_ptr<ZqDataBlock> copy = data ? ZqHeapDataBlock::Copy(data) : ZqHeapDataBlock::Create(0);
  return std::make_shared<AudioProcessingBlock>(GetTimestamp(), GetStreamEvent(), std::move(copy), GetDataType(),
                                                mSampleRate, mNumberOfChannels, mSamplesPerStreamBlock);
}
