#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>
#include <mutex>

// A gain stage: multiplies every sample by the gain, in place. A new gain applies from the next
// sample, or with a ramp moves linearly from the gain reached so far to the new one over the
// next kRampSamples samples. Setters and getters may run on any thread while another processes.
class GainAdjustEffect : public AudioEffect {
 public:
  static constexpr int kRampSamples = 5000;

  explicit GainAdjustEffect(double gain = 1.0, bool enabled = true);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::shared_ptr<AudioEffect> Clone() const override;

  // The target gain (a factor, not dB).
  double GetGain() const;
  void SetGain(double gain, bool ramp);

 private:
  mutable std::mutex mMutex;  // guards the three below; held briefly per block
  double mTargetGain;
  double mCurrentGain;
  double mRampStep = 0.0;
  int mRampRemaining = 0;
};
