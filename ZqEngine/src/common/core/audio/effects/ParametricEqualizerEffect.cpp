#include <core/audio/effects/ParametricEqualizerEffect.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>

#include <utility>

ParametricEqualizerEffect::ParametricEqualizerEffect(AudioEffectFactory* factory, double sampleRateHz)
    : AudioEffect(true),
      mFactory(factory),
      mSampleRateHz(sampleRateHz),
      mConfig(std::make_shared<ParametricEqualizerConfig>()) {}

std::shared_ptr<ProcessingBlock> ParametricEqualizerEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  return block;
}

std::shared_ptr<AudioEffect> ParametricEqualizerEffect::Clone() const {
  auto clone = std::make_shared<ParametricEqualizerEffect>(mFactory, mSampleRateHz);
  clone->GetConfig()->Copy(GetConfig());
  clone->SetEnabled(IsEnabled());
  return clone;
}

std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerEffect::GetConfig() const {
  std::lock_guard lock(mMutex);
  return mConfig;
}

void ParametricEqualizerEffect::SetConfig(std::shared_ptr<ParametricEqualizerConfig> config) {
  if (!config) {
    return;
  }
  std::lock_guard lock(mMutex);
  mConfig = std::move(config);
}
