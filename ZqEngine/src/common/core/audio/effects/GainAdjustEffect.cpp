#include <core/audio/effects/GainAdjustEffect.h>

#include <core/graph/node/ProcessingBlock.h>

GainAdjustEffect::GainAdjustEffect(double gain, bool enabled)
    : AudioEffect(enabled), mTargetGain(gain), mCurrentGain(gain) {}

std::shared_ptr<ProcessingBlock> GainAdjustEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!IsEnabled() || !block) {
    return block;
  }
  std::lock_guard lock(mMutex);
  for (float& sample : FloatSamples(*block)) {
    if (mRampRemaining > 0) {
      --mRampRemaining;
      // The last ramp sample lands exactly on the target, free of accumulated rounding.
      mCurrentGain = mRampRemaining == 0 ? mTargetGain : mCurrentGain + mRampStep;
    }
    sample = static_cast<float>(sample * mCurrentGain);
  }
  return block;
}

std::shared_ptr<AudioEffect> GainAdjustEffect::Clone() const {
  return std::make_shared<GainAdjustEffect>(GetGain(), IsEnabled());
}

double GainAdjustEffect::GetGain() const {
  std::lock_guard lock(mMutex);
  return mTargetGain;
}

void GainAdjustEffect::SetGain(double gain, bool ramp) {
  std::lock_guard lock(mMutex);
  mTargetGain = gain;
  if (ramp) {
    mRampStep = (gain - mCurrentGain) / kRampSamples;
    mRampRemaining = kRampSamples;
  } else {
    mCurrentGain = gain;
    mRampRemaining = 0;
  }
}
