/*
 * Applies a ParametricEqualizerConfig to audio by keeping one lookup filter stage for each of its
 * filters. The effect forwards its calls to a shared state object, which listens to the
 * configuration and updates the matching stage when a filter changes, appears or goes. Blocks then
 * run through the highpass, the passband stages and the lowpass, skipping disabled ones. A
 * read-write lock separates the two paths, so stages do not change in the middle of a block.
 * Without a usable factory there are no stages and sound passes through unchanged.
 */
#include <core/audio/effects/ParametricEqualizerEffect.h>

#include <core/audio/effects/AudioEffectFactory.h>
#include <core/audio/effects/CoefficientLookupFilter.h>
#include <core/audio/effects/EqGainFilter.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/graph/node/ProcessingBlock.h>

#include <zqf/error/ZqException.h>
#include <zqf/log/ZqLog.h>
#include <zqf/signal/ZqSignal.h>
#include <zqf/thread/ZqReadWriteLock.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

// The state behind a ParametricEqualizerEffect: its stages and its connections to the current
// configuration. Only the effect and the slots it connects call it.
class ParametricEqualizerEffectImpl : public std::enable_shared_from_this<ParametricEqualizerEffectImpl> {
 public:
  ParametricEqualizerEffectImpl(AudioEffectFactory* factory, double sampleRateHz)
      : mFactory(factory), mSampleRateHz(sampleRateHz) {
    mPassbandStages.max_load_factor(1.0f);
    mPassbandConnections.max_load_factor(1.0f);
    // A null factory is allowed and leaves both cut-off stages null, which the later methods test
    // for.
    if (mFactory) {
      try {
        mHighpass = mFactory->CreateCoefficientLookupFilter(AudioEffectFactory::Highpass, sampleRateHz);
        mHighpass->SetCascadingFactor(EqCutoffFilter::kDefaultCascadingFactor);
        mLowpass = mFactory->CreateCoefficientLookupFilter(AudioEffectFactory::Lowpass, sampleRateHz);
        mLowpass->SetCascadingFactor(EqCutoffFilter::kDefaultCascadingFactor);
      } catch (const std::exception& error) {
        // A factory without its tables: this equaliser passes the sound unfiltered.
        ReportFlat(error);
        mHighpass.reset();
        mLowpass.reset();
        // With the factory cleared, no passband stages are attempted either, and a clone of the
        // effect, which takes the factory from here, has none as well. Both cut-off stages are
        // dropped together, even if just the second one failed.
        mFactory = nullptr;
      }
    }
  }

  AudioEffectFactory* GetFactory() const { return mFactory; }
  double GetSampleRate() const { return mSampleRateHz; }

  std::shared_ptr<ParametricEqualizerConfig> GetConfig() const {
    ZqReadWriteLock::AutoReadLock lock(mLock);
    return mConfig;
  }

  // Replaces the configuration and rebuilds everything that depends on it. The configuration must
  // not be null; the effect's own SetConfig checks that. The write lock is held throughout and
  // taken again by the update calls below, so it must be one that the same thread can acquire
  // twice.
  void SetConfig(std::shared_ptr<ParametricEqualizerConfig> config) {
    ZqReadWriteLock::AutoReadWriteLock lock(mLock);
    // The old connections go first, so that later changes to the old configuration no longer reach
    // these stages.
    mHeld.clear();
    mPassbandConnections.clear();
    mPassbandStages.clear();
    mConfig = std::move(config);
    mEqEnabled = mConfig->IsEnabled();
    // Listeners run under the write lock, when GetConfig's value is already the new one but the
    // passband stages are still empty.
    mConfigSwapped();

    // The slots hold a weak pointer: a shared one would let the configuration keep this state
    // alive after its effect is gone.
    const std::weak_ptr<ParametricEqualizerEffectImpl> self = weak_from_this();
    mHeld.push_back(mConfig->GetHighpassFilter()->ConnectToFilterChangedSignal([self](const EqFilter&) {
      if (const auto impl = self.lock()) impl->UpdateHighpassFilter();
    }));
    // The update follows the connection, so the stage takes the filter's present values and later
    // changes arrive through the slot.
    UpdateHighpassFilter();
    mHeld.push_back(mConfig->GetLowpassFilter()->ConnectToFilterChangedSignal([self](const EqFilter&) {
      if (const auto impl = self.lock()) impl->UpdateLowpassFilter();
    }));
    UpdateLowpassFilter();
    mHeld.push_back(mConfig->ConnectToFilterAddedSignal([self](std::shared_ptr<EqFilter> filter) {
      if (const auto impl = self.lock()) impl->PassbandFilterAdded(*filter);
    }));
    mHeld.push_back(mConfig->ConnectToFilterRemovedSignal([self](std::shared_ptr<EqFilter> filter) {
      if (const auto impl = self.lock()) impl->PassbandFilterRemoved(*filter);
    }));
    mHeld.push_back(mConfig->ConnectToEqEnabledChangedSignal([self](bool enabled) {
      if (const auto impl = self.lock()) impl->EqEnabledChanged(enabled);
    }));
    // Filters already in the list were added before the slot was connected, so they get their
    // stages here.
    for (const auto& filter : mConfig->GetPassbandFilters()) {
      PassbandFilterAdded(*filter);
    }
  }

