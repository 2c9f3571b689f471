#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <atomic>
#include <memory>

// Mutes and unmutes with a fade over one block. The owner sets and clears the mute request from
// any thread; each processed block first advances the audio state, then works on the samples
// in place: passing leaves them, muted zeroes them, fading out ramps the gain from 1 down by
// 1.5 / (samples - 1) per sample to 0, fading in ramps it up from 0 to 1 by the same step.
class MuteEffect : public AudioEffect {
 public:
  enum AudioState : int { Passing = 0, Muted = 1, FadingOut = 2, FadingIn = 3 };

  static constexpr const char* kNextStateSignature =
      "MuteEffect::AudioState MuteEffect::GetNextState(const AudioState, const bool)";

  explicit MuteEffect(bool enabled = true) : AudioEffect(enabled) {}

  // The state after `state` for the request. Throws std::runtime_error kNextStateSignature
  // followed by ": Unknown state" for a state outside 0 to 3.
  static AudioState GetNextState(const AudioState state, const bool muteRequested);

  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;

  // Sets every sample of the block to 0; the same block.
  static std::shared_ptr<ProcessingBlock> Mute(std::shared_ptr<ProcessingBlock> block);
  static void MuteBlock(ProcessingBlock& block);
  // Fades the block in place over two thirds of it: out from 1 down to 0 (the rest silent), or
  // in from 0 up to 1 (the rest unchanged), by 1.5 / (samples - 1) per sample; the same block.
  static std::shared_ptr<ProcessingBlock> FadeOut(std::shared_ptr<ProcessingBlock> block);
  static std::shared_ptr<ProcessingBlock> FadeIn(std::shared_ptr<ProcessingBlock> block);
  static void FadeBlock(ProcessingBlock& block, bool fadeOut);
  std::shared_ptr<AudioEffect> Clone() const override;

  void SetMuteRequested(bool requested) { mMuteRequested = requested; }
  bool IsMuteRequested() const { return mMuteRequested; }
  AudioState GetAudioState() const { return mAudioState; }

 private:
  std::atomic<bool> mMuteRequested{false};
  std::atomic<AudioState> mAudioState{Passing};
};
