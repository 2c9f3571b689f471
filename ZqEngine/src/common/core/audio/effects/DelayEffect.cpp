#include <core/audio/effects/DelayEffect.h>

#include <core/graph/node/AudioProcessingBlock.h>

#include <zqf/error/ZqException.h>
#include <zqf/memory/ZqHeapDataBlock.h>

#include <stdexcept>

DelayEffect::DelayEffect(double sampleRateHz, unsigned delaySamples)
    : AudioEffect(true),
      mSampleRateHz(sampleRateHz),
      mDelaySamples(delaySamples),
      mBuffer(static_cast<size_t>(delaySamples) + kBlockSamples) {}

std::shared_ptr<ProcessingBlock> DelayEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  // A disabled delay passes blocks of any length: the output node keeps one switched off in
  // every chain with noise suppression, also at rates whose pulls are not 256 samples long.
  if (!block || !IsEnabled()) {
    return block;
  }
  const std::span<float> samples = FloatSamples(*block);
  if (samples.size() != kBlockSamples) {
    throw ZqException(ZqErrorKind::InvalidInput, "Blocksize is not the expected rate");
  }
  if (mResetPending.exchange(false)) {
    ResetBuffer();
  }
  mBuffer.Push(samples.data(), samples.size());
  auto data = ZqHeapDataBlock::Create(kBlockSamples * sizeof(float));
  mBuffer.Pop(static_cast<float*>(data->Data()), kBlockSamples);
  return std::make_shared<AudioProcessingBlock>(block->GetTimestamp() - Delay().GetDelay(),
                                                StreamEvent{StreamEvent::Continuing}, std::move(data),
                                                AudioProcessingBlock::kAudioDataTypeFloat, mSampleRateHz, 1, 0);
}

void DelayEffect::SetEnabled(bool enabled) {
  AudioEffect::SetEnabled(enabled);
  if (!enabled) {
    mResetPending = true;
  }
}

ZqProcessingNode::ProcessingDelay DelayEffect::Delay() const {
  ZqProcessingNode::ProcessingDelay delay;
  delay.sampleCount = static_cast<int64_t>(mDelaySamples);
  delay.samplePeriod = ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(mSampleRateHz);
  delay.description = kDelayDescription;
  delay.valid = mSampleRateHz > 0.0;
  return delay;
}

std::vector<ZqProcessingNode::ProcessingDelay> DelayEffect::GetProcessingDelays() {
  if (!IsEnabled()) {
    return {};
  }
  return {Delay()};
}

std::shared_ptr<AudioEffect> DelayEffect::Clone() const {
  return std::make_shared<DelayEffect>(mSampleRateHz, mDelaySamples);
}

void DelayEffect::ResetBuffer() {
  mBuffer = NoiseSuppression::RingBuffer(static_cast<size_t>(mDelaySamples) + kBlockSamples);
  const std::vector<float> silence(mDelaySamples, 0.0f);
  mBuffer.Push(silence.data(), silence.size());
}
