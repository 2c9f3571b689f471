/*
 * Measures a decaying peak level of the audio passing through and leaves the samples unchanged.
 * The peak is stored as a linear value; the signal and the getter convert it to decibels.
 */
#include <core/audio/effects/PeakMeasureEffect.h>

#include <core/graph/node/ProcessingBlock.h>

#include <algorithm>
#include <cmath>

PeakMeasureEffect::PeakMeasureEffect(float initialPeak, bool enabled) : AudioEffect(enabled), mPeak(initialPeak) {}

std::shared_ptr<ProcessingBlock> PeakMeasureEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  if (!IsEnabled() || !block) {
    return block;
  }
  float largest = 0.0f;
  for (const float sample : FloatSamples(*block)) {
    largest = std::max(largest, std::fabs(sample));
  }
  // A louder block raises the peak at once, otherwise the old value shrinks by the factor kDecay
  // per block. A peak of 0.5 is reported as about -6 dB.
  const float peak = std::max({kDecay * mPeak.load(), largest, kFloor});
  mPeak = peak;
  mPeakValueChangedSignal(20.0f * std::log10(peak));
  return block;
}

std::shared_ptr<AudioEffect> PeakMeasureEffect::Clone() const {
  return std::make_shared<PeakMeasureEffect>(mPeak.load(), IsEnabled());
}

float PeakMeasureEffect::GetPeakValue() const { return 20.0f * std::log10(mPeak.load()); }

ZqScopedConnection PeakMeasureEffect::ConnectToPeakValueChangedSignal(std::function<void(float)> slot) {
  return ZqScopedConnection::Create(mPeakValueChangedSignal.connect(std::move(slot)));
}
