#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>
#include <mutex>

class AudioEndpoint;

// The noise suppression of the listening path: its settings and their round trip. Blocks pass
// on unchanged for now. Settings may be read and written from any thread.
class NoiseSuppressionEffect : public AudioEffect {
 public:
  struct Config {
    bool enabled = false;           // suppression on
    float amount = 0.87f;           // 0 to 1: share of the suppressed signal in the output
    bool highpassEnabled = true;    // the high-pass filter on
    float highpassCutoff = 100.0f;  // the high-pass cut-off in hertz
    bool operator==(const Config&) const = default;
  };

  NoiseSuppressionEffect(double sampleRateHz, AudioEndpoint& endpoint);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::shared_ptr<AudioEffect> Clone() const override;

  // Stores the settings; switching suppression on resets the effect's buffers.
  void SetConfig(const Config& config);
  Config GetConfig() const;
  // How often the buffers were reset (suppression switched on).
  int GetBufferResetCount() const;

 private:
  double mSampleRateHz;
  AudioEndpoint& mEndpoint;
  mutable std::mutex mMutex;
  Config mConfig;
  int mBufferResets = 0;
};
