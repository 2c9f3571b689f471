/*
 * Keeps float samples within a set level by lowering a running gain as soon as a sample would
 * exceed it, holding that gain for a while, then letting it climb back towards 1. Gain and hold
 * counter carry over from block to block. Two limiters can be linked; each then starts a block
 * from the lower of the two gains, so the pair is turned down together.
 */
#include <core/audio/effects/AudioLimiter.h>

#include <core/graph/node/ProcessingBlock.h>

#include <zqf/value/ZqKeyValuePair.h>

#include <algorithm>
#include <cmath>
#include <utility>

AudioLimiter::AudioLimiter(double sampleRateHz, float limit)
    : AudioEffect(true),
      mSampleRateHz(sampleRateHz),
      mLimit(limit),
      mHoldLength(static_cast<int>(static_cast<double>(kHoldSeconds) * sampleRateHz)),
      // ln 2 over the hold time widened to double: the gain doubles every 0.2 s while it recovers.
      mReleaseFactor(static_cast<float>(std::exp(3.465735851156238 / sampleRateHz))) {}

AudioLimiter::~AudioLimiter() {
  if (AudioLimiter* partner = mLinked.load()) {
    AudioLimiter* self = this;
    // Clears the partner's link only while it still points here: a partner since linked to another
    // limiter keeps that link.
    partner->mLinked.compare_exchange_strong(self, nullptr);
  }
}

std::shared_ptr<ProcessingBlock> AudioLimiter::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!IsEnabled() || !block) {
    return block;
  }
  float gain = mGain;
  if (const AudioLimiter* linked = mLinked) {
    const float other = linked->mGain;
    if (!(other >= gain)) {
      gain = other;
    }
  }
  const float limit = mLimit;
  for (float& sample : FloatSamples(*block)) {
    const float level = std::fabs(sample);
    if (std::fabs(gain * sample) > limit) {
      // With limit 0.5 and gain 1, a sample of 0.8 gives gain 0.625 and leaves as 0.5. The hold
      // starts afresh.
      gain = limit / level;
      mHoldCounter = mHoldLength;
    } else if (mHoldCounter > 0) {
      --mHoldCounter;
    } else {
      gain = std::min(gain * mReleaseFactor, 1.0f);
    }
    sample *= gain;
  }
  // Stored once per block, so a linked limiter sees the gain a finished block ended with, not the
  // steps within it.
  mGain = gain;
  return block;
}

ZqKeyValueList AudioLimiter::AsList() const {
  ZqKeyValueList list = AudioEffect::AsList();
  list.AddOrOverwrite(ZqKeyValuePair(kLimitLevelKey, ZqValue(GetLimit())));
  return list;
}

void AudioLimiter::SetValueForKey(std::string key, ZqValue value) {
  if (key == kLimitLevelKey) {
    SetLimit(static_cast<float>(value.GetDouble()));
    return;
  }
  AudioEffect::SetValueForKey(std::move(key), std::move(value));
}

ZqValue AudioLimiter::GetValueForKey(std::string key) const {
  if (key == kLimitLevelKey) {
    return ZqValue(GetLimit());
  }
  return AudioEffect::GetValueForKey(std::move(key));
}

std::shared_ptr<AudioEffect> AudioLimiter::Clone() const {
  auto clone = std::make_shared<AudioLimiter>(mSampleRateHz, GetLimit());
  clone->SetEnabled(IsEnabled());
  return clone;
}

void AudioLimiter::LinkLimiters(AudioLimiter& first, AudioLimiter& second) {
  first.mLinked = &second;
  second.mLinked = &first;
}

void AudioLimiter::UnlinkLimiters(AudioLimiter& first, AudioLimiter& second) {
  first.mLinked = nullptr;
  second.mLinked = nullptr;
}