  ZqScopedConnection ConnectToConfigSwappedSignal(std::function<void()> slot) {
    return ZqScopedConnection::Create(mConfigSwapped.connect(std::move(slot)));
  }

  void UpdateHighpassFilter() { UpdateCutoffStage(mHighpass.get(), *mConfig->GetHighpassFilter()); }
  void UpdateLowpassFilter() { UpdateCutoffStage(mLowpass.get(), *mConfig->GetLowpassFilter()); }

  void EqEnabledChanged(bool enabled) {
    // The writer waits for blocks in progress: the switch takes effect between two blocks.
    ZqReadWriteLock::AutoReadWriteLock lock(mLock);
    mEqEnabled = enabled;
  }

  // Connects to the filter and builds its stage. Both maps are keyed by the filter's address, so a
  // second call for the same filter replaces its entries instead of adding a second stage.
  void PassbandFilterAdded(EqFilter& filter) {
    const std::weak_ptr<ParametricEqualizerEffectImpl> self = weak_from_this();
    ZqScopedConnection connection = filter.ConnectToFilterChangedSignal([self](const EqFilter& changed) {
      if (const auto impl = self.lock()) impl->PassbandFilterChanged(changed);
    });
    ZqReadWriteLock::AutoReadWriteLock lock(mLock);
    mPassbandConnections[&filter] = std::move(connection);
    // The connection is kept even without a factory; PassbandFilterChanged then finds no stage and
    // returns.
    if (!mFactory) {
      return;
    }
    // Outside the try, so an unknown type throws to the caller, whereas a stage that cannot be
    // created is just logged and left out.
    const AudioEffectFactory::FilterId id = StageIdOf(filter);
    std::shared_ptr<CoefficientLookupFilter> stage;
    try {
      stage = mFactory->CreateCoefficientLookupFilter(id, mSampleRateHz);
    } catch (const std::exception& error) {
      ReportFlat(error);
      return;
    }
    SetGainAndQ(*stage, filter);
    stage->SetBaseFrequency(static_cast<float>(filter.GetAnchorFrequency()));
    stage->SetEnabled(filter.IsEnabled());
    // Stored once gain, Q, base frequency and enabled state are all set.
    mPassbandStages[&filter] = std::move(stage);
  }

  void PassbandFilterChanged(const EqFilter& filter) {
    ZqReadWriteLock::AutoReadWriteLock lock(mLock);
    // A filter whose stage could not be made (a type without one) is left out.
    const auto found = mPassbandStages.find(const_cast<EqFilter*>(&filter));
    if (found == mPassbandStages.end()) {
      return;
    }
    CoefficientLookupFilter& stage = *found->second;
    stage.SetBaseFrequency(static_cast<float>(filter.GetAnchorFrequency()));
    stage.SetEnabled(filter.IsEnabled());
    SetGainAndQ(stage, filter);
  }

  void PassbandFilterRemoved(EqFilter& filter) {
    ZqReadWriteLock::AutoReadWriteLock lock(mLock);
    // Both entries go while the signal still holds the filter, so no address of a destroyed filter
    // stays behind as a key.
    mPassbandConnections.erase(&filter);
    mPassbandStages.erase(&filter);
  }

  // Runs one block through the enabled stages, each taking the result of the one before. The read
  // lock is held for the whole block, so that a change cannot fall between two stages. A null
  // block, or any block while the equaliser is off, is returned as it came.
  std::shared_ptr<ProcessingBlock> Process(std::shared_ptr<ProcessingBlock> block) {
    ZqReadWriteLock::AutoReadLock lock(mLock);
    if (!mEqEnabled || !block) {
      return block;
    }
    if (mHighpass && mHighpass->IsEnabled()) {
      block = mHighpass->ProcessAudioData(std::move(block));
    }
    // The passband stages are linear and time-invariant: their order does not change the sound.
    for (const auto& [filter, stage] : mPassbandStages) {
      if (stage->IsEnabled()) {
        block = stage->ProcessAudioData(std::move(block));
      }
    }
    if (mLowpass && mLowpass->IsEnabled()) {
      block = mLowpass->ProcessAudioData(std::move(block));
    }
    return block;
  }

