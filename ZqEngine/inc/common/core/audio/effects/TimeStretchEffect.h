#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <atomic>
#include <memory>

// The speed-up of the listening path. With factor 1.0 blocks pass on unchanged; with another
// factor an enabled effect resamples an n-sample mono block by linear interpolation to
// CalculateOutputSampleCount(n) samples (a new block). The factor may be set from any thread.
class TimeStretchEffect : public AudioEffect {
 public:
  static constexpr const char* kSetFactorSignature = "void TimeStretchEffect::SetSpeedupFactor(double)";

  explicit TimeStretchEffect(double speedupFactor = 1.0, bool enabled = true);

  // n divided by the factor, rounded down.
  int CalculateOutputSampleCount(int n) override;
  int CalculateInputSampleCount(int n) override;
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::shared_ptr<AudioEffect> Clone() const override;

  // Throws std::invalid_argument kSetFactorSignature followed by ": factor must be > 0" for a
  // factor that is not a positive finite number.
  void SetSpeedupFactor(double factor);
  double GetSpeedupFactor() const { return mSpeedupFactor; }

 private:
  std::atomic<double> mSpeedupFactor;
};
