#pragma once

#include <core/audio/effects/AudioEffect.h>
#include <core/audio/effects/AudioEffectsList.h>

#include <memory>
#include <vector>

// An effect whose work is an ordered chain of effects. While disabled it passes blocks on. Its
// response is that of its chain, the product of its effects' responses; its own settings are
// those of every effect ("enabled"), its effects keep theirs.
class CompoundEffect : public AudioEffect {
 public:
  explicit CompoundEffect(bool enabled = true);

  int CalculateOutputSampleCount(int n) override;
  int CalculateInputSampleCount(int n) override;
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() override;
  // The chain's GetEffectiveTransferFunction.
  void CalculateOutputSpectrum(float* frequencies, float* values, int count) override;
  // A new, enabled compound effect whose chain holds clones of this one's effects (with their
  // settings); fails as AudioEffectsList::CloneEffectsFrom does.
  std::shared_ptr<AudioEffect> Clone() const override;

  // The chain; changes to it take effect from the next block.
  AudioEffectsList& GetAudioEffectsList() { return *mEffects; }

 private:
  std::shared_ptr<AudioEffectsList> mEffects;
};
