#pragma once

#include <memory>

class AudioEffect;

// Computes spectra of a beam's audio, which it receives through its audio effect.
class FFTAudioFeatureCalculator {
 public:
  explicit FFTAudioFeatureCalculator(std::shared_ptr<AudioEffect> effect);

  // The effect through which the calculator receives the audio; never null.
  std::shared_ptr<AudioEffect> GetAudioEffect() const { return mEffect; }

 private:
  std::shared_ptr<AudioEffect> mEffect;
};
