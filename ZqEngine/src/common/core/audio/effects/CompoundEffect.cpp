#include <core/audio/effects/CompoundEffect.h>

#include <core/graph/node/ProcessingBlock.h>

#include <utility>

CompoundEffect::CompoundEffect(bool enabled) : AudioEffect(enabled), mEffects(std::make_shared<AudioEffectsList>()) {}

int CompoundEffect::CalculateOutputSampleCount(int n) {
  if (!IsEnabled()) {
    return n;
  }
  for (const auto& effect : mEffects->GetAudioEffects()) {
    n = effect->CalculateOutputSampleCount(n);
  }
  return n;
}

int CompoundEffect::CalculateInputSampleCount(int n) {
  if (!IsEnabled()) {
    return n;
  }
  const auto effects = mEffects->GetAudioEffects();
  for (auto effect = effects.rbegin(); effect != effects.rend(); ++effect) {
    n = (*effect)->CalculateInputSampleCount(n);
  }
  return n;
}

std::shared_ptr<ProcessingBlock> CompoundEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!IsEnabled() || !block) {
    return block;
  }
  int sampleCount = static_cast<int>(FloatSamples(*block).size());
  return mEffects->ProcessEffects(std::move(block), sampleCount);
}

std::vector<ZqProcessingNode::ProcessingDelay> CompoundEffect::GetProcessingDelays() {
  return mEffects->GetProcessingDelays();
}

void CompoundEffect::CalculateOutputSpectrum(float* frequencies, float* values, int count) {
  mEffects->GetEffectiveTransferFunction(frequencies, values, count);
}

std::shared_ptr<AudioEffect> CompoundEffect::Clone() const {
  auto clone = std::make_shared<CompoundEffect>(true);
  clone->GetAudioEffectsList().CloneEffectsFrom(*mEffects);
  return clone;
}
