/*
 * Mutes and unmutes audio with a short fade instead of a hard cut. A state machine advances once
 * per call of ProcessAudioData, and the new state decides whether the block is faded, silenced or
 * passed on, so a fade takes one block.
 */
#include <core/audio/effects/MuteEffect.h>

#include <core/graph/node/ProcessingBlock.h>

#include <algorithm>
#include <stdexcept>
#include <string>

MuteEffect::AudioState MuteEffect::GetNextState(const AudioState state, const bool muteRequested) {
  switch (state) {
    case Passing:
      return muteRequested ? FadingOut : Passing;
    case FadingIn:
      // A fade-in ends at full gain, so the next state is chosen as if the signal were passing.
      return muteRequested ? FadingOut : Passing;
    case FadingOut:
    case Muted:
      // A fade-out ends at zero, so it counts as muted; if the request has been withdrawn by then,
      // a fade-in follows.
      return muteRequested ? Muted : FadingIn;
  }
  throw std::runtime_error(std::string(kNextStateSignature) + ": Unknown state");
}

std::shared_ptr<ProcessingBlock> MuteEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  const AudioState state = GetNextState(mAudioState, mMuteRequested);
  // The state advances even when the block is null.
  mAudioState = state;
  if (!block) {
    return block;
  }
  switch (state) {
    case Muted:
      return Mute(std::move(block));
    case FadingOut:
      return FadeOut(std::move(block));
    case FadingIn:
      return FadeIn(std::move(block));
    case Passing:
      break;
  }
  return block;
}

std::shared_ptr<ProcessingBlock> MuteEffect::Mute(std::shared_ptr<ProcessingBlock> block) {
  if (block) MuteBlock(*block);
  return block;
}

void MuteEffect::MuteBlock(ProcessingBlock& block) {
  const std::span<float> samples = FloatSamples(block);
  std::fill(samples.begin(), samples.end(), 0.0f);
}

std::shared_ptr<ProcessingBlock> MuteEffect::FadeOut(std::shared_ptr<ProcessingBlock> block) {
  if (block) FadeBlock(*block, true);
  return block;
}

std::shared_ptr<ProcessingBlock> MuteEffect::FadeIn(std::shared_ptr<ProcessingBlock> block) {
  if (block) FadeBlock(*block, false);
  return block;
}

// The step of 1.5 completes the fade after two thirds of the block, and the clamps hold the end
// value. Four samples give a step of 0.5: the gains are 1, 0.5, 0, 0 when fading out and 0, 0.5,
// 1, 1 when fading in.
void MuteEffect::FadeBlock(ProcessingBlock& block, bool fadeOut) {
  const std::span<float> samples = FloatSamples(block);
  if (samples.empty()) return;
  // A block of one sample has no step to divide by; it takes the start gain.
  const float step = samples.size() > 1 ? 1.5f / static_cast<float>(samples.size() - 1) : 1.5f;
  float gain = fadeOut ? 1.0f : 0.0f;
  for (float& sample : samples) {
    sample *= gain;
    gain = fadeOut ? std::max(0.0f, gain - step) : std::min(1.0f, gain + step);
  }
}

std::shared_ptr<AudioEffect> MuteEffect::Clone() const {
  auto clone = std::make_shared<MuteEffect>(IsEnabled());
  // Carries over the request but not the state of a running fade.
  clone->SetMuteRequested(IsMuteRequested());
  return clone;
}
