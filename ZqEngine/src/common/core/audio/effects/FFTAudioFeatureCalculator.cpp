#include <core/audio/effects/FFTAudioFeatureCalculator.h>

FFTAudioFeatureCalculator::FFTAudioFeatureCalculator(ZqTimeInterval interval)
    : mEffect(std::make_shared<FFTCalculatorEffect>(interval, 0.0, SampleDataProcessorOptions::Reset)),
      mTransformer(std::make_shared<FFTValueTransformer>()) {
  // The slot keeps the transformer alive while it runs: a delivery may still be in progress on
  // the effect's queue when this calculator goes.
  mConnection = ZqScopedConnection::Create(mEffect->mOutputDataSignal.connect(
      [transformer = mTransformer](const FFTCalculatorEffect::OutputData& data) { transformer->AddFFTData(data); }));
}

ZqConnection FFTAudioFeatureCalculator::ConnectToDataAvailableSignal(
    const ZqSlot<void(std::shared_ptr<FFTValueTransformer::FFTValueSet>)>& slot) const {
  return mTransformer->ConnectToFFTValueSetUpdated(slot);
}
