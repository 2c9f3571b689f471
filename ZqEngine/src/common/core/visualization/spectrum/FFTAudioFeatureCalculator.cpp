/*
 * Runs an FFT effect and feeds its output to a transformer, which hands finished value sets to the
 * connected slots. The link between the two is owned here and is cut before either of them is
 * released.
 */
#include <core/visualization/spectrum/FFTAudioFeatureCalculator.h>

#include <core/visualization/spectrum/FFTCalculatorEffect.h>

FFTAudioFeatureCalculator::FFTAudioFeatureCalculator(ZqTimeInterval interval)
    : mEffect(
          std::make_shared<FFTCalculatorEffect>(interval, 0.0, SampleDataProcessorOptions::DataLossHandling::Reset)),
      mTransformer(std::make_shared<FFTValueTransformer>()) {
  // The slot holds its own reference to the transformer and none to this object, so the link stays
  // valid when the calculator is moved.
  mConnection = ZqScopedConnection::Create(mEffect->mOutputDataSignal.connect(
      [transformer = mTransformer](const FFTCalculatorEffect::OutputData& data) { transformer->AddFFTData(data); }));
}

FFTAudioFeatureCalculator::FFTAudioFeatureCalculator(FFTAudioFeatureCalculator&&) noexcept = default;
FFTAudioFeatureCalculator& FFTAudioFeatureCalculator::operator=(FFTAudioFeatureCalculator&& other) noexcept {
  // The old connection goes before the transformer it feeds.
  mConnection = std::move(other.mConnection);
  mTransformer = std::move(other.mTransformer);
  mEffect = std::move(other.mEffect);
  return *this;
}

FFTAudioFeatureCalculator::~FFTAudioFeatureCalculator() {
  // Cut first, so that the effect's signal no longer holds the slot when the transformer's
  // reference goes.
  mConnection = ZqScopedConnection();
  mTransformer.reset();
}

ZqConnection FFTAudioFeatureCalculator::ConnectToDataAvailableSignal(
    const ZqSlot<void(std::shared_ptr<FFTValueTransformer::FFTValueSet>)>& slot) const {
  return mTransformer->ConnectToFFTValueSetUpdated(slot);
}
