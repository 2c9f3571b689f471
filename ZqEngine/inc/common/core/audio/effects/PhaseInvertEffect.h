/*
 * Flips the polarity of audio blocks in an effect chain, keeping no state beyond the enabled flag
 * handed to AudioEffect.
 */
#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <memory>

// Negates every sample in place while enabled.
class PhaseInvertEffect : public AudioEffect {
 public:
  explicit PhaseInvertEffect(bool enabled = true) : AudioEffect(enabled) {}

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  std::shared_ptr<AudioEffect> Clone() const override;
};
