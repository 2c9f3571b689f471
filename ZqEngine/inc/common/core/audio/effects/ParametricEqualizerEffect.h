#pragma once

#include <core/audio/effects/AudioEffect.h>

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class AudioEffectFactory;
class ParametricEqualizerConfig;
class ParametricEqualizerEffectImpl;
class ZqFilter;

// The parametric equaliser of the listening path: applies a ParametricEqualizerConfig to mono
// float blocks, in place. Each filter of the configuration is one coefficient lookup filter of
// the factory (the high-pass and low-pass with their sections cascaded, peaks and shelves one
// section each); the effect follows the configuration's and its filters' signals and retunes
// the matching stage, which fades into its new coefficients over the next block. A cut-off
// filter's cascading factor reaches its stage limited to the filter's range, 1 to 16 sections.
//
// While the configuration is switched off, blocks pass unchanged; otherwise they run through
// the enabled stages. The effect's own enabled flag is not consulted. Without a factory the
// effect has no stages: it passes every block and its response is flat.
//
// Threads: blocks are processed (and responses computed) on audio threads while the
// configuration changes on another; the stages take their new parameters on the changing
// thread under a readers-writer lock that each block holds for reading, so no block meets
// half-updated stages. A slot of the config-swapped signal runs with that lock held for
// writing and must not wait for a thread that processes audio with this effect.
class ParametricEqualizerEffect : public AudioEffect {
 public:
  // factory may be null; otherwise it must outlive the effect. Starts with a new default
  // configuration (ParametricEqualizerConfig::Create()). Errors of the factory (an unknown
  // table) pass through.
  ParametricEqualizerEffect(AudioEffectFactory* factory, double sampleRateHz);
  ~ParametricEqualizerEffect() override;

  int CalculateOutputSampleCount(int n) override { return n; }
  int CalculateInputSampleCount(int n) override { return n; }
  std::shared_ptr<ProcessingBlock> ProcessAudioData(std::shared_ptr<ProcessingBlock> block) override;
  // Multiplies values by the response of the enabled stages at the frequencies (fractions of
  // the sample rate), whether the configuration is switched on or not.
  void CalculateOutputSpectrum(float* frequencies, float* values, int count) override;
  // A new effect on the same factory and rate following the same configuration object.
  std::shared_ptr<AudioEffect> Clone() const override;

  std::shared_ptr<ParametricEqualizerConfig> GetConfig() const;
  // Follows the given configuration from now on (detached from the previous one); passband
  // stages are made anew. Throws ZqException (InvalidInput) for an empty pointer.
  void SetConfig(std::shared_ptr<ParametricEqualizerConfig> config);
  // Fired on the setting thread each time a configuration is set.
  ZqScopedConnection ConnectToConfigSwappedSignal(std::function<void()> slot);

  // The response on numberOfPoints logarithmic frequencies (fractions of the sample rate) from
  // 0.0002, each the previous times 2^(11.287712 / numberOfPoints), ending just below 0.5:
  // (frequencies, response), linear or, with inDecibels, 20 log10 (-1000 for zero). Throws
  // std::invalid_argument "std::pair<std::vector<float>, std::vector<float>>
  // ParametricEqualizerEffect::CalculateNormalizedFrequencyResponseCurve(int, bool)
  // numberOfPoints < 2. This does not make sense." for fewer than 2 points.
  std::pair<std::vector<float>, std::vector<float>> CalculateNormalizedFrequencyResponseCurve(int numberOfPoints,
                                                                                              bool inDecibels) const;

  // The filters that shape the response now: the current filter of every enabled stage
  // (high-pass, passband stages, low-pass), each with its own cascading factor.
  std::vector<std::shared_ptr<ZqFilter>> GetEnabledStageFilters() const;

  // The number of passband stages (one per passband filter whose stage could be made).
  size_t GetPassbandStageCount() const;

 private:
  std::shared_ptr<ParametricEqualizerEffectImpl> mImpl;
};
