/*
 * Controls a live sound picture: it keeps the user's settings, an equalizer whose response curve
 * weights the frequencies, and at most one plotter, built for the current mode.
 * SetupSoundVisualization must run before a plotter can exist, and a mode change replaces the
 * plotter. Setters store a value and then raise a signal, which can feed the plotter, outside
 * listeners and a general state-changed signal. Separate mutexes cover the settings, the quad
 * together with the plotter pointer, and the response curve. Finished plots travel from the
 * plotter through mPlotReady to the listeners.
 */
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/effects/ParametricEqualizerEffect.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/visualization/controller/IntensityPlotterFactory.h>
#include <core/visualization/plotter/BroadbandDelayAndSumPlotter.h>
#include <core/visualization/plotter/IntensityPlotter.h>

#include <zqf/platform/ZqPlatform.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

const ZqTimeInterval ZqSoundVisualization::kPlotInterval(35'000'000);

// These names go out with mStateChanged. Each stands for a group of signals, so a listener learns
// which group to read again but not the new value.
const std::string ZqSoundVisualization::kPlotterStateType = "ZqSoundVisualizationPlotterState";
const std::string ZqSoundVisualization::kFrequencyAndWeightingStateType =
    "ZqSoundVisualizationFrequencyAndWeightingState";
const std::string ZqSoundVisualization::kDynamicAndViewStateType = "ZqSoundVisualizationDynamicAndViewState";

namespace {

constexpr int kResponseCurvePoints = 2048;

// Signature cannot be deduced from a lambda, so callers that pass one spell it out; those that
// pass a std::function need not.
template <typename Signature>
ZqScopedConnection Connect(ZqSignal<Signature>& signal, std::function<Signature> slot) {
  return ZqScopedConnection(ZqConnection(signal.connect(std::move(slot))));
}

}  // namespace

ZqSoundVisualization::ZqSoundVisualization(bool blocking, ResolutionMode resolution)
    : mBlocking(blocking), mResolution(resolution) {
  // Every mode gets an entry here, which GetPlotDynamicSettingsIndB relies on when it calls at().
  // The loop needs consecutive enum values with VisualizationModeNarrowbandCleanSc last; a mode
  // added behind it would have no entry.
  for (int32_t mode = VisualizationModeOff; mode <= VisualizationModeNarrowbandCleanSc; ++mode) {
    SoundDynamicControl control;
    control.mode = static_cast<VisualizationMode>(mode);
    mDynamicSettings[control.mode] = control;
  }

  // Connected before any other slot, so the state is published before others react.
  const auto publish = [this](const std::string& type) {
    // The generic lambda ignores whatever the signal carries, so it fits every signature below. It
    // holds its own copy of type, because the reference ends with the call to publish.
    return [this, type](auto&&...) { PublishStateChange(type); };
  };
  mStatePublishingConnections.push_back(
      Connect<void(const VisualizationMode&)>(mVisualizationModeChanged, publish(kPlotterStateType)));
  mStatePublishingConnections.push_back(Connect<void()>(mBeamformerConfigurationChanged, publish(kPlotterStateType)));
  mStatePublishingConnections.push_back(
      Connect<void(std::pair<float, float>)>(mFrequencySelectionChanged, publish(kFrequencyAndWeightingStateType)));
  mStatePublishingConnections.push_back(Connect<void(const ZqWeightings::SoundWeighting&)>(
      mSoundWeightingChanged, publish(kFrequencyAndWeightingStateType)));
  mStatePublishingConnections.push_back(Connect<void(const ZqWeightings::SoundPowerAverage&)>(
      mSoundPowerAverageChanged, publish(kFrequencyAndWeightingStateType)));
  mStatePublishingConnections.push_back(
      Connect<void(bool, ZqPoint2<float>)>(mEraserPointChanged, publish(kFrequencyAndWeightingStateType)));
  mStatePublishingConnections.push_back(
      Connect<void(ZqQuad3<float>)>(mPlottingQuadChanged, publish(kFrequencyAndWeightingStateType)));
  mStatePublishingConnections.push_back(
      Connect<void(const SoundDynamicControl&)>(mPlotDynamicSettingsChanged, publish(kDynamicAndViewStateType)));
  mStatePublishingConnections.push_back(Connect<void(bool)>(mContoursOnChanged, publish(kDynamicAndViewStateType)));
  mStatePublishingConnections.push_back(
      Connect<void(bool)>(mUseMeanAsReferenceChanged, publish(kDynamicAndViewStateType)));
}

