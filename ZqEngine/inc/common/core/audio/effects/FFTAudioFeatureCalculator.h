#pragma once

#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>

#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/time/ZqTimeInterval.h>

#include <memory>

// Offers the spectra of a beam's audio as value sets. The audio reaches the calculator through
// its FFTCalculatorEffect, which an effect chain shares; each spectrum the effect publishes
// becomes a value set of the calculator's transformer. Fixed at construction.
//
// Threads: value sets are published on the effect's queue "FFTCalculator", so the slots run
// there. The calculator may be destroyed while a spectrum is being delivered: the delivery
// holds its own share of the transformer and ends normally.
class FFTAudioFeatureCalculator {
 public:
  // A calculator whose effect cuts the audio into frames of `interval` without overlap and
  // starts over after lost data.
  explicit FFTAudioFeatureCalculator(ZqTimeInterval interval);

  // Connects the slot to the transformer's value sets.
  ZqConnection ConnectToDataAvailableSignal(
      const ZqSlot<void(std::shared_ptr<FFTValueTransformer::FFTValueSet>)>& slot) const;
  // The effect computing the spectra, for insertion into (and removal from) an effect chain.
  std::shared_ptr<FFTCalculatorEffect> GetAudioEffect() const { return mEffect; }

 private:
  // Released in reverse order: the connection first, so no spectrum reaches the transformer
  // after it, then the transformer, then this share of the effect.
  std::shared_ptr<FFTCalculatorEffect> mEffect;
  std::shared_ptr<FFTValueTransformer> mTransformer;
  ZqScopedConnection mConnection;
};
