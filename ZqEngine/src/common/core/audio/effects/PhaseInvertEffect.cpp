/*
 * Inverts the polarity of audio by negating each sample in place; a null block or a disabled
 * effect passes through unchanged.
 */
#include <core/audio/effects/PhaseInvertEffect.h>

#include <core/graph/node/ProcessingBlock.h>

std::shared_ptr<ProcessingBlock> PhaseInvertEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (IsEnabled() && block) {
    for (float& sample : FloatSamples(*block)) {
      sample = -sample;
    }
  }
  return block;
}

std::shared_ptr<AudioEffect> PhaseInvertEffect::Clone() const {
  return std::make_shared<PhaseInvertEffect>(IsEnabled());
}
