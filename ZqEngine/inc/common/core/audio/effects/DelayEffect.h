#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <atomic>
#include <memory>
#include <vector>

// Delays the signal by a fixed number of samples, in place. While disabled it passes blocks on
// unchanged; switching it off also clears the delay line before its next use. The enabled flag
// may be switched from any thread; blocks are processed on one thread at a time.
class DelayEffect : public AudioEffect {
 public:
  static constexpr const char* kDelayDescription = "Delay effect";

  DelayEffect(double sampleRateHz, unsigned long delaySamples);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  void SetEnabled(bool enabled) override;
  // One valid delay "Delay effect" of the delay's samples while enabled, none otherwise.
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() override;
  std::shared_ptr<AudioEffect> Clone() const override;

  unsigned long GetDelaySamples() const { return mDelaySamples; }

 private:
  double mSampleRateHz;
  unsigned long mDelaySamples;
  std::vector<float> mLine;  // the last mDelaySamples input samples, oldest at mPosition
  size_t mPosition = 0;
  std::atomic<bool> mClearPending{false};
};