  // Passes the same arrays to each enabled stage in turn. Nothing here sets starting values, so
  // the caller has to fill them in beforehand. The equaliser's own on/off switch is not consulted:
  // the curve can be read while the sound bypasses the stages.
  void Spectrum(float* frequencies, float* values, int count) {
    ZqReadWriteLock::AutoReadLock lock(mLock);
    if (mHighpass && mHighpass->IsEnabled()) {
      mHighpass->CalculateOutputSpectrum(frequencies, values, count);
    }
    for (const auto& [filter, stage] : mPassbandStages) {
      if (stage->IsEnabled()) {
        stage->CalculateOutputSpectrum(frequencies, values, count);
      }
    }
    if (mLowpass && mLowpass->IsEnabled()) {
      mLowpass->CalculateOutputSpectrum(frequencies, values, count);
    }
  }

  // The filters come in processing order, highpass first and lowpass last, again without regard to
  // the equaliser's switch. The returned pointers share ownership, so they stay valid if a stage
  // is removed later.
  std::vector<std::shared_ptr<ZqFilter>> EnabledStageFilters() const {
    ZqReadWriteLock::AutoReadLock lock(mLock);
    std::vector<std::shared_ptr<ZqFilter>> filters;
    if (mHighpass && mHighpass->IsEnabled()) filters.push_back(mHighpass->GetFilter());
    for (const auto& [filter, stage] : mPassbandStages) {
      if (stage->IsEnabled()) filters.push_back(stage->GetFilter());
    }
    if (mLowpass && mLowpass->IsEnabled()) filters.push_back(mLowpass->GetFilter());
    return filters;
  }

  size_t PassbandStageCount() const {
    ZqReadWriteLock::AutoReadLock lock(mLock);
    return mPassbandStages.size();
  }

 private:
  // Logged once per process.
  static void ReportFlat(const std::exception& error) {
    static std::atomic<bool> reported{false};
    // exchange returns the old value, so when several threads fail at once exactly one sees false
    // and logs. The flag is shared by all instances.
    if (!reported.exchange(true)) {
      ZqPrintWarning("The equaliser's filters cannot be made (%s): it passes the sound unfiltered", error.what());
    }
  }

  // Serves both cut-off filters. The stage may be null, when there is no factory or it failed.
  void UpdateCutoffStage(CoefficientLookupFilter* stage, const EqCutoffFilter& filter) {
    ZqReadWriteLock::AutoReadWriteLock lock(mLock);
    if (!stage) {
      return;
    }
    stage->SetBaseFrequency(static_cast<float>(filter.GetAnchorFrequency()));
    // Each section costs a filter state: a stored configuration asking for more than the
    // filter's range (or for none) gets the nearest end of it.
    const auto [fewest, most] = filter.GetCascadingFactorRange();
    stage->SetCascadingFactor(std::clamp(filter.GetCascadingFactor(), fewest, most));
    stage->SetEnabled(filter.IsEnabled());
  }

  // Maps the type name to a kind of stage. A new passband filter type needs a branch here, and one
  // in SetGainAndQ if it has further parameters.
  static AudioEffectFactory::FilterId StageIdOf(const EqFilter& filter) {
    const std::string type = filter.GetFilterType();
    if (type == "EqHighShelfFilter") {
      return AudioEffectFactory::Highshelf;
    }
    if (type == "EqLowShelfFilter") {
      return AudioEffectFactory::Lowshelf;
    }
    if (type == "EqPeakFilter") {
      return AudioEffectFactory::Peak;
    }
    throw ZqException(
        ZqErrorKind::InvalidInput,
        "auto ParametricEqualizerEffectImpl::PassbandFilterAdded(EqFilter &)::(anonymous class)::operator()() const: "
        "Unknown filter type: " +
            type);
  }

  static void SetGainAndQ(CoefficientLookupFilter& stage, const EqFilter& filter) {
    // Two independent tests, not alternatives: a filter that is both a gain filter and a peak
    // filter gets both values.
    if (const auto* gain = dynamic_cast<const EqGainFilter*>(&filter)) {
      stage.SetValueForKey("gain", ZqValue(gain->GetGain()));
    }
    if (const auto* peak = dynamic_cast<const EqPeakFilter*>(&filter)) {
      stage.SetValueForKey("q", ZqValue(peak->GetQ()));
    }
  }