ZqSoundVisualization::~ZqSoundVisualization() {
  // The plotter's thread must stop before the slots and the curve it uses go away.
  mPlotterConnections.clear();
  if (mPlotter) {
    mPlotter->TearDownArraysForPlotter();
  }
  // This slot captures this as well, so it must not outlive the object.
  mEqualizerConnection = ZqScopedConnection();
}

// A fixed high or low setting overrides platform and array. HighResolutionLarge is used only when
// high is forced; the automatic choice goes no further than HighResolution.
ZqSoundVisualization::ResolutionDecision ZqSoundVisualization::DecideResolution() const {
  ResolutionDecision decision;
  switch (mResolution) {
    case ResolutionModeHigh:
      decision.highResolution = true;
      decision.broadbandPlottingMode = BroadbandDelayAndSumPlotter::HighResolutionLarge;
      break;
    case ResolutionModeLow:
      decision.highResolution = false;
      decision.broadbandPlottingMode = BroadbandDelayAndSumPlotter::LowResolution;
      break;
    // A group with two elements gets low resolution even on a platform with full beamforming, and
    // so does a missing group.
    default:
      // The group is asked only when the platform can do the full beamforming.
      decision.highResolution =
          ZqPlatform::GetInstance()->GetCapabilitySupported(ZqPlatform::Capability::FullBeamforming) && mArrayGroup &&
          mArrayGroup->GetNumberOfArrayGroupElements() == 1;
      decision.broadbandPlottingMode = decision.highResolution ? BroadbandDelayAndSumPlotter::HighResolution
                                                               : BroadbandDelayAndSumPlotter::LowResolution;
      break;
  }
  return decision;
}

std::shared_ptr<IntensityPlotter> ZqSoundVisualization::MakePlotter(VisualizationMode mode,
                                                                    const ResolutionDecision& resolution) {
  return CreateIntensityPlotter(mode, resolution);
}

