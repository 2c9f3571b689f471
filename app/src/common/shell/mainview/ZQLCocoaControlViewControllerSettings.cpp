// The main view's plotting settings, environment values, band and weighting controls and
// camera-view actions.
#include <shell/mainview/ZQLCocoaControlViewController.h>

#include <core/visualization/spectrum/SplTextGenerator.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/panels/SpectrogramController.h>
#include <shell/panels/ZQLViewPreferencesController.h>

#include <core/array/ArrayGroup.h>
#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraView.h>
#include <core/view/opengl/OpenGlView.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/error/ZqException.h>
#include <zqf/geometry/ZqAngle.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <cstdio>
#include <map>

namespace {

// Carries settings from the controls to the sound map, level estimator, spectrum views, beams and
// stored environment, and brings changed values back to the controls. Handlers that affect a
// paused recording store their new values first and then call checkAndResetPostProcessing,
// directly or through updateLabels, because the pass reads the stored values. Menu items select
// the matching segment and run that control's handler, so the segmented control holds the choice.
// Views and controllers may be absent and are checked before use. State shared with the pass is
// copied under mPassMutex, which is released before a pass is requested.
constexpr double kNearestMetres = 0.5;
// With the nearest distance of 0.5 m this makes the far end 100 m.
constexpr double kSpanMetres = 99.5;
// This and the next constant are the inverse of the two above: metres * kInverseSpan -
// kNearestOverSpan is 0 at 0.5 m and 1 at 100 m. Changing one pair requires changing the other.
constexpr double kInverseSpan = 0.010050251256281407;      // 1 / 99.5
constexpr double kNearestOverSpan = 0.005025125628140704;  // 0.5 / 99.5

// Meant for short label texts: snprintf cuts anything beyond 63 characters instead of writing past
// the buffer. The format must take exactly one double.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Metres per second from degrees Celsius: 20 gives 331.5 + 12 = 343.5. updateLabels shows the same
// formula, so the two must change together.
double SoundSpeed(double temperature) { return 331.5 + 0.6 * temperature; }

// Weighting segment -> the visualisation's weighting type, and back.
constexpr int kWeightingOfSegment[4] = {ZqWeightings::NoWeighting, ZqWeightings::AWeighting, ZqWeightings::CWeighting,
                                        ZqWeightings::NoWeightingPa};

// Returns -1 for a weighting that no segment stands for; callers must test for it before using the
// result as an index.
int SegmentOfWeighting(int weighting) {
  for (int segment = 0; segment < 4; ++segment) {
    if (kWeightingOfSegment[segment] == weighting) return segment;
  }
  return -1;
}

}  // namespace

// Null when the video controller, its main view or the camera view is missing, so each caller
// checks the result. The pointer does not own the view.
CameraView* ZQLCocoaControlViewController::MainCameraView() const {
  const std::shared_ptr<VideoSourceView> main = videoController ? videoController->mainView() : nullptr;
  return main ? main->GetCameraView() : nullptr;
}

