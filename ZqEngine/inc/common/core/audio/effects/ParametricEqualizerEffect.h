#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>
#include <mutex>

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

 private:
  AudioEffectFactory* mFactory;
  double mSampleRateHz;
  mutable std::mutex mMutex;
  std::shared_ptr<ParametricEqualizerConfig> mConfig;
};