  // Not owned. It is used again whenever a passband filter is added, so it has to outlive this
  // state and those of the effect's clones.
  AudioEffectFactory* mFactory;
  double mSampleRateHz;
  ZqSignal<void()> mConfigSwapped;
  std::shared_ptr<ParametricEqualizerConfig> mConfig;
  std::shared_ptr<CoefficientLookupFilter> mHighpass;
  std::shared_ptr<CoefficientLookupFilter> mLowpass;
  mutable ZqReadWriteLock mLock;  // readers: processing and responses; writer: every change
  std::atomic<bool> mEqEnabled{true};
  // Keyed by plain addresses that own nothing; the entry must go before its filter does.
  std::unordered_map<EqFilter*, std::shared_ptr<CoefficientLookupFilter>> mPassbandStages;
  std::unordered_map<EqFilter*, ZqScopedConnection> mPassbandConnections;
  // Last, so that the connections end first when the state goes.
  std::vector<ZqScopedConnection> mHeld;
};

ParametricEqualizerEffect::ParametricEqualizerEffect(AudioEffectFactory* factory, double sampleRateHz)
    : AudioEffect(true), mImpl(std::make_shared<ParametricEqualizerEffectImpl>(factory, sampleRateHz)) {
  // Called after make_shared has returned, because weak_from_this yields an empty pointer inside
  // the state's constructor and the slots would then do nothing.
  mImpl->SetConfig(ParametricEqualizerConfig::Create());
}

ParametricEqualizerEffect::~ParametricEqualizerEffect() = default;

std::shared_ptr<ProcessingBlock> ParametricEqualizerEffect::ProcessAudioData(std::shared_ptr<ProcessingBlock> block) {
  return mImpl->Process(std::move(block));
}

void ParametricEqualizerEffect::CalculateOutputSpectrum(float* frequencies, float* values, int count) {
  mImpl->Spectrum(frequencies, values, count);
}

std::shared_ptr<AudioEffect> ParametricEqualizerEffect::Clone() const {
  auto clone = std::make_shared<ParametricEqualizerEffect>(mImpl->GetFactory(), mImpl->GetSampleRate());
  // The clone shares the configuration object, so an edit reaches both effects, but it builds
  // stages of its own. For independent settings, clone the configuration as well.
  clone->SetConfig(GetConfig());
  return clone;
}

std::shared_ptr<ParametricEqualizerConfig> ParametricEqualizerEffect::GetConfig() const { return mImpl->GetConfig(); }

void ParametricEqualizerEffect::SetConfig(std::shared_ptr<ParametricEqualizerConfig> config) {
  // Rejected here, before the state drops its old connections and dereferences the pointer.
  if (!config) {
    throw ZqException(
        ZqErrorKind::InvalidInput,
        "void ParametricEqualizerEffect::SetConfig(std::shared_ptr<ParametricEqualizerConfig>) No configuration");
  }
  mImpl->SetConfig(std::move(config));
}

ZqScopedConnection ParametricEqualizerEffect::ConnectToConfigSwappedSignal(std::function<void()> slot) {
  return mImpl->ConnectToConfigSwappedSignal(std::move(slot));
}

std::vector<std::shared_ptr<ZqFilter>> ParametricEqualizerEffect::GetEnabledStageFilters() const {
  return mImpl->EnabledStageFilters();
}

size_t ParametricEqualizerEffect::GetPassbandStageCount() const { return mImpl->PassbandStageCount(); }

std::pair<std::vector<float>, std::vector<float>> ParametricEqualizerEffect::CalculateNormalizedFrequencyResponseCurve(
    int numberOfPoints, bool inDecibels) const {
  // Also keeps zero out of the division below and guarantees that frequencies[0] exists.
  if (numberOfPoints < 2) {
    throw std::invalid_argument(
        "std::pair<std::vector<float>, std::vector<float>> "
        "ParametricEqualizerEffect::CalculateNormalizedFrequencyResponseCurve(int, bool) numberOfPoints < 2. This "
        "does not make sense.");
  }
  const auto points = static_cast<size_t>(numberOfPoints);
  std::vector<float> frequencies(points);
  // Starts at a gain of 1, which is what remains, as 0 dB, if no stage is enabled.
  std::vector<float> response(points, 1.0f);
  // Spaces the points evenly on a logarithmic axis. 2^11.287712 is about 2500, so the curve runs
  // from 0.0002 towards 0.5 and ends one step short of it. With two points the step is about 50
  // and the frequencies are 0.0002 and 0.01.
  const float step = std::pow(2.0f, 11.287712f / static_cast<float>(numberOfPoints));
  frequencies[0] = 0.0002f;
  for (size_t i = 1; i < points; ++i) {
    frequencies[i] = frequencies[i - 1] * step;
  }
  mImpl->Spectrum(frequencies.data(), response.data(), numberOfPoints);
  if (inDecibels) {
    for (float& value : response) {
      // A value of 0.5 becomes about -6.02 dB. Zero, negative values and NaN fail the comparison
      // and get -1000, which keeps infinities and NaN from the logarithm out of the curve.
      value = value > 0.0f ? 20.0f * std::log10(value) : -1000.0f;
    }
  }
  return {std::move(frequencies), std::move(response)};
}
