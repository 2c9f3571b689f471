#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <atomic>
#include <memory>

class ZqDataBlock;

// The playback speed-up of the listening path: with factor 1 blocks pass on unchanged; with any
// other factor a block of b bytes becomes a new block of floor(b / factor) bytes of silence at
// the same sample rate, timestamp and stream event. The enabled flag is not consulted. The
// factor may be set from any thread.
class TimeStretchEffect : public AudioEffect {
 public:
  static constexpr const char* kSetFactorSignature = "void TimeStretchEffect::SetSpeedupFactor(double)";

  explicit TimeStretchEffect(double speedupFactor = 1.0, bool enabled = true);

  // n / factor and n x factor, truncated.
  int CalculateOutputSampleCount(int n) override;
  int CalculateInputSampleCount(int n) override;
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // A new zero block of floor(size / factor) bytes (also for factor 1); null for null.
  std::shared_ptr<ZqDataBlock> ProcessDataBlock(std::shared_ptr<const ZqDataBlock> block) const;
  // Same factor, enabled.
  std::shared_ptr<AudioEffect> Clone() const override;

  // Throws std::invalid_argument kSetFactorSignature followed by ": factor must be > 0" for a
  // factor that is not a positive finite number.
  void SetSpeedupFactor(double factor);
  double GetSpeedupFactor() const { return mSpeedupFactor; }

 private:
  std::atomic<double> mSpeedupFactor;
};