// Adapts the live spectrum, the level estimator and the playback to a new averaging, then requests
// a pass. The value is checked before anything is changed, so an invalid one leaves all state as
// it was.
void ZQLCocoaControlViewController::plottingModeChanged(int average) {
  struct Window {
    long long nanoseconds;
    double overlap;
  };
  // Indexed by the averaging value itself, so the order of the entries must follow the order of
  // those values, and the range check above must match the number of entries.
  static constexpr Window kWindows[4] = {
      {35'000'000, 0.3}, {125'000'000, 0.8}, {1'000'000'000, 0.9}, {125'000'000, 0.8}};
  if (average < 0 || average > 3) {
    throw ZqException(ZqErrorKind::InvalidInput, "Unable to return weighting time for current value");
  }
  if (mFFTCalculatorEffect) {
    mFFTCalculatorEffect->UpdateNumberOfSamplesToCalculate(ZqTimeInterval(kWindows[average].nanoseconds),
                                                           kWindows[average].overlap);
  }
  std::string playstate;
  ZqTimestamp selectionStart;
  {
    // Both values are copied in one go, and the lock is gone before the file resource is given
    // commands below.
    std::lock_guard<std::mutex> lock(mPassMutex);
    playstate = mPlaystate;
    selectionStart = mSelectionStart;
  }
  if (mFFTValueTransformer) {
    // The same rule as in setPlaystate: the live spectrum rests while paused and throughout the
    // summing mode.
    mFFTValueTransformer->SetPaused(playstate == "Not playing" || average == ZqWeightings::Sum);
  }
  if (mSoundLevelEstimator) {
    mSoundLevelEstimator->SetSoundPowerAveraging(static_cast<ZqWeightings::SoundPowerAverage>(average));
  }
  // The summing mode looks at a marked range, so the playback is put at its start and reading is
  // stopped.
  if (average == ZqWeightings::Sum && mFileResource) {
    try {
      mFileResource->HandleCommand("SetFilePosition", ZqKeyValueList{{"newCurrent", ZqValue(selectionStart)}});
      mFileResource->HandleCommand("StopReading", ZqKeyValueList());
    } catch (const std::exception& error) {
      ZqPrintError("Could not move the playback to the selection's start: %s", error.what());
    }
  }
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  // The request is made on the main queue, with a weak pointer because the controller may be gone
  // by the time the block runs.
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
    if (const auto self = weak.lock()) self->checkAndResetPostProcessing(false);
  });
}

// Takes the weighting's own value, not a segment number. Level, texts and spectrogram are updated
// at once on the calling thread; the controls follow in a block on the main queue.
void ZQLCocoaControlViewController::weightingChanged(int weighting) {
  const auto type = static_cast<ZqWeightings::SoundWeighting>(weighting);
  if (mSoundLevelEstimator) mSoundLevelEstimator->SetSoundWeighting(type);
  // The generator and the beam texts get the weighting before updateBeamLayer runs, so the layer
  // is redrawn with texts in the new weighting.
  if (const std::shared_ptr<SplTextGenerator> generator = mSplTextGenerator.load()) generator->SetWeighting(type);
  if (const std::shared_ptr<ZQLBeamLevelTexts> levels = mBeamLevelTexts.load()) levels->SetWeighting(type);
  updateBeamLayer();
  if (mSpectrogramController) mSpectrogramController->SetSoundWeighting(weighting);
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, weighting] {
    const auto self = weak.lock();
    if (!self) return;
    for (ZQLMenuItemView* item :
         {self->noweightMenuItem, self->aweightMenuItem, self->cweightMenuItem, self->paMenuItem}) {
      // All marks are cleared first, so at most one is set afterwards. A weighting without a
      // segment leaves every item unmarked.
      if (item != nullptr) item->setState(false);
    }
    const int segment = SegmentOfWeighting(weighting);
    if (segment < 0) {
      return;
    }
    if (self->spectrumPlotController) self->spectrumPlotController->setWeightingMode(segment);
    if (self->weightingSegmentedControl != nullptr) self->weightingSegmentedControl->setSelected(true, segment);
    self->SelectWeightingMenuItem(segment);
  });
}

// Only sets a mark. The callers clear the old ones beforehand; an index outside 0 to 3 does
// nothing.
void ZQLCocoaControlViewController::SelectWeightingMenuItem(int segment) {
  ZQLMenuItemView* items[4] = {noweightMenuItem, aweightMenuItem, cweightMenuItem, paMenuItem};
  if (segment >= 0 && segment < 4 && items[segment] != nullptr) items[segment]->setState(true);
}

// Hands the speed of sound for this temperature to every source of the selected resource: at 20
// degrees each gets 343.5 m/s. Without a selected resource or a synchronizer nothing is changed.
void ZQLCocoaControlViewController::ApplyEnvironmentToSources(double temperature) {
  const std::shared_ptr<SourceSelection> selected = mSignalPath ? mSignalPath->GetSelectedResource() : nullptr;
  const std::shared_ptr<StreamDataSynchronizer> synchronizer =
      selected ? selected->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer) {
    return;
  }
  for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
    if (synced.source) synced.source->SetSoundSpeed(SoundSpeed(temperature));
  }
}

