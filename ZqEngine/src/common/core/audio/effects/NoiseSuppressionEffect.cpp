/*
 * Suppresses noise with a model that works on windows longer than one block. Each block is
 * high-pass filtered, kept in a FIFO as the dry signal and handed to the suppressor. When a result
 * is ready it refills the wet buffer, from which the following blocks are served. The output mixes
 * wet and dry samples of the same age and carries a timestamp moved back by the delay. Processing
 * and configuration changes exclude each other through mMutex.
 */
#include <core/audio/effects/NoiseSuppressionEffect.h>

#include <core/audio/effects/NoiseSuppressor.h>
#include <core/audio/model/CoreMLModelLoader.h>
#include <core/dsp/design/ZqFilterDesign.h>
#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/io/ZqContainerDataBlock.h>

#include <algorithm>
#include <stdexcept>

namespace NoiseSuppression {

std::vector<float> GetMixedDataBlock(std::span<const float> processed, std::span<const float> unprocessed,
                                     float factor) {
  if (factor < 0.0f) {
    throw std::invalid_argument("Value is less than lower bound.");
  }
  if (factor > 1.0f) {
    throw std::invalid_argument("Value is greater upper bound.");
  }
  // The two end values return one side exactly and come before the size check, so the other side
  // may have any length.
  if (factor == 1.0f) {
    return {processed.begin(), processed.end()};
  }
  if (factor == 0.0f) {
    return {unprocessed.begin(), unprocessed.end()};
  }
  if (processed.size() != unprocessed.size()) {
    throw std::invalid_argument("NoiseSuppression: Cannot mix two data blocks of different sizes");
  }
  std::vector<float> mixed(processed.size());
  for (size_t i = 0; i < mixed.size(); ++i) {
    // With factor 0.25, a processed 0.2 and an unprocessed 0.6 give -0.4 * 0.25 + 0.6 = 0.5.
    mixed[i] = (processed[i] - unprocessed[i]) * factor + unprocessed[i];
  }
  return mixed;
}

}  // namespace NoiseSuppression

// A second-order Butterworth high-pass, retuned in place, its history kept across blocks.
class NoiseSuppressionEffect::HighpassFilter {
 public:
  explicit HighpassFilter(double sampleRateHz) : mSampleRateHz(sampleRateHz) {}

  void SetEnabled(bool enabled) { mEnabled = enabled; }
  void SetCutoffFrequency(double cutoffHz) {
    // Skips the redesign when nothing changed. The initial -1 lets the first real cutoff through.
    if (cutoffHz == mCutoffHz) {
      return;
    }
    mCutoffHz = cutoffHz;
    // Cut-offs outside (0, Nyquist) pass the signal on.
    mValid = cutoffHz > 0.0 && cutoffHz < 0.5 * mSampleRateHz;
    if (mValid) {
      mSection = ZqDsp::DesignButterworthSection(cutoffHz, mSampleRateHz, true);
    }
  }
  void ResetHistory() { mX1 = mX2 = mY1 = mY2 = 0.0; }

  void Process(std::span<float> samples) {
    if (!mEnabled || !mValid) {
      return;
    }
    for (float& sample : samples) {
      // Kept apart because the sample is overwritten with the output, while the history needs the
      // input.
      const double x = sample;
      const double y = mSection.b0 * x + mSection.b1 * mX1 + mSection.b2 * mX2 - mSection.a1 * mY1 - mSection.a2 * mY2;
      // The older value is saved first; the other way round, both history slots would hold the
      // newest sample.
      mX2 = mX1;
      mX1 = x;
      mY2 = mY1;
      mY1 = y;
      sample = static_cast<float>(y);
    }
  }

 private:
  const double mSampleRateHz;
  bool mEnabled = true;
  bool mValid = false;
  double mCutoffHz = -1.0;
  ZqDsp::ButterworthSection mSection{};
  double mX1 = 0.0, mX2 = 0.0, mY1 = 0.0, mY2 = 0.0;
};

// The unprocessed samples waiting for their processed partners: a fixed-capacity FIFO.
class NoiseSuppressionEffect::RingBuffer {
 public:
  explicit RingBuffer(size_t capacity) : mData(capacity, 0.0f) {}

  void Push(const float* samples, size_t count) {
    // Tested before anything is written, so a refused push leaves the buffer as it was.
    if (mCount + count > mData.size()) {
      throw std::runtime_error("NoiseSuppression::RingBuffer: overflow");
    }
    for (size_t i = 0; i < count; ++i) {
      // The modulo wraps the position round the end: with capacity 8, start 6 and one sample
      // stored, three new ones go to 7, 0 and 1.
      mData[(mStart + mCount + i) % mData.size()] = samples[i];
    }
    mCount += count;
  }
  std::vector<float> Pop(size_t count) {
    if (count > mCount) {
      throw std::runtime_error("NoiseSuppression::RingBuffer: underflow");
    }
    std::vector<float> popped(count);
    for (size_t i = 0; i < count; ++i) {
      popped[i] = mData[(mStart + i) % mData.size()];
    }
    mStart = (mStart + count) % mData.size();
    mCount -= count;
    return popped;
  }

 private:
  std::vector<float> mData;
  size_t mStart = 0;
  size_t mCount = 0;
};

NoiseSuppressionEffect::NoiseSuppressionEffect(double sampleRateHz, AudioEndpoint& /*endpoint*/)
    : AudioEffect(true), mSampleRateHz(sampleRateHz) {
  // The loader must exist before ResetBuffers, which loads the model through it, and the high-pass
  // filter before UpdateHighpassFilter.
  mLoader = std::make_unique<CoreMLModelLoader>(kModelArchive);
  mHighpassFilter = std::make_unique<HighpassFilter>(sampleRateHz);
  if (sampleRateHz != kSampleRateHz) {
    throw std::invalid_argument("The noise suppression model does not currently support this samplerate");
  }
  ResetBuffers();
  UpdateHighpassFilter();
}

