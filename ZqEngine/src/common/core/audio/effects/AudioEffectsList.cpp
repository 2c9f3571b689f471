/*
 * Keeps an ordered chain of audio effects and runs blocks, delays and response curves through it.
 * mMutex guards the chain and is taken again by nested calls such as CloneEffectsFrom to Clear, so
 * it has to be recursive. Observers have a separate mutex and are stored as plain pointers, so
 * each must be removed before it is destroyed.
 */
#include <core/audio/effects/AudioEffectsList.h>

#include <core/audio/effects/AudioEffect.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

AudioEffectsList::~AudioEffectsList() { Clear(); }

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
  mEffects.remove(effect);
}

// Observers are told while mMutex is still held, and the destructor comes through here as well, so
// they get a last call then.
void AudioEffectsList::Clear() {
  std::lock_guard lock(mMutex);
  mEffects.clear();
  TellObserversAboutChange();
}

size_t AudioEffectsList::Length() const {
  std::lock_guard lock(mMutex);
  return mEffects.size();
}

void AudioEffectsList::CloneEffectsFrom(const AudioEffectsList& source) {
  // Taken first, so that a chain cloned from itself keeps its effects to clone.
  const std::vector<std::shared_ptr<AudioEffect>> originals = source.GetAudioEffects();
  std::lock_guard lock(mMutex);
  // Clear notifies too, so observers hear of a clone twice: first with the list empty, then with
  // it filled.
  Clear();
  for (const auto& effect : originals) {
    mEffects.push_back(effect->Clone());
  }
  TellObserversAboutChange();
}

void AudioEffectsList::UpdateEffectsFrom(const AudioEffectsList& source) {
  const std::vector<std::shared_ptr<AudioEffect>> theirs = source.GetAudioEffects();
  std::lock_guard lock(mMutex);
  // With equal lengths the settings are copied by position into the existing effects, which stay
  // the same objects; otherwise the chain is replaced by clones.
  if (theirs.size() != mEffects.size()) {
    CloneEffectsFrom(source);
    return;
  }
  auto mine = mEffects.begin();
  for (const auto& effect : theirs) {
    (*mine++)->UpdateWithList(effect->AsList());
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
    // Each effect gets the sample count and block left by the one before, so order matters; the
    // caller's sampleCount ends as the final count.
    sampleCount = effect->CalculateOutputSampleCount(sampleCount);
    block = effect->ProcessAudioData(std::move(block));
  }
  return block;
}

void AudioEffectsList::GetEffectiveTransferFunction(float* frequencies, float* values, int count) {
  std::lock_guard lock(mMutex);
  for (const auto& effect : mEffects) {
    effect->CalculateOutputSpectrum(frequencies, values, count);
  }
}

std::pair<std::vector<float>, std::vector<float>> AudioEffectsList::CalculateFrequencyResponseCurve(
    int numberOfPoints) {
  // Checked before the cast below, where a negative number would turn into a huge size.
  if (numberOfPoints < 2) {
    throw std::invalid_argument(
        "std::pair<std::vector<float>, std::vector<float>> AudioEffectsList::CalculateFrequencyResponseCurve(int) "
        "numberOfPoints < 2. This does not make sense.");
  }
  const auto count = static_cast<size_t>(numberOfPoints);
  std::vector<float> frequencies(count);
  // The curve starts at gain 1, which is 0 dB after the conversion below; an empty chain therefore
  // gives a flat line.
  std::vector<float> values(count, 1.0f);
  // 8.965784 is log2(500): from 0.001 of the sample rate up to just below half of it.
  const float ratio = std::pow(2.0f, 8.965784f / static_cast<float>(numberOfPoints));
  float frequency = 0.001f;
  for (float& at : frequencies) {
    at = frequency;
    frequency *= ratio;
  }
  GetEffectiveTransferFunction(frequencies.data(), values.data(), numberOfPoints);
  for (float& value : values) {
    value = 20.0f * std::log10(value);
  }
  return {std::move(frequencies), std::move(values)};
}

void AudioEffectsList::AddObserver(ListObserver& observer) {
  std::lock_guard lock(mObserverMutex);
  mObservers.push_back(&observer);
}

void AudioEffectsList::RemoveObserver(ListObserver& observer) {
  std::lock_guard lock(mObserverMutex);
  std::erase(mObservers, &observer);
}

void AudioEffectsList::TellObserversAboutChange() {
  std::lock_guard lock(mObserverMutex);
  for (ListObserver* observer : mObservers) {
    observer->ListChanged();
  }
}

// Returns a snapshot whose effects are shared with the chain, so callers can walk it without
// holding the lock.
std::vector<std::shared_ptr<AudioEffect>> AudioEffectsList::GetAudioEffects() const {
  std::lock_guard lock(mMutex);
  return {mEffects.begin(), mEffects.end()};
}
