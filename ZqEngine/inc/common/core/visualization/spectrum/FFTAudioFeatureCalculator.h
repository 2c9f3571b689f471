#pragma once

#include <core/visualization/spectrum/FFTValueTransformer.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>

#include <memory>

class FFTCalculatorEffect;

// Spectra of the audio a beam plays, as value sets for subscribers: an FFT calculator effect
// (frames of one interval, no overlap, reset on data loss) feeding a value transformer. The
// output node puts the effect at the front of its chain. Value sets arrive on the effect's
// work queue. The transformer is shared with the effect's slot, so that a spectrum being
// delivered while the calculator goes never meets a destroyed transformer.
class FFTAudioFeatureCalculator {
 public:
  explicit FFTAudioFeatureCalculator(ZqTimeInterval interval);
  FFTAudioFeatureCalculator(FFTAudioFeatureCalculator&&) noexcept;
  FFTAudioFeatureCalculator& operator=(FFTAudioFeatureCalculator&&) noexcept;
  ~FFTAudioFeatureCalculator();

  ZqConnection ConnectToDataAvailableSignal(
      const ZqSlot<void(std::shared_ptr<FFTValueTransformer::FFTValueSet>)>& slot) const;
  std::shared_ptr<FFTCalculatorEffect> GetAudioEffect() const { return mEffect; }

 private:
  std::shared_ptr<FFTCalculatorEffect> mEffect;
  std::shared_ptr<FFTValueTransformer> mTransformer;
  ZqScopedConnection mConnection;
};