NoiseSuppressionEffect::~NoiseSuppressionEffect() = default;

// Starts over with a new suppressor, an empty FIFO and a silent wet buffer, which is what is heard
// until the first result. The high-pass filter is left alone.
void NoiseSuppressionEffect::ResetBuffers() {
  mWetAvailable = false;
  mSuppressor = std::make_unique<NoiseSuppressor>(mLoader->Load(), mSampleRateHz);
  mDryBuffer = std::make_unique<RingBuffer>(kWindow);
  mWetBuffer.assign(kWindow - kOverlap, 0.0f);
  mWetReadPosition = 0;
  mBlockLength = kBlockLength;
}

void NoiseSuppressionEffect::UpdateHighpassFilter() {
  mHighpassFilter->SetEnabled(mConfig.highpassEnabled);
  mHighpassFilter->SetCutoffFrequency(mConfig.highpassCutoff);
}

std::shared_ptr<ProcessingBlock> NoiseSuppressionEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mConfig.enabled || !block) {
    return block;
  }
  const std::span<float> samples = FloatSamples(*block);
  if (block->GetStreamEvent().code == StreamEvent::PlaybackStarted) {
    mHighpassFilter->ResetHistory();
  }
  // Filters the block in place and comes first, so that the dry signal and the model's input are
  // the same filtered samples.
  mHighpassFilter->Process(samples);
  // Adds as many samples as the block has, while GetOutputData takes out mBlockLength. The two
  // must agree, or the FIFO eventually overflows or runs empty.
  mDryBuffer->Push(samples.data(), samples.size());
  mSuppressor->RunInference(block->GetTimestamp(), *block->GetData());
  if (mSuppressor->resultReady) {
    mSuppressor->resultReady = false;
    const std::vector<float>& crossfaded = mSuppressor->GetCrossfadeBuffer().GetBuffer();
    // The overlap at the end of the crossfade buffer is not handed out with this result.
    const size_t fresh = crossfaded.size() - mSuppressor->GetCrossfadeBuffer().GetOverlap();
    if (mWetBuffer.size() < fresh) {
      throw std::runtime_error("Buffer too small");
    }
    std::copy_n(crossfaded.begin(), fresh, mWetBuffer.begin());
    // Reading restarts at the front, and the next calls walk through the new samples until another
    // result arrives.
    mWetReadPosition = 0;
    mWetAvailable = true;
  }
  // The list cannot be empty here, since the effect was found enabled above under the same lock.
  const ZqTimestamp timestamp = block->GetTimestamp() - GetProcessingDelays().front().GetDelay();
  std::vector<float> output = GetOutputData();
  auto data = std::make_shared<ZqContainerDataBlock<std::vector<float>>>(std::move(output));
  return std::make_shared<AudioProcessingBlock>(timestamp, StreamEvent{StreamEvent::Continuing}, data,
                                                AudioProcessingBlock::kAudioDataTypeFloat, kSampleRateHz, 1, 0LL);
}

std::vector<float> NoiseSuppressionEffect::GetOutputData() {
  const uint64_t end = mWetReadPosition + mBlockLength;
  if (mWetBuffer.size() < end) {
    // Reading past the end yields silence. The resize may move the storage, so the segment is
    // taken afterwards.
    mWetBuffer.resize(end, 0.0f);
  }
  const std::span<const float> segment(mWetBuffer.data() + mWetReadPosition, mBlockLength);
  mWetReadPosition = end;
  // Until the first result the dry samples stay in the FIFO, and this backlog aligns both signals.
  // If the first result comes with the fourth block, three silent blocks go out, and the fourth
  // mixes the first wet segment with the first dry block.
  if (!mWetAvailable) {
    return {segment.begin(), segment.end()};
  }
  const std::vector<float> dry = mDryBuffer->Pop(mBlockLength);
  // An amount outside 0 to 1 makes the mixing throw.
  return NoiseSuppression::GetMixedDataBlock(segment, dry, mConfig.enabled ? mConfig.amount : 0.0f);
}

std::vector<ZqProcessingNode::ProcessingDelay> NoiseSuppressionEffect::GetProcessingDelays() {
  // A disabled effect returns its blocks untouched and so adds no delay. Locking mMutex in this
  // method would deadlock, because ProcessAudioData calls it with the mutex held.
  if (!mConfig.enabled) {
    return {};
  }
  ZqProcessingNode::ProcessingDelay delay;
  delay.sampleCount = kDelaySamples;
  delay.samplePeriod = ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(mSampleRateHz);
  delay.description = "Noise Suppression";
  delay.valid = mSampleRateHz > 0.0;
  return {delay};
}

std::shared_ptr<AudioEffect> NoiseSuppressionEffect::Clone() const {
  throw std::runtime_error("Not implemented clone for noise suppression");
}

void NoiseSuppressionEffect::SetConfig(const Config& config) {
  std::lock_guard<std::mutex> lock(mMutex);
  // Compared before mConfig is overwritten. Switching on again discards the samples left from the
  // last run, which would otherwise be mixed with new audio.
  if (config.enabled && !mConfig.enabled) {
    ResetBuffers();
  }
  {
    // Guards just the copy, so GetConfig need not wait for a running inference. Where both mutexes
    // are needed, mMutex is taken first.
    std::lock_guard<std::mutex> configLock(mConfigMutex);
    mConfig = config;
  }
  UpdateHighpassFilter();
}

NoiseSuppressionEffect::Config NoiseSuppressionEffect::GetConfig() const {
  std::lock_guard<std::mutex> lock(mConfigMutex);
  return mConfig;
}
