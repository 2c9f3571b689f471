#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class AudioEffectFactory;
class ParametricEqualizerConfig;

// The parametric equaliser of the listening path: its configuration, shared and changed in
// place. Blocks pass on unchanged for now. The configuration may be replaced from any thread.
class ParametricEqualizerEffect : public AudioEffect {
 public:
  // The factory may be null.
  ParametricEqualizerEffect(AudioEffectFactory* factory, double sampleRateHz);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::shared_ptr<AudioEffect> Clone() const override;

  std::shared_ptr<ParametricEqualizerConfig> GetConfig() const;
  // An empty pointer is ignored.
  void SetConfig(std::shared_ptr<ParametricEqualizerConfig> config);

  // The magnitude response of the enabled high-pass and low-pass filters on a logarithmic grid
  // of normalised frequencies (fractions of the sample rate): numberOfPoints values from 0.0002,
  // each the previous times 2^(11.287712 / numberOfPoints), ending just below 0.5. Each cut-off
  // filter is a cascade of six second-order Butterworth sections, 3 dB down at its cut-off.
  // Returns (frequencies, response): linear magnitudes, or 20 log10 of them (-1000 for zero)
  // when inDecibels is set. Throws std::invalid_argument for fewer than 2 points.
  std::pair<std::vector<float>, std::vector<float>> CalculateNormalizedFrequencyResponseCurve(int numberOfPoints,
                                                                                              bool inDecibels) const;

 private:
  AudioEffectFactory* mFactory;
  double mSampleRateHz;
  mutable std::mutex mMutex;
  std::shared_ptr<ParametricEqualizerConfig> mConfig;
};
