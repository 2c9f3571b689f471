#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <atomic>
#include <memory>
#include <string>

// A sample-by-sample peak limiter, in place. A sample whose level at the current gain would
// pass the limit lowers the gain to exactly the limit and holds it for 0.2 s; after the hold the
// gain recovers by a factor of 2 every 0.2 s (exponentially, sample by sample) up to 1. Two
// limiters can be linked: each then starts every block from the lower of the two gains.
// A disabled limiter returns blocks untouched and keeps its gain state.
//
// Threads: blocks are processed on one thread at a time; the limit is a plain setting that may
// be changed from another thread, and a linked limiter reads its partner's gain without a lock.
class AudioLimiter : public AudioEffect {
 public:
  static constexpr const char* kLimitLevelKey = "Limit level";
  static constexpr float kHoldSeconds = 0.2f;

  // limit: linear amplitude, 1.0 being full scale.
  AudioLimiter(double sampleRateHz, float limit);
  // Unlinks a partner that still refers to this limiter, so that it never reads a gone one.
  ~AudioLimiter() override;

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;

  // "enabled", then "Limit level" (the limit as a float).
  ZqKeyValueList AsList() const override;
  void SetValueForKey(std::string key, ZqValue value) override;
  ZqValue GetValueForKey(std::string key) const override;
  // Same sample rate, limit and enabled flag; gain, hold and link start fresh.
  std::shared_ptr<AudioEffect> Clone() const override;

  float GetLimit() const { return mLimit; }
  void SetLimit(float limit) { mLimit = limit; }
  // The gain applied to the last sample.
  float GetGain() const { return mGain; }
  int GetHoldLength() const { return mHoldLength; }
  float GetReleaseFactor() const { return mReleaseFactor; }

  // Makes each the other's partner; unlinking clears both references. Both stay linked until
  // unlinked or until one of them goes.
  static void LinkLimiters(AudioLimiter& first, AudioLimiter& second);
  static void UnlinkLimiters(AudioLimiter& first, AudioLimiter& second);

 private:
  double mSampleRateHz;
  std::atomic<float> mLimit;
  int mHoldLength;
  float mReleaseFactor;
  std::atomic<float> mGain{1.0f};
  int mHoldCounter = 0;
  std::atomic<AudioLimiter*> mLinked{nullptr};
};
