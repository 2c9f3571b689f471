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
      return muteRequested ? FadingOut : Passing;
    case FadingOut:
    case Muted:
      return muteRequested ? Muted : FadingIn;
  }
  throw std::runtime_error(std::string(kNextStateSignature) + ": Unknown state");
}

std::shared_ptr<ProcessingBlock> MuteEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  const AudioState state = GetNextState(mAudioState, mMuteRequested);
  mAudioState = state;
  if (!block || state == Passing) {
    return block;
  }
  const std::span<float> samples = FloatSamples(*block);
  if (state == Muted) {
    std::fill(samples.begin(), samples.end(), 0.0f);
    return block;
  }
  // A block of one sample has no step to divide by; it takes the start gain.
  const double step = samples.size() > 1 ? 1.5 / static_cast<double>(samples.size() - 1) : 1.5;
  double gain = state == FadingOut ? 1.0 : 0.0;
  for (float& sample : samples) {
    sample = static_cast<float>(sample * gain);
    gain = state == FadingOut ? std::max(0.0, gain - step) : std::min(1.0, gain + step);
  }
  return block;
}

std::shared_ptr<AudioEffect> MuteEffect::Clone() const {
  auto clone = std::make_shared<MuteEffect>(IsEnabled());
  clone->SetMuteRequested(IsMuteRequested());
  return clone;
}