// Passes the equaliser's settings to the spectrum plot and the spectrogram, requests a pass, and
// takes the map's frequency band from the two cutoff filters. A null config still reaches the
// views and the pass; only the band is left alone.
void ZQLCocoaControlViewController::parametricEqConfigChanged(
    const std::shared_ptr<ParametricEqualizerConfig>& config) {
  if (spectrumPlotController) spectrumPlotController->setEqConfigToTrack(config, nullptr);
  if (mSpectrogramController) mSpectrogramController->OnEqualizerConfigChanged(config);
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
    if (const auto self = weak.lock()) self->checkAndResetPostProcessing(false);
  });
  if (!config || !mSoundVisualization) {
    return;
  }
  const std::shared_ptr<const ParametricEqualizerConfig> equalizer = config;
  const auto highpass = equalizer->GetHighpassFilter();
  const auto lowpass = equalizer->GetLowpassFilter();
  // The band needs both limits, so with one filter missing the map keeps the band it has.
  if (!highpass || !lowpass) {
    return;
  }
  const auto [low, high] = mSoundVisualization->GetFrequencySelection();
  const double highpassHz = highpass->GetCutoffFrequency();
  const double lowpassHz = lowpass->GetCutoffFrequency();
  // Equal values end the exchange with the band handler, which sets the equaliser from the map.
  if (highpassHz != low || lowpassHz != high) {
    mSoundVisualization->SetFrequencySelection(static_cast<float>(highpassHz), static_cast<float>(lowpassHz));
  }
}

// Switches between off and broadband delay-and-sum. A map in some other mode goes to delay-and-sum
// first, and a second call turns it off.
void ZQLCocoaControlViewController::plottingToggled() {
  if (mSelectedSource == SignalPathSessionResource::kSourceNone || !mSoundVisualization) {
    return;
  }
  const bool delayAndSum =
      mSoundVisualization->GetVisualizationMode() == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum;
  mSoundVisualization->SetVisualizationMode(delayAndSum ? ZqSoundVisualization::VisualizationModeOff
                                                        : ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum);
}

void ZQLCocoaControlViewController::setPlotButtonEnabled(bool enabled) {
  if (plottingSegmentedControl != nullptr) plottingSegmentedControl->setEnabled(enabled);
  // Disabling the button also turns a delay-and-sum map off, since the user could no longer do so
  // with it. Enabling does not bring the map back.
  if (!enabled && mSoundVisualization &&
      mSoundVisualization->GetVisualizationMode() == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum) {
    mSoundVisualization->SetVisualizationMode(ZqSoundVisualization::VisualizationModeOff);
  }
}

void ZQLCocoaControlViewController::updateBeamLayer() {
  // Taken before the lock: a last hold of the texts goes after it (their meters then wait for
  // their spectra, which may wait for the lock).
  const std::shared_ptr<ZQLBeamLevelTexts> levels = mBeamLevelTexts.load();
  if (levels) updateBeamLayer(*levels);
}

void ZQLCocoaControlViewController::updateBeamLayer(const ZQLBeamLevelTexts& levels) {
  // The texts change on the queue of each beam's spectrum, the main view's spectrum and the omni
  // level: read and handed on in one go, a text of an older frame never replaces a newer one.
  const std::lock_guard<std::mutex> lock(mBeamLayerMutex);
  updateBeamLayerLocked(levels);
}

// The caller must hold mBeamLayerMutex: reading the texts and handing them to the layer form one
// step, and without the lock two threads could deliver them in the wrong order.
void ZQLCocoaControlViewController::updateBeamLayerLocked(const ZQLBeamLevelTexts& levels) {
  const std::shared_ptr<SplTextGenerator> generator = mSplTextGenerator.load();
  if (!generator) {
    return;
  }
  const std::shared_ptr<VideoSourceView> main = videoController ? videoController->mainView() : nullptr;
  const std::shared_ptr<BeamControlLayer> layer = main ? main->GetBeamControlLayer() : nullptr;
  if (!layer) {
    return;
  }
  // One snapshot serves the whole update, so the choice between the two forms and the texts
  // themselves belong together.
  const ZQLBeamLevelTexts::Texts texts = levels.Snapshot();
  // One plain beam has the spectrum's text, which also follows a paused recording; more beams
  // or points each have their own level.
  if (!texts.singlePlainBeam) {
    layer->SetPointExtraText(texts.points);
    layer->SetBeamExtraText(texts.beams);
    return;
  }
  try {
    // Clears point texts left over from an earlier arrangement, which would otherwise stay beside
    // the single beam's text.
    layer->SetPointExtraText({});
    layer->SetBeamExtraText({{texts.singleBeamKey, generator->GenerateText()}});
  } catch (const std::exception& error) {
    ZqPrintError("%s : %s", "ZQLCocoaControlViewController::updateBeamLayer", error.what());
  }
}