// Does nothing before setup or while a plotter exists, so a replacement needs DestroyPlotter
// first. The new plotter is connected, configured and given its arrays while mPlotter is still
// empty, which keeps the other methods from reaching it half built.
void ZqSoundVisualization::CreatePlotter() {
  if (!mSetup || mPlotter) {
    return;
  }
  std::shared_ptr<IntensityPlotter> plotter = MakePlotter(mVisualizationMode, DecideResolution());
  // For VisualizationModeOff there is no plotter, and mPlotter stays empty.
  if (!plotter) {
    return;
  }
  try {
    // StorePlotterEraser works on mPlotter, which is not set yet, so an active eraser is applied
    // to the new object directly.
    if (const auto [active, point] = GetEraserPoint(); active) {
      if (auto* broadband = dynamic_cast<BroadbandDelayAndSumPlotter*>(plotter.get())) {
        broadband->SetEraserPointInNormalizedXY(point.x, point.y);
      }
    }
    // The slots hold a raw pointer, so mPlotterConnections must be cleared before the plotter is
    // released. DestroyPlotter, the destructor and the catch block below all keep that order.
    IntensityPlotter* target = plotter.get();
    mPlotterConnections.push_back(Connect<void(const ZqWeightings::SoundWeighting&)>(
        mSoundWeightingChanged,
        [target](const ZqWeightings::SoundWeighting& weighting) { target->SetSoundWeighting(weighting); }));
    mPlotterConnections.push_back(Connect<void(const ZqWeightings::SoundPowerAverage&)>(
        mSoundPowerAverageChanged,
        [target](const ZqWeightings::SoundPowerAverage& average) { target->SetSoundPowerAverage(average); }));
    // Connected ahead of SetupArraysForPlotter, so that a signal raised as soon as the arrays are
    // running already finds its slot.
    mPlotterConnections.push_back(
        plotter->ConnecToPlotCalculated([this](std::shared_ptr<const IntensityPlot> plot, bool geometryChanged) {
          mPlotReady(std::move(plot), geometryChanged);
        }));
    mPlotterConnections.push_back(
        plotter->ConnectToBeamformingConfigurationChanged([this] { mBeamformerConfigurationChanged(); }));

    // The signals report only later changes, so the current values are handed over once here.
    plotter->SetSoundWeighting(mSoundWeighting);
    plotter->SetSoundPowerAverage(mSoundPowerAverage);
    plotter->SetPlottingQuad(PlottingQuad());
    plotter->SetupArraysForPlotter(mSource, mArrayGroup, mBlocking);
    if (mEqualizerConfig) {
      // The high-pass cutoff is the lower end of the selected band and the low-pass cutoff the
      // upper end.
      plotter->SetFrequencySelection(static_cast<float>(mEqualizerConfig->GetHighpassFilter()->GetCutoffFrequency()),
                                     static_cast<float>(mEqualizerConfig->GetLowpassFilter()->GetCutoffFrequency()));
    }
    {
      std::lock_guard lock(mQuadMutex);
      mPlotter = plotter;
      // Another thread may have called SetPlottingQuad since the quad was set above; it found
      // mPlotter empty and could only store its value. Applying the stored quad under the same
      // lock that publishes the pointer keeps that update from being lost.
      plotter->SetPlottingQuad(mPlottingQuad);
    }
    if (mEqualizerConfig) {
      // Must follow the assignment of mPlotter, since EqConfigChanged gives the frequency envelope
      // to that member.
      EqConfigChanged(mEqualizerConfig);
    }
  } catch (...) {
    // A failed start leaves no plotter and no slots behind. mSetup is untouched, so a later change
    // of mode can try again.
    mPlotterConnections.clear();
    plotter->TearDownArraysForPlotter();
    {
      std::lock_guard lock(mQuadMutex);
      mPlotter.reset();
    }
    throw;
  }
}

// The teardown runs before mQuadMutex is taken, so a thread in SetPlottingQuad does not wait for
// it. Such a thread may still hold its own shared pointer, in which case the plotter object lives
// until that call ends.
void ZqSoundVisualization::DestroyPlotter() {
  mPlotterConnections.clear();
  if (mPlotter) {
    mPlotter->TearDownArraysForPlotter();
  }
  std::lock_guard lock(mQuadMutex);
  mPlotter.reset();
}

// Throws if called twice without TeardownSoundVisualization in between. Source and group are
// stored first because CreatePlotter passes them on.
void ZqSoundVisualization::SetupSoundVisualization(std::shared_ptr<StreamGroupSource> source, AudioEndpoint& endpoint,
                                                   std::shared_ptr<const ArrayGroup> arrayGroup) {
  if (mSetup) {
    throw std::runtime_error("Sound visualization already initiated");
  }
  mSource = std::move(source);
  mArrayGroup = std::move(arrayGroup);
  // CreatePlotter returns at once while this is false, so it is set before that call.
  mSetup = true;
  mSampleRateHz = endpoint.GetSampleRate();

  // The previous config must be disconnected before mEqualizerConfig is replaced, because
  // EqConfigChanged throws for any object other than the current one.
  mEqualizerConnection = ZqScopedConnection();
  mEqualizerConfig = ParametricEqualizerConfig::Create();
  mEqualizerEffect = std::make_shared<ParametricEqualizerEffect>(endpoint.GetAudioEffectFactory(), mSampleRateHz);
  mEqualizerEffect->SetConfig(mEqualizerConfig);
  mEqualizerConnection = mEqualizerConfig->ConnectToConfigChangedSignal(
      [this](std::shared_ptr<ParametricEqualizerConfig> config) { EqConfigChanged(std::move(config)); });
  // Without a plotter the curve would otherwise stay that of the previous configuration.
  EqConfigChanged(mEqualizerConfig);
  // Takes over the cutoffs of the new config without raising mFrequencySelectionChanged.
  StoreFrequencySelection();

  CreatePlotter();
  // Raised although the mode is the same, since its plotter may exist only from now on.
  mVisualizationModeChanged(mVisualizationMode);
}

