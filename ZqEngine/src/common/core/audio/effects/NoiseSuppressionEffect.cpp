#include <core/audio/effects/NoiseSuppressionEffect.h>

NoiseSuppressionEffect::NoiseSuppressionEffect(double sampleRateHz, AudioEndpoint& endpoint)
    : AudioEffect(true), mSampleRateHz(sampleRateHz), mEndpoint(endpoint) {}

std::shared_ptr<ProcessingBlock> NoiseSuppressionEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  return block;
}

std::shared_ptr<AudioEffect> NoiseSuppressionEffect::Clone() const {
  auto clone = std::make_shared<NoiseSuppressionEffect>(mSampleRateHz, mEndpoint);
  clone->SetConfig(GetConfig());
  clone->SetEnabled(IsEnabled());
  return clone;
}

void NoiseSuppressionEffect::SetConfig(const Config& config) {
  std::lock_guard lock(mMutex);
  if (config.enabled && !mConfig.enabled) {
    ++mBufferResets;
  }
  mConfig = config;
}

NoiseSuppressionEffect::Config NoiseSuppressionEffect::GetConfig() const {
  std::lock_guard lock(mMutex);
  return mConfig;
}

int NoiseSuppressionEffect::GetBufferResetCount() const {
  std::lock_guard lock(mMutex);
  return mBufferResets;
}
