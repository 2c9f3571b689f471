/*
 * Runs audio blocks through a filter and changes their sample rate by whole factors. The filter
 * effect works in place on the block's samples and, for filter type 0, moves the timestamp back by
 * the filter's delay. The upsampler inserts zeros and the downsampler drops samples; neither
 * filters, so a low-pass has to follow the first and precede the second to keep images and aliases
 * out. State that must carry over from block to block, the filter history and the downsampler's
 * phase, is used under mMutex.
 */
#include <core/audio/effects/FilterEffect.h>

#include <core/dsp/filter/ZqFilter.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/math/linear/ZqVector.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/memory/ZqWrappedDataBlock.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// A mono float block of count samples at the rate, with the source block's time and event.
std::shared_ptr<AudioProcessingBlock> FloatBlockLike(const ProcessingBlock& source, size_t count, double rate) {
  auto data = std::make_shared<ZqHeapDataBlock>(count * sizeof(float), std::nullopt);
  // An empty block has no storage to clear (its data pointer is null).
  if (count > 0) {
    // The upsampler writes one sample in mFactor and relies on the others being zero.
    std::memset(data->Data(), 0, data->Size());
  }
  return std::make_shared<AudioProcessingBlock>(source.GetTimestamp(), source.GetStreamEvent(), std::move(data),
                                                AudioProcessingBlock::kAudioDataTypeFloat, rate, 1, 0);
}

// A block that is not an audio block yields rate 0, which the downsampler then passes on.
double RateOf(const ProcessingBlock& block) {
  const auto* audio = dynamic_cast<const AudioProcessingBlock*>(&block);
  return audio ? audio->GetSampleRate() : 0.0;
}

}  // namespace

FilterEffect::FilterEffect(std::shared_ptr<ZqFilter> filter) : AudioEffect(true), mFilter(std::move(filter)) {
  // Tests the member, because the parameter has been moved from by now.
  if (!mFilter) {
    throw std::invalid_argument("FilterEffect::FilterEffect(std::shared_ptr<ZqFilter>): filter is empty");
  }
}

std::shared_ptr<ProcessingBlock> FilterEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!block) {
    return block;
  }
  std::lock_guard<std::mutex> lock(mMutex);
  if (block->GetStreamEvent().code == StreamEvent::PlaybackStarted) {
    // Clears the history so that the end of the previous playback does not ring into the new one.
    mFilter->ResetHistory();
  }
  const auto samples = FloatSamples(*block);
  if (!samples.empty()) {
    // Filtered in place through a vector over the block's own data.
    ZqVector<float> view(static_cast<int>(samples.size()), block->GetData());
    mFilter->ApplyFilterInplace(view);
  }
  if (mFilter->GetFilterType() != 0) {
    return block;
  }
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
  // The rate comes from the first block that gets here and is kept from then on. It has to be set
  // before the delay below is worked out, which needs the sample period.
  if (!(mSampleRateHz > 0.0)) {
    mSampleRateHz = audio->GetSampleRate();
  }
  // The same samples under the earlier timestamp.
  return std::make_shared<AudioProcessingBlock>(
      audio->GetTimestamp() - GetProcessingDelayLocked().GetDelay(), audio->GetStreamEvent(), audio->GetData(),
      audio->GetDataType(), audio->GetSampleRate(), audio->GetNumberOfChannels(), audio->GetSamplesPerStreamBlock());
}

// The caller must hold mMutex. ProcessAudioData already does and could not lock it a second time
// through GetProcessingDelay. The delay is half the filter order: order 256 gives 128 samples.
ZqProcessingNode::ProcessingDelay FilterEffect::GetProcessingDelayLocked() const {
  ZqProcessingNode::ProcessingDelay delay;
  delay.sampleCount = mFilter->GetOrder() / 2;
  delay.samplePeriod = ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(mSampleRateHz);
  delay.description = kDelayDescription;
  delay.valid = true;
  return delay;
}

ZqProcessingNode::ProcessingDelay FilterEffect::GetProcessingDelay() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return GetProcessingDelayLocked();
}

