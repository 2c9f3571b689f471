/*
 * Multiplies samples by a linear gain, optionally sliding to a new value over kRampSamples
 * samples. mGain is the target; mStep and mRemaining describe the way still to go, and all three
 * are guarded by mMutex.
 */
#include <core/audio/effects/GainAdjustEffect.h>

#include <core/graph/node/ProcessingBlock.h>

#include <zqf/value/ZqKeyValuePair.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr const char* kGainDbKey = "gain";

}  // namespace

GainAdjustEffect::GainAdjustEffect(double gain, bool enabled) : AudioEffect(enabled), mGain(gain) {}

std::shared_ptr<ProcessingBlock> GainAdjustEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!IsEnabled() || !block) {
    return block;
  }
  const std::span<float> samples = FloatSamples(*block);
  // A snapshot of the ramp, so the loop runs without the lock; a gain set meanwhile takes effect
  // with the next block.
  GainGenerator gains = GetGainGenerator(samples.size());
  for (float& sample : samples) {
    sample *= static_cast<float>(gains.Next());
  }
  return block;
}

// Uses the target gain, even in the middle of a ramp.
void GainAdjustEffect::CalculateOutputSpectrum(float*, float* values, int count) {
  const auto gain = static_cast<float>(GetGain());
  for (int i = 0; i < count; ++i) {
    values[i] *= gain;
  }
}

ZqKeyValueList GainAdjustEffect::AsList() const {
  ZqKeyValueList list = AudioEffect::AsList();
  list.AddOrOverwrite(ZqKeyValuePair(kGainDbKey, GetValueForKey(kGainDbKey)));
  return list;
}

void GainAdjustEffect::SetValueForKey(std::string key, ZqValue value) {
  if (key == kGainDbKey) {
    // The key is in decibels, the stored gain is linear: 6 dB becomes 10^0.3, about 1.995. It
    // ramps to avoid a click.
    SetGain(std::pow(10.0, value.GetDouble() * 0.05), true);
    return;
  }
  AudioEffect::SetValueForKey(std::move(key), std::move(value));
}

ZqValue GainAdjustEffect::GetValueForKey(std::string key) const {
  if (key == kGainDbKey) {
    // A gain of zero reads as minus infinity.
    return ZqValue(20.0 * std::log10(GetGain()));
  }
  return AudioEffect::GetValueForKey(std::move(key));
}

std::shared_ptr<AudioEffect> GainAdjustEffect::Clone() const {
  std::lock_guard lock(mMutex);
  auto clone = std::make_shared<GainAdjustEffect>(mGain, IsEnabled());
  // Copies an unfinished ramp too, so the clone continues from the same point.
  clone->mStep = mStep;
  clone->mRemaining = mRemaining;
  return clone;
}

double GainAdjustEffect::GetGain() const {
  std::lock_guard lock(mMutex);
  return mGain;
}

void GainAdjustEffect::SetGain(double gain, bool ramp) {
  std::lock_guard lock(mMutex);
  if (ramp) {
    // A new ramp starts at the gain reached so far. Halfway from 1.0 to 0.5 that is 0.5 + 0.25 =
    // 0.75. It needs the old target, so mGain is overwritten last.
    const double current = mRemaining > 0 ? mGain - static_cast<double>(mRemaining) * mStep : mGain;
    mStep = (gain - current) * (1.0 / kRampSamples);
    mRemaining = kRampSamples;
  } else {
    mStep = 0.0;
    mRemaining = 0;
  }
  mGain = gain;
}

GainAdjustEffect::GainGenerator GainAdjustEffect::GetGainGenerator(size_t samples) {
  std::lock_guard lock(mMutex);
  const GainGenerator gains{mGain, mStep, mRemaining};
  // Assumes the caller uses up all the samples. The minimum keeps the unsigned count from wrapping
  // below zero.
  mRemaining -= std::min<uint64_t>(mRemaining, samples);
  return gains;
}
