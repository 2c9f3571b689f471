// The scene-state operations of ZqSoundVisualization.

#include <core/visualization/controller/ZqSoundVisualization.h>

#include <core/array/ArrayConfiguration.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/visualization/controller/ZqSoundVisualizationDynamicAndViewState.h>
#include <core/visualization/controller/ZqSoundVisualizationFrequencyAndWeightingState.h>
#include <core/visualization/controller/ZqSoundVisualizationPlotterState.h>
#include <core/visualization/plotter/IntensityPlotter.h>

#include <stdexcept>
#include <utility>
#include <vector>

// CopyStatesFrom asks GetState for each type named here, so a type added to this set needs a
// branch there; otherwise copying throws.
std::set<std::string> ZqSoundVisualization::GetStateTypes() const {
  return {kPlotterStateType, kFrequencyAndWeightingStateType, kDynamicAndViewStateType};
}

// Builds a new state object from the current settings on each call, so a state handed out earlier
// does not follow later changes.
std::shared_ptr<const ZqSceneState> ZqSoundVisualization::GetState(const std::string& stateType) const {
  if (stateType == kPlotterStateType) {
    // Without a plotter or a configuration the usage stays Unknown and the name empty.
    // ApplyPlotterState reads such a state as a mode alone and leaves the configuration as it is.
    BeamformingConfiguration::ConfigMainUsage usage = BeamformingConfiguration::Unknown;
    std::string name;
    if (mPlotter) {
      if (auto configuration = mPlotter->GetCurrentBeamformingConfiguration()) {
        usage = configuration->GetConfigMainUsage();
        name = configuration->GetConfigurationName();
      }
    }
    return std::make_shared<ZqSoundVisualizationPlotterState>(mVisualizationMode, usage, std::move(name));
  }
  if (stateType == kFrequencyAndWeightingStateType) {
    // Made on the thread that announced the change: a movie export's for a new plotting quad.
    std::unique_lock lock(mSettingsMutex);
    // Copied under one lock so that the band, weighting, averaging and eraser values belong to the
    // same moment.
    const auto [lower, upper] = mFrequencySelection;
    const ZqWeightings::SoundWeighting weighting = mSoundWeighting;
    const ZqWeightings::SoundPowerAverage average = mSoundPowerAverage;
    const bool eraserActive = mEraserActive;
    const ZqPoint2<float> eraserPoint = mEraserPoint;
    // Released before PlottingQuad() runs, so that call is not made with mSettingsMutex held.
    lock.unlock();
    return std::make_shared<ZqSoundVisualizationFrequencyAndWeightingState>(lower, upper, weighting, average,
                                                                            eraserActive, eraserPoint, PlottingQuad());
  }
  if (stateType == kDynamicAndViewStateType) {
    return std::make_shared<ZqSoundVisualizationDynamicAndViewState>(mDynamicSettings, mContoursOn,
                                                                     mUseMeanAsReference);
  }
  throw std::runtime_error("Unknown state: " + stateType);
}

// Applies a set of states, in any combination; null entries are skipped, and a kind that is not
// given leaves its settings alone.
void ZqSoundVisualization::SetStates(std::set<std::shared_ptr<const ZqSceneState>> states) {
  // The plotter state decides the mode, which the dynamic-and-view state is read for.
  std::vector<std::shared_ptr<const ZqSceneState>> ordered;
  // The set orders its elements by pointer, which says nothing about their kind, so two passes put
  // the plotter state in front.
  for (const auto& state : states) {
    if (state && state->GetStateType() == kPlotterStateType) {
      ordered.push_back(state);
    }
  }
  for (const auto& state : states) {
    if (state && state->GetStateType() != kPlotterStateType) {
      ordered.push_back(state);
    }
  }

  for (const auto& state : ordered) {
    // The cast picks the apply method. A state that is none of the three kinds is passed over
    // without an error.
    if (const auto* plotter = dynamic_cast<const ZqSoundVisualizationPlotterState*>(state.get())) {
      ApplyPlotterState(plotter->GetVisualizationMode(), plotter->GetConfigMainUsage(), plotter->GetConfigName());
    } else if (const auto* frequency =
                   dynamic_cast<const ZqSoundVisualizationFrequencyAndWeightingState*>(state.get())) {
      ApplyFrequencyAndWeighting(frequency->GetLowerBoundHz(), frequency->GetUpperBoundHz(),
                                 frequency->GetSoundWeighting(), frequency->GetSoundAveraging(),
                                 frequency->IsEraserActive(), frequency->GetSuppressionPoint(),
                                 frequency->GetPlottingQuad());
    } else if (const auto* view = dynamic_cast<const ZqSoundVisualizationDynamicAndViewState*>(state.get())) {
      ApplyDynamicAndView(view->GetDynamicSettings(), view->GetDrawContours(), view->GetMeanAsReference());
    }
  }
}