// For a distance set by the program: the slider is moved first because the handler reads the
// distance back from it. From there on it acts as if the user had moved the slider.
void ZQLCocoaControlViewController::updateDistanceSlider(double metres) {
  setDistanceSliderValue(metres);
  distanceSliderChangedForFirstBeam();
}

// Copies the current state of the camera view and the map into the preferences panel each time
// before it is shown, so the panel does not show old values.
void ZQLCocoaControlViewController::preferencesClicked() {
  CameraView* camera = MainCameraView();
  if (!viewPreferencesController || camera == nullptr) {
    return;
  }
  viewPreferencesController->setIsInColorMode(!camera->IsGrayscale());
  viewPreferencesController->setAutoRotationEnabled(camera->AutomaticRotationEnabled());
  viewPreferencesController->setIsShowingContours(mSoundVisualization && mSoundVisualization->GetContoursOn());
  viewPreferencesController->setIsShowingMainCamera(camera->GetSelectedCameraIndex() == 0);
  viewPreferencesController->setHasMultipleCameras(camera->MultiCameraSupport());
  if (viewPreferencesPopover == nullptr) {
    return;
  }
  double width = 0.0;
  // videoController needs no check here: a camera view was found above, and MainCameraView finds
  // one only through it.
  const std::shared_ptr<VideoSourceView> main = videoController->mainView();
  if (main) {
    width = main->GetOpenGlView().GetViewWidth();
  }
  // Anchors the popover to an 18 by 18 square near the right edge: a view 800 wide gives x from
  // 778 to 796, which leaves 4 at the side.
  viewPreferencesPopover->showRelativeToRect(width - 22.0, 4.0, 18.0, 18.0);
}

// Rewrites the three labels from the slider values and then requests a pass, so each slider move
// counts as a request. The request timer turns a quick series of moves into one pass.
void ZQLCocoaControlViewController::updateLabels() {
  // Without a slider the last known temperature is shown.
  const double temperature = temperatureSlider != nullptr ? temperatureSlider->doubleValue() : mLastTemperature.load();
  if (temperatureLabel != nullptr) temperatureLabel->setStringValue(Format("%.1f", temperature));
  if (soundSpeedLabel != nullptr) soundSpeedLabel->setStringValue(Format("%.1f m/s", temperature * 0.6 + 331.5));
  if (distanceLabel != nullptr) distanceLabel->setStringValue(Format("%.1f", getDistanceSliderValue()));
  checkAndResetPostProcessing(false);
}

// The environment is written from the slider's value, not from the label, whose text is rounded to
// one decimal.
void ZQLCocoaControlViewController::tempSliderChanged() {
  if (temperatureSlider == nullptr) {
    return;
  }
  const double temperature = temperatureSlider->doubleValue();
  updateLabels();
  if (mUserEnvironment) mUserEnvironment->SetEnvironmentValue(kTemperatureKey, ZqValue(temperature));
}

void ZQLCocoaControlViewController::tempLabelChanged() {
  const double value = temperatureLabel != nullptr ? temperatureLabel->doubleValue() : 0.0;
  // Zero is also what text that is no number reads as: the field is put back from the slider.
  if (value != 0.0 && temperatureSlider != nullptr) {
    temperatureSlider->setDoubleValue(value);
    tempSliderChanged();
  } else {
    updateLabels();
  }
}

