#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <cstdint>
#include <memory>
#include <mutex>

// A gain stage: multiplies every sample by the gain, in place. A new gain applies from the next
// sample, or with a ramp moves linearly from the gain reached so far to the new one over the
// next kRampSamples samples, ending exactly on it. Its response is the (target) gain at every
// frequency. The key "gain" reads and sets the gain in dB (setting ramps); AsList gives
// "enabled" and "gain". Setters and getters may run on any thread while another processes.
class GainAdjustEffect : public AudioEffect {
 public:
  static constexpr int kRampSamples = 5000;

  // The gains of the next samples: with r ramp samples remaining before a sample, that sample
  // takes gain - (r - 1) x step while r > 0, then r goes down by one; without a ramp, gain.
  struct GainGenerator {
    double gain = 1.0;
    double step = 0.0;
    uint64_t remaining = 0;

    // The factor of the next sample, after which the ramp moves on by one sample.
    double Next() {
      if (remaining == 0) return gain;
      return gain - static_cast<double>(--remaining) * step;
    }
  };

  explicit GainAdjustEffect(double gain = 1.0, bool enabled = true);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // Multiplies each value by the target gain (for a count that is not negative).
  void CalculateOutputSpectrum(float* frequencies, float* values, int count) override;
  ZqKeyValueList AsList() const override;
  void SetValueForKey(std::string key, ZqValue value) override;
  ZqValue GetValueForKey(std::string key) const override;
  // The same gain, ramp and enabled flag.
  std::shared_ptr<AudioEffect> Clone() const override;

  // The target gain (a factor, not dB).
  double GetGain() const;
  void SetGain(double gain, bool ramp);
  // The gains for the next `samples` samples, after which the effect's own ramp is that many
  // samples further (not below its end): what a caller that applies the gain itself uses.
  GainGenerator GetGainGenerator(size_t samples);

 private:
  mutable std::mutex mMutex;  // guards the three below; held briefly per block
  double mGain;
  double mStep = 0.0;
  uint64_t mRemaining = 0;
};