// A repeated call does nothing. The chosen mode, weightings, eraser and quad survive, so the next
// setup builds a plotter for the same mode with the same settings.
void ZqSoundVisualization::TeardownSoundVisualization() {
  if (!mSetup) {
    return;
  }
  // Cut first, so that a change of the equalizer no longer reaches a plotter that is being taken
  // down.
  mEqualizerConnection = ZqScopedConnection();
  DestroyPlotter();
  mSetup = false;
  mArrayGroup.reset();
  mSource.reset();
  mEqualizerEffect.reset();
  mSampleRateHz = -1.0;
}

// The order matters: CreatePlotter refuses to work while the old plotter exists, and it reads the
// mode from the member. Before setup only the mode is stored, and listeners are still told. If
// CreatePlotter throws, the signal is not raised.
void ZqSoundVisualization::SetVisualizationMode(VisualizationMode mode) {
  if (mode == mVisualizationMode) {
    return;
  }
  DestroyPlotter();
  mVisualizationMode = mode;
  CreatePlotter();
  mVisualizationModeChanged(mVisualizationMode);
}

// Has no effect before the first setup, as there is no equalizer config to hold the cutoffs.
void ZqSoundVisualization::SetFrequencySelection(float lowerHz, float upperHz) {
  if (!mEqualizerConfig) {
    return;
  }
  mEqualizerConfig->GetHighpassFilter()->SetCutoffFrequency(lowerHz);
  mEqualizerConfig->GetLowpassFilter()->SetCutoffFrequency(upperHz);
  // The selection is read back from the filters, so listeners receive the cutoffs that the filters
  // report.
  StoreFrequencySelection();
  mFrequencySelectionChanged(GetFrequencySelection());
  if (mPlotter) {
    mPlotter->SetFrequencySelection(lowerHz, upperHz);
  }
}

// Setting the current value again raises no signal. The lock ends before the signal because a slot
// may call GetSoundWeighting, which takes the same mutex.
void ZqSoundVisualization::SetSoundWeighting(ZqWeightings::SoundWeighting weighting) {
  {
    std::lock_guard lock(mSettingsMutex);
    if (weighting == mSoundWeighting) {
      return;
    }
    mSoundWeighting = weighting;
  }
  // The plotter receives it through its connection to this signal.
  mSoundWeightingChanged(weighting);
}

void ZqSoundVisualization::SetSoundPowerAverage(ZqWeightings::SoundPowerAverage average) {
  {
    std::lock_guard lock(mSettingsMutex);
    if (average == mSoundPowerAverage) {
      return;
    }
    mSoundPowerAverage = average;
  }
  mSoundPowerAverageChanged(average);
}

void ZqSoundVisualization::SetEraserPoint(bool active, ZqPoint2<float> point) {
  {
    std::lock_guard lock(mSettingsMutex);
    // Moving an inactive eraser counts as a change too, so the point is remembered for when it is
    // switched on.
    if (active == mEraserActive && point == mEraserPoint) {
      return;
    }
    mEraserActive = active;
    mEraserPoint = point;
  }
  // The plotter is updated first, so listeners of the signal find it already using the new point.
  StorePlotterEraser();
  mEraserPointChanged(active, point);
}