// The slider holds a base-10 logarithm. Its power of ten is scaled so that the minimum gives 0.5 m
// and the maximum 100 m. With limits 0 and 1, a value of 0.5 gives (3.162 - 1) * 99.5 / 9 + 0.5 =
// 24.4 m. Without a slider mLastHeight is used.
double ZQLCocoaControlViewController::getDistanceSliderValue() const {
  if (distanceSlider == nullptr) {
    return mLastHeight;
  }
  const double low = std::pow(10.0, distanceSlider->minValue());
  const double high = std::pow(10.0, distanceSlider->maxValue());
  return (std::pow(10.0, distanceSlider->doubleValue()) - low) * kSpanMetres / (high - low) + kNearestMetres;
}

// The inverse of getDistanceSliderValue; both must keep the same scale, or a value would shift
// each time it is written and read back. It moves the slider only and informs nothing else.
void ZQLCocoaControlViewController::setDistanceSliderValue(double metres) {
  if (distanceSlider == nullptr) {
    return;
  }
  const double low = std::pow(10.0, distanceSlider->minValue());
  const double high = std::pow(10.0, distanceSlider->maxValue());
  // Maps metres to a share of the range and then to a power of ten. With slider limits 0 and 1,
  // 50.25 m is a share of 0.5, so 1 + 0.5 * 9 = 5.5 and the slider goes to log10(5.5) = 0.74.
  const double argument = low + (metres * kInverseSpan - kNearestOverSpan) * (high - low);
  // A distance far below the nearest has no position; the slider stays.
  if (argument > 0.0 && std::isfinite(argument)) distanceSlider->setDoubleValue(std::log10(argument));
}

// Moves a focal point along its line of sight from the camera until it is the given distance away.
// With the camera at (0, 0, 0), the point (0, 3, 4) and 10 metres it returns (0, 6, 8). Without a
// lens the point comes back unchanged.
ZqPoint3<float> ZQLCocoaControlViewController::getNewFocalPointWithDistance(float metres,
                                                                            const ZqPoint3<float>& focalPoint) const {
  CameraView* camera = MainCameraView();
  const std::shared_ptr<const CameraLens> lens = camera ? camera->GetCameraLens() : nullptr;
  if (!lens) {
    return focalPoint;
  }
  const ZqPoint3<float> position = lens->GetCameraPosition();
  const ZqPoint3<float> ray = focalPoint - position;
  // Without a direction the point stays where it is, which keeps the beam valid.
  if (!(ray.Abs() > 0.0f)) {
    return focalPoint;
  }
  return position + ray.Normalize() * metres;
}

// Applies the slider's distance to the focal points when there is exactly one beam. With none or
// several, the beams are left alone and only the environment value and the labels change.
void ZQLCocoaControlViewController::distanceSliderChangedForFirstBeam() {
  const double distance = getDistanceSliderValue();
  bool measured = false;
  double height = 0.0;
  const std::shared_ptr<ZqSpatialProcessingGraph> graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr;
  if (graph && graph->BeamCount() == 1) {
    for (const auto& entry : graph->GetBeams()) {
      const std::shared_ptr<SpatialController> controller = entry.second->GetSpatialController();
      if (!controller) continue;
      for (const std::shared_ptr<SpatialControllable>& controllable : controller->GetSpatialControllables()) {
        // The direction of each point is kept and only its distance from the camera changes.
        controllable->SetFocalPoint(
            getNewFocalPointWithDistance(static_cast<float>(distance), controllable->GetFocalPoint()));
        if (!measured) {
          measured = true;
          // Read back from the first point and measured from the origin, while the slider's
          // distance counts from the camera. With the camera 0.1 m in front of the origin, 2 m
          // straight ahead gives a height of 2.1 m.
          height = static_cast<double>(controllable->GetFocalPoint().Abs());
        }
      }
    }
    const std::shared_ptr<VideoSourceView> main = videoController ? videoController->mainView() : nullptr;
    if (const auto layer = main ? main->GetPlottingControllerLayer() : nullptr) {
      // A beam without any controllable point has no measured height, so the slider's distance is
      // used.
      layer->SetHeight(measured ? height : distance);
    }
  }
  if (mUserEnvironment) mUserEnvironment->SetEnvironmentValue(kDistanceKey, ZqValue(measured ? height : distance));
  // Comes last because it requests the pass, which clones the live beams: their focal points must
  // already be in place.
  updateLabels();
}

