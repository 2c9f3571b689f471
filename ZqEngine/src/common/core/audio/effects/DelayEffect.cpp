#include <core/audio/effects/DelayEffect.h>

#include <core/graph/node/ProcessingBlock.h>

#include <algorithm>

DelayEffect::DelayEffect(double sampleRateHz, unsigned long delaySamples)
    : AudioEffect(true), mSampleRateHz(sampleRateHz), mDelaySamples(delaySamples), mLine(delaySamples, 0.0f) {}

std::shared_ptr<ProcessingBlock> DelayEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!IsEnabled() || !block || mLine.empty()) {
    return block;
  }
  if (mClearPending.exchange(false)) {
    std::fill(mLine.begin(), mLine.end(), 0.0f);
    mPosition = 0;
  }
  for (float& sample : FloatSamples(*block)) {
    std::swap(sample, mLine[mPosition]);
    mPosition = mPosition + 1 == mLine.size() ? 0 : mPosition + 1;
  }
  return block;
}

void DelayEffect::SetEnabled(bool enabled) {
  if (!enabled) {
    mClearPending = true;
  }
  AudioEffect::SetEnabled(enabled);
}

std::vector<ZqProcessingNode::ProcessingDelay> DelayEffect::GetProcessingDelays() {
  if (!IsEnabled()) {
    return {};
  }
  ZqProcessingNode::ProcessingDelay delay;
  delay.sampleCount = static_cast<int64_t>(mDelaySamples);
  delay.samplePeriod = ZqProcessingNode::ProcessingDelay::CalculateSampleDelay(mSampleRateHz);
  delay.description = kDelayDescription;
  delay.valid = true;
  return {delay};
}

std::shared_ptr<AudioEffect> DelayEffect::Clone() const {
  auto clone = std::make_shared<DelayEffect>(mSampleRateHz, mDelaySamples);
  clone->SetEnabled(IsEnabled());
  return clone;
}
