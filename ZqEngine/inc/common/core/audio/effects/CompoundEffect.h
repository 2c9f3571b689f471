#pragma once

#include <core/audio/effects/AudioEffect.h>
#include <core/audio/effects/AudioEffectsList.h>

#include <memory>
#include <vector>

// An effect whose work is an ordered chain of effects. While disabled it passes blocks on.
class CompoundEffect : public AudioEffect {
 public:
  explicit CompoundEffect(bool enabled = true);

  int CalculateOutputSampleCount(int n) override;
  int CalculateInputSampleCount(int n) override;
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() override;
  // A compound effect over clones of this one's effects.
  std::shared_ptr<AudioEffect> Clone() const override;

  // The chain; changes to it take effect from the next block.
  AudioEffectsList& GetAudioEffectsList() { return *mEffects; }

 private:
  std::shared_ptr<AudioEffectsList> mEffects;
};