// A typed distance goes through the slider, so it is applied as the slider represents it. Zero,
// which is also the value without a field, only restores the labels.
void ZQLCocoaControlViewController::distanceLabelChangedForFirstBeam() {
  const double value = distanceLabel != nullptr ? distanceLabel->doubleValue() : 0.0;
  if (value != 0.0) {
    setDistanceSliderValue(value);
    distanceSliderChangedForFirstBeam();
  } else {
    updateLabels();
  }
}

void ZQLCocoaControlViewController::viewModeControlChanged() {
  // Translates segments 0, 1 and 2 to the plot's mode numbers, which skip 1, so the segment number
  // must not be passed on directly.
  static constexpr int kRenderingMode[3] = {0, 2, 3};
  // Read before the check marks are cleared: a segment and its menu twin may be one action.
  const int segment = viewModeSegmentedControl != nullptr ? viewModeSegmentedControl->selectedSegment() : -1;
  ZQLMenuItemView* items[3] = {fftMenuItem, thirdOctaveMenuItem, octaveMenuItem};
  for (ZQLMenuItemView* item : items) {
    if (item != nullptr) item->setState(false);
  }
  // With no segment selected, or no control at all, the marks stay cleared and the plot keeps its
  // mode.
  if (segment < 0 || segment > 2) {
    return;
  }
  if (spectrumPlotController) spectrumPlotController->setRenderingMode(kRenderingMode[segment]);
  // Selects the segment again, since clearing the menu marks may have released it where the two
  // are one action.
  if (viewModeSegmentedControl != nullptr) viewModeSegmentedControl->setSelected(true, segment);
  if (items[segment] != nullptr) items[segment]->setState(true);
}

// Reads the segment before clearing the marks, as viewModeControlChanged does, and brings plot,
// control, menu and map to the same weighting.
void ZQLCocoaControlViewController::weightingControlChanged() {
  const int segment = weightingSegmentedControl != nullptr ? weightingSegmentedControl->selectedSegment() : -1;
  for (ZQLMenuItemView* item : {noweightMenuItem, aweightMenuItem, cweightMenuItem, paMenuItem}) {
    if (item != nullptr) item->setState(false);
  }
  if (segment >= 0 && segment < 4) {
    if (spectrumPlotController) spectrumPlotController->setWeightingMode(segment);
    if (weightingSegmentedControl != nullptr) weightingSegmentedControl->setSelected(true, segment);
    SelectWeightingMenuItem(segment);
    if (mSoundVisualization) {
      // The map needs the weighting's own value, not the segment number. It is set before the
      // request below, which reads the weighting back from the map.
      mSoundVisualization->SetSoundWeighting(static_cast<ZqWeightings::SoundWeighting>(kWeightingOfSegment[segment]));
    }
  }
  // Requested even if no segment is selected; the pass then runs with the weighting the map
  // already has.
  checkAndResetPostProcessing(false);
}

namespace {

// Lets a menu item act through its segmented control: the segment is selected first because the
// handler takes its choice from there. Without the control the handler reads -1, clears the marks
// and selects nothing.
void SelectAndRun(ZQLSegmentedControlView* control, int segment, ZQLCocoaControlViewController& controller,
                  void (ZQLCocoaControlViewController::*changed)()) {
  if (control != nullptr) control->setSelected(true, segment);
  (controller.*changed)();
}

}  // namespace