// Takes over the three states of other, which must not be null. They go through SetStates as one
// set, so the plotter state is applied first here too.
void ZqSoundVisualization::CopyStatesFrom(std::shared_ptr<const ZqSoundVisualization> other) {
  std::set<std::shared_ptr<const ZqSceneState>> states;
  for (const std::string& type : other->GetStateTypes()) {
    states.insert(other->GetState(type));
  }
  SetStates(std::move(states));
}

void ZqSoundVisualization::ApplyPlotterState(VisualizationMode mode, BeamformingConfiguration::ConfigMainUsage usage,
                                             const std::string& name) {
  // The plotter is rebuilt only for a different mode; with the same mode it stays and just its
  // configuration may change.
  if (mode != mVisualizationMode) {
    DestroyPlotter();
    mVisualizationMode = mode;
    CreatePlotter();
    // Called last, when the new mode is stored and CreatePlotter has returned.
    mVisualizationModeChanged(mVisualizationMode);
  }
  // The lookup below dereferences mSource, so without a source the mode is still switched but no
  // configuration is set.
  if (mode == VisualizationModeOff || usage == BeamformingConfiguration::Unknown || !mSource) {
    return;
  }
  SetBeamformingConfiguration(LookUpBeamformingConfiguration(name, usage));
}

std::shared_ptr<const BeamformingConfiguration> ZqSoundVisualization::LookUpBeamformingConfiguration(
    const std::string& name, BeamformingConfiguration::ConfigMainUsage usage) {
  const std::vector<ArrayDescription::MicrophoneElementVector> elements =
      ArrayConfiguration::ExtractMicrophoneElementVectors(mSource->GetArrayConfigurations());
  // The name is tried first. If that gives no configuration, one is created for the usage alone,
  // so an unknown name does not by itself leave the plotter without a configuration.
  if (auto named = BeamformingConfiguration::Create(name, usage, elements, mArrayGroup, nullptr)) {
    return named;
  }
  return BeamformingConfiguration::Create(usage, elements, mArrayGroup, nullptr);
}

void ZqSoundVisualization::ApplyFrequencyAndWeighting(float lowerHz, float upperHz,
                                                      ZqWeightings::SoundWeighting weighting,
                                                      ZqWeightings::SoundPowerAverage average, bool eraserActive,
                                                      ZqPoint2<float> eraserPoint, ZqQuad3<float> quad) {
  SetFrequencySelection(lowerHz, upperHz);
  SetSoundWeighting(weighting);
  SetSoundPowerAverage(average);
  SetEraserPoint(eraserActive, eraserPoint);
  SetPlottingQuad(quad);
}

void ZqSoundVisualization::ApplyDynamicAndView(const std::map<VisualizationMode, SoundDynamicControl>& dynamics,
                                               bool contours, bool meanAsReference) {
  // Picks the entry of the mode in force now, which is why SetStates applies the plotter state
  // first. A map without that mode makes at() throw std::out_of_range before any of the three
  // settings is touched.
  SetPlotDynamicSettingsIndB(dynamics.at(mVisualizationMode));
  SetContoursOn(contours);
  SetUseMeanAsReference(meanAsReference);
}