// Only the broadband plotter has an eraser. In other modes the setting just stays stored, and
// CreatePlotter applies it when the broadband mode comes back.
void ZqSoundVisualization::StorePlotterEraser() {
  if (!mPlotter || mVisualizationMode != VisualizationModeBroadbandDelayAndSum) {
    return;
  }
  auto* broadband = dynamic_cast<BroadbandDelayAndSumPlotter*>(mPlotter.get());
  if (broadband == nullptr) {
    return;
  }
  if (const auto [active, point] = GetEraserPoint(); active) {
    broadband->SetEraserPointInNormalizedXY(point.x, point.y);
  } else {
    broadband->ResetEraser();
  }
}

void ZqSoundVisualization::SetPlottingQuad(ZqQuad3<float> quad) {
  // The window's drawing and a movie export's drawing (on the export's thread) both set it.
  std::shared_ptr<IntensityPlotter> plotter;
  {
    std::lock_guard lock(mQuadMutex);
    mPlottingQuad = quad;
    // The copy keeps the plotter alive if DestroyPlotter runs meanwhile, and lets the plotter and
    // the slots be called without holding the lock.
    plotter = mPlotter;
  }
  if (plotter) {
    plotter->SetPlottingQuad(quad);
  }
  mPlottingQuadChanged(quad);
}

// Returns the stored quad and works without a plotter, unlike GetPlottingQuad, which asks the
// plotter and throws if there is none.
ZqQuad3<float> ZqSoundVisualization::PlottingQuad() const {
  std::lock_guard lock(mQuadMutex);
  return mPlottingQuad;
}

void ZqSoundVisualization::SetPlotDynamicSettingsIndB(const SoundDynamicControl& control) {
  // The entry is chosen by the current mode, not by control.mode, so each mode keeps its own
  // dynamic settings across switches.
  SoundDynamicControl& entry = mDynamicSettings[mVisualizationMode];
  entry = control;
  mPlotDynamicSettingsChanged(entry);
}

void ZqSoundVisualization::SetContoursOn(bool on) {
  mContoursOn = on;
  mContoursOnChanged(mContoursOn);
}

void ZqSoundVisualization::SetUseMeanAsReference(bool useMean) {
  mUseMeanAsReference = useMean;
  mUseMeanAsReferenceChanged(mUseMeanAsReference);
}

// The size is not stored here: without a plotter the call has no effect, and a plotter created
// later is not given an earlier size.
void ZqSoundVisualization::SetPlotSize(int width, int height) {
  if (mPlotter) {
    mPlotter->SetPlotSize(width, height);
  }
}

// Keeps a copy of the cutoffs under mSettingsMutex, so GetFrequencySelection can answer without
// touching the equalizer's filters.
void ZqSoundVisualization::StoreFrequencySelection() {
  if (!mEqualizerConfig) {
    return;
  }
  const std::pair<float, float> selection{
      static_cast<float>(mEqualizerConfig->GetHighpassFilter()->GetCutoffFrequency()),
      static_cast<float>(mEqualizerConfig->GetLowpassFilter()->GetCutoffFrequency())};
  std::lock_guard lock(mSettingsMutex);
  mFrequencySelection = selection;
}

std::pair<float, float> ZqSoundVisualization::GetFrequencySelection() const {
  std::lock_guard lock(mSettingsMutex);
  return mFrequencySelection;
}

ZqWeightings::SoundWeighting ZqSoundVisualization::GetSoundWeighting() const {
  std::lock_guard lock(mSettingsMutex);
  return mSoundWeighting;
}

ZqWeightings::SoundPowerAverage ZqSoundVisualization::GetSoundPowerAverage() const {
  std::lock_guard lock(mSettingsMutex);
  return mSoundPowerAverage;
}