// The number passed by these three methods is the segment index; it must match the order of the
// menu items in viewModeControlChanged.
void ZQLCocoaControlViewController::fftMenuClick() {
  SelectAndRun(viewModeSegmentedControl, 0, *this, &ZQLCocoaControlViewController::viewModeControlChanged);
}
void ZQLCocoaControlViewController::thirdOctaveMenuClick() {
  SelectAndRun(viewModeSegmentedControl, 1, *this, &ZQLCocoaControlViewController::viewModeControlChanged);
}
void ZQLCocoaControlViewController::octaveMenuClick() {
  SelectAndRun(viewModeSegmentedControl, 2, *this, &ZQLCocoaControlViewController::viewModeControlChanged);
}
// The segment numbers of the four weighting items index kWeightingOfSegment and the item list in
// SelectWeightingMenuItem, so all three orders must agree.
void ZQLCocoaControlViewController::noweightMenuClick() {
  SelectAndRun(weightingSegmentedControl, 0, *this, &ZQLCocoaControlViewController::weightingControlChanged);
}
void ZQLCocoaControlViewController::aweightMenuClick() {
  SelectAndRun(weightingSegmentedControl, 1, *this, &ZQLCocoaControlViewController::weightingControlChanged);
}
void ZQLCocoaControlViewController::cweightMenuClick() {
  SelectAndRun(weightingSegmentedControl, 2, *this, &ZQLCocoaControlViewController::weightingControlChanged);
}
void ZQLCocoaControlViewController::paMenuClick() {
  SelectAndRun(weightingSegmentedControl, 3, *this, &ZQLCocoaControlViewController::weightingControlChanged);
}

void ZQLCocoaControlViewController::resetCameraViewPanZoom() {
  if (CameraView* camera = MainCameraView()) camera->ResetViewLayout();
}

void ZQLCocoaControlViewController::rotateClockwise() {
  if (CameraView* camera = MainCameraView()) {
    // Clockwise is a step of minus 90 degrees from the present rotation, so repeated clicks add
    // up: 0, -90, -180.
    camera->SetViewRotation(camera->GetViewRotation() - ZqAngle<float>(90.0f, ZqAngle<float>::Degrees), true, true);
  }
}

void ZQLCocoaControlViewController::rotateCounterClockwise() {
  if (CameraView* camera = MainCameraView()) {
    camera->SetViewRotation(camera->GetViewRotation() + ZqAngle<float>(90.0f, ZqAngle<float>::Degrees), true, true);
  }
}

// Gives the picture of the main view without the controls drawn over it, or null without a main
// view.
std::shared_ptr<RawRgbImage> ZQLCocoaControlViewController::getCameraViewSnapshot() {
  const std::shared_ptr<VideoSourceView> main = videoController ? videoController->mainView() : nullptr;
  return main ? main->ReadPictureWithoutControls() : nullptr;
}

// Stores the marked range for the summing mode and requests a pass. Outside that mode the pass
// follows the playback position, and the range is just kept for later.
void ZQLCocoaControlViewController::setSelectedArea(ZqTimestamp start, ZqTimestamp end) {
  {
    // Start and end change under one lock, so a pass copying them never gets the start of one
    // range with the end of another.
    std::lock_guard<std::mutex> lock(mPassMutex);
    mSelectionStart = start;
    mSelectionEnd = end;
  }
  checkAndResetPostProcessing(false);
}

void ZQLCocoaControlViewController::showSpectogramButtonClicked() {
  if (!mSpectrogramController) {
    return;
  }
  // The button stays selected until the handler given to ShowSpectrogram releases it. The handler
  // holds a weak pointer, since it may run after the controller is gone.
  if (showSpectrogramButton != nullptr) showSpectrogramButton->setSelected(true, 0);
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  mSpectrogramController->ShowSpectrogram(mFFTCalculatorEffect, [weak] {
    const auto self = weak.lock();
    if (self && self->showSpectrogramButton != nullptr) self->showSpectrogramButton->setSelected(false, 0);
  });
  const std::shared_ptr<ZqSpatialProcessingGraph> graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr;
  // The count is tested first because the last element of an empty collection must not be read.
  // The equaliser is taken from the last beam, whereas the offline pass takes its spectrum from
  // the first.
  if (graph && graph->BeamCount() > 0) {
    const std::shared_ptr<OutputEffectNode> output = graph->GetBeams().rbegin()->second->GetOutputEffectNode();
    if (output) mSpectrogramController->OnEqualizerConfigChanged(output->GetParametricEqualizerConfig());
  }
  // Equaliser and weighting are handed over on opening, so the spectrogram starts with the current
  // settings instead of waiting for the next change.
  if (mSoundVisualization) mSpectrogramController->SetSoundWeighting(mSoundVisualization->GetSoundWeighting());
}
