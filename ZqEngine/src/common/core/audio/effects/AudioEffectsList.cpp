#include <core/audio/effects/AudioEffectsList.h>

#include <core/audio/effects/AudioEffect.h>

#include <algorithm>
#include <utility>

void AudioEffectsList::AppendAudioEffect(std::shared_ptr<AudioEffect> effect) {
  std::lock_guard lock(mMutex);
  mEffects.push_back(std::move(effect));
}

void AudioEffectsList::PrependAudioEffect(std::shared_ptr<AudioEffect> effect) {
  std::lock_guard lock(mMutex);
  mEffects.push_front(std::move(effect));
}

void AudioEffectsList::RemoveAudioEffect(std::shared_ptr<AudioEffect> effect) {
  std::lock_guard lock(mMutex);
  const auto found = std::find(mEffects.begin(), mEffects.end(), effect);
  if (found != mEffects.end()) {
    mEffects.erase(found);
  }
}

std::vector<ZqProcessingNode::ProcessingDelay> AudioEffectsList::GetProcessingDelays() {
  std::lock_guard lock(mMutex);
  std::vector<ZqProcessingNode::ProcessingDelay> delays;
  for (const auto& effect : mEffects) {
    const auto own = effect->GetProcessingDelays();
    delays.insert(delays.end(), own.begin(), own.end());
  }
  return delays;
}

std::shared_ptr<ProcessingBlock> AudioEffectsList::ProcessEffects(std::shared_ptr<ProcessingBlock> block,
                                                                  int& sampleCount) {
  std::lock_guard lock(mMutex);
  for (const auto& effect : mEffects) {
    sampleCount = effect->CalculateOutputSampleCount(sampleCount);
    block = effect->ProcessAudioData(std::move(block));
  }
  return block;
}

std::vector<std::shared_ptr<AudioEffect>> AudioEffectsList::GetAudioEffects() const {
  std::lock_guard lock(mMutex);
  return {mEffects.begin(), mEffects.end()};
}