// Flag and point are read under one lock, so they always belong to the same SetEraserPoint call.
std::pair<bool, ZqPoint2<float>> ZqSoundVisualization::GetEraserPoint() const {
  std::lock_guard lock(mSettingsMutex);
  return {mEraserActive, mEraserPoint};
}

ZqQuad3<float> ZqSoundVisualization::GetPlottingQuad() const {
  if (!mPlotter) {
    throw std::runtime_error(
        "ZqQuad3f ZqSoundVisualization::GetPlottingQuad() constUse ZqSoundVisualization::GetVisualizationMode() to "
        "check that mode != Off before calling this function.");
  }
  return mPlotter->GetPlottingQuad();
}

// The reference points into the stored map, so a later SetPlotDynamicSettingsIndB in the same mode
// changes what the caller sees.
const ZqSoundVisualization::SoundDynamicControl& ZqSoundVisualization::GetPlotDynamicSettingsIndB() const {
  return mDynamicSettings.at(mVisualizationMode);
}

// Without a plotter this gives 0, whereas the beamforming calls below throw.
float ZqSoundVisualization::GetMinimumTimeRequiredForOnePlotInSeconds() {
  return mPlotter ? static_cast<float>(mPlotter->GetMinimumTimeRequiredForOnePlotFrameInSeconds()) : 0.0f;
}

std::shared_ptr<const BeamformingConfiguration> ZqSoundVisualization::GetCurrentBeamformingConfiguration() const {
  // The pointer is empty before setup as well as in VisualizationModeOff, so choosing a mode is
  // not enough to make this call valid.
  if (!mPlotter) {
    throw std::runtime_error(
        "std::shared_ptr<const BeamformingConfiguration> ZqSoundVisualization::GetCurrentBeamformingConfiguration() "
        "const: No beamforming configuration available for VisualizationModeOff");
  }
  return mPlotter->GetCurrentBeamformingConfiguration();
}

void ZqSoundVisualization::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) {
  if (!mPlotter) {
    throw std::runtime_error(
        "void ZqSoundVisualization::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>): "
        "VisualizationModeOff");
  }
  mPlotter->SetBeamformingConfiguration(std::move(configuration));
}

std::set<BeamformingConfiguration::ConfigMainUsage> ZqSoundVisualization::GetSupportedConfigMainUsageTypes() const {
  if (!mPlotter) {
    throw std::runtime_error(
        "std::set<BeamformingConfiguration::ConfigMainUsage> ZqSoundVisualization::GetSupportedConfigMainUsageTypes() "
        "const: VisualizationModeOff");
  }
  return mPlotter->GetSupportedConfigMainUsageTypes();
}

