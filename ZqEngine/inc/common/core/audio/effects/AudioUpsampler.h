#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>

// Raises the sample rate of a one-channel float block by a whole factor L: each sample x becomes
// L * x followed by L - 1 zeros (the scaling keeps the level once a low-pass filter removes the
// images). No filtering of its own and no state between blocks; the enabled flag is not
// consulted.
class AudioUpsampler : public AudioEffect {
 public:
  // Throws std::invalid_argument for a factor below 1.
  explicit AudioUpsampler(int factor);

  int GetFactor() const { return mFactor; }

  // n * L.
  int CalculateOutputSampleCount(int n) override;
  // n / L, integer division.
  int CalculateInputSampleCount(int n) override;
  // A new one-channel block with the input's timestamp, stream event and data type and L times
  // its sample rate. An empty pointer is handed back as it is; a block that is not an audio
  // processing block throws the cast error of ProcessingBlock::As.
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::shared_ptr<AudioEffect> Clone() const override;

 private:
  AudioUpsampler(const AudioUpsampler& other) = default;

  int mFactor;
};