std::vector<ZqProcessingNode::ProcessingDelay> FilterEffect::GetProcessingDelays() {
  // Matches ProcessAudioData, which leaves the timestamps alone for these filter types.
  if (mFilter->GetFilterType() != 0) {
    return {};
  }
  return {GetProcessingDelay()};
}

void FilterEffect::CalculateOutputSpectrum(float* frequencies, float* values, int count) {
  if (count <= 0) {
    return;
  }
  // Wraps the caller's arrays without taking ownership, hence the empty release function. Both
  // arrays must hold count floats.
  const auto view = [count](float* data) {
    return ZqVector<float>(count,
                           ZqWrappedDataBlock::Create(data, static_cast<unsigned long>(count) * sizeof(float), [] {}));
  };
  ZqVector<float> spectrum = view(values);
  const ZqVector<float> at = view(frequencies);
  mFilter->CalculateSpectrum(spectrum, at);
}

// The clone gets its own copy of the filter and learns the sample rate from its own blocks.
std::shared_ptr<AudioEffect> FilterEffect::Clone() const {
  return std::make_shared<FilterEffect>(std::shared_ptr<ZqFilter>(mFilter->CleanCopy()));
}

AudioUpsampler::AudioUpsampler(int factor) : AudioEffect(true), mFactor(factor) {
  if (factor < 1) {
    throw std::invalid_argument("AudioUpsampler::AudioUpsampler(int): factor must be >= 1, not " +
                                std::to_string(factor));
  }
}

std::shared_ptr<ProcessingBlock> AudioUpsampler::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!IsEnabled() || !block || mFactor == 1) {
    return block;
  }
  const auto audio = ProcessingBlock::As<AudioProcessingBlock>(block);
  const auto input = FloatSamples(*audio);
  auto output = FloatBlockLike(*audio, input.size() * mFactor, audio->GetSampleRate() * mFactor);
  auto* out = static_cast<float*>(output->GetData()->Data());
  for (size_t i = 0; i < input.size(); ++i) {
    // The factor makes up for the inserted zeros, so the mean level stays the same. With factor 3,
    // {0.1, 0.2} becomes {0.3, 0, 0, 0.6, 0, 0}, and 16000 Hz becomes 48000 Hz.
    out[i * mFactor] = input[i] * static_cast<float>(mFactor);
  }
  return output;
}

std::shared_ptr<AudioEffect> AudioUpsampler::Clone() const {
  auto clone = std::make_shared<AudioUpsampler>(mFactor);
  clone->SetEnabled(IsEnabled());
  return clone;
}

AudioDownsampler::AudioDownsampler(int factor) : AudioEffect(true), mFactor(factor) {
  if (factor < 1) {
    throw std::invalid_argument("AudioDownsampler::AudioDownsampler(int): factor must be >= 1, not " +
                                std::to_string(factor));
  }
}

std::shared_ptr<ProcessingBlock> AudioDownsampler::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!IsEnabled() || !block || mFactor == 1) {
    return block;
  }
  const auto input = FloatSamples(*block);
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<float> kept;
  kept.reserve(input.size() / mFactor + 1);
  // mPhase is the index of the first sample to keep in this block, so the spacing continues across
  // block borders. With factor 3 and phase 0, a block of 4 keeps samples 0 and 3 and leaves i at
  // 6, so the phase becomes 2; the next block of 4 keeps sample 2 and leaves phase 1.
  size_t i = static_cast<size_t>(mPhase);
  for (; i < input.size(); i += mFactor) {
    kept.push_back(input[i]);
  }
  // If the block is shorter than the phase, nothing is kept and the phase shrinks by the block's
  // length.
  mPhase = static_cast<long long>(i - input.size());
  auto output = FloatBlockLike(*block, kept.size(), RateOf(*block) / mFactor);
  if (!kept.empty()) {
    std::memcpy(output->GetData()->Data(), kept.data(), kept.size() * sizeof(float));
  }
  return output;
}

// The phase is not copied, so the clone starts its own sample count.
std::shared_ptr<AudioEffect> AudioDownsampler::Clone() const {
  auto clone = std::make_shared<AudioDownsampler>(mFactor);
  clone->SetEnabled(IsEnabled());
  return clone;
}