// The slot runs inside the plotter's own signal, on whichever thread raises it. The caller must
// keep the returned connection for as long as it wants plots.
ZqScopedConnection ZqSoundVisualization::ConnectToPlotReady(std::function<PlotReadySignature> slot) {
  return Connect(mPlotReady, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToVisualizationModeChanged(
    std::function<void(const VisualizationMode&)> slot) {
  return Connect(mVisualizationModeChanged, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToFrequencySelectionChanged(
    std::function<void(std::pair<float, float>)> slot) {
  return Connect(mFrequencySelectionChanged, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToSoundWeightingChanged(
    std::function<void(const ZqWeightings::SoundWeighting&)> slot) {
  return Connect(mSoundWeightingChanged, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToSoundPowerAverageChanged(
    std::function<void(const ZqWeightings::SoundPowerAverage&)> slot) {
  return Connect(mSoundPowerAverageChanged, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToEraserPointChanged(std::function<void(bool, ZqPoint2<float>)> slot) {
  return Connect(mEraserPointChanged, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToPlottingQuadChanged(std::function<void(ZqQuad3<float>)> slot) {
  return Connect(mPlottingQuadChanged, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToPlotDynamicSettingsChanged(
    std::function<void(const SoundDynamicControl&)> slot) {
  return Connect(mPlotDynamicSettingsChanged, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToContoursOnChanged(std::function<void(bool)> slot) {
  return Connect(mContoursOnChanged, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToUseMeanAsReferenceChanged(std::function<void(bool)> slot) {
  return Connect(mUseMeanAsReferenceChanged, std::move(slot));
}
ZqScopedConnection ZqSoundVisualization::ConnectToBeamformerConfigurationChanged(std::function<void()> slot) {
  return Connect(mBeamformerConfigurationChanged, std::move(slot));
}

ZqScopedConnection ZqSoundVisualization::ConnectToStateChanged(std::function<void(std::string)> slot) {
  return Connect(mStateChanged, std::move(slot));
}

void ZqSoundVisualization::PublishStateChange(std::string stateType) { mStateChanged(std::move(stateType)); }

// Runs on each change of the equalizer, and also by direct call from setup and CreatePlotter, to
// bring the curve and the plotter's envelope up to date.
void ZqSoundVisualization::EqConfigChanged(std::shared_ptr<ParametricEqualizerConfig> config) {
  if (config != mEqualizerConfig) {
    throw std::runtime_error(
        "void ZqSoundVisualization::EqConfigChanged(std::shared_ptr<ParametricEqualizerConfig>) Called with foreign "
        "config object.");
  }
  if (mEqualizerEffect) {
    // The curve is computed before the lock is taken, so threads in EqualizerWeightForFrequency
    // wait only for the two moves. Both vectors change under one lock and therefore match.
    auto curve = mEqualizerEffect->CalculateNormalizedFrequencyResponseCurve(kResponseCurvePoints, false);
    std::lock_guard lock(mCurveMutex);
    mCurveFrequencies = std::move(curve.first);
    mCurveGains = std::move(curve.second);
  }
  if (mPlotter) {
    // The function reads the shared curve on each call instead of holding a copy, so it depends on
    // this object staying alive.
    mPlotter->SetFrequencyEnvelopeFunction(
        [this](float frequencyHz) { return EqualizerWeightForFrequency(frequencyHz); });
  }
}

// Interpolates linearly between curve points. With fewer than two points, or lists of unequal
// length, the weight is 1 and the frequency passes unchanged.
float ZqSoundVisualization::EqualizerWeightForFrequency(float frequencyInHz) {
  std::lock_guard lock(mCurveMutex);
  if (mCurveFrequencies.size() < 2 || mCurveGains.size() != mCurveFrequencies.size()) {
    return 1.0f;
  }
  // The curve's axis is a fraction of the sample rate: 12000 Hz at a rate of 48000 Hz gives 0.25.
  const auto x = static_cast<float>(static_cast<double>(frequencyInHz) / mSampleRateHz);
  // Needs ascending frequencies. The result is the first point above x, so in the interpolation f0
  // <= x < f1 holds and the divisor cannot be zero, even if points repeat. Outside the curve the
  // nearest end gain is used.
  const auto upper = std::upper_bound(mCurveFrequencies.begin(), mCurveFrequencies.end(), x);
  if (upper == mCurveFrequencies.begin()) {
    return mCurveGains.front();
  }
  if (upper == mCurveFrequencies.end()) {
    return mCurveGains.back();
  }
  const auto i = static_cast<size_t>(upper - mCurveFrequencies.begin());
  const float f0 = mCurveFrequencies[i - 1];
  const float f1 = mCurveFrequencies[i];
  // For points 0.2 and 0.3 with gains 1.0 and 0.5, x = 0.25 gives 1.0 - 0.5 * 0.05 / 0.1 = 0.75.
  return mCurveGains[i - 1] + (mCurveGains[i] - mCurveGains[i - 1]) * (x - f0) / (f1 - f0);
}
