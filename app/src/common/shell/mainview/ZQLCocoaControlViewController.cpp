/*
 * Joins a session's signal path, sound map, spectrum, level estimate and camera picture to the
 * views and controllers around them. setSession builds the processing objects and ties them
 * together with signal connections, and selectedSourceChanged rearranges the display whenever a
 * source is chosen or dropped. willClearSession stops the work in progress and has to come before
 * clearSession, which lets the objects go. Signals may arrive on other threads, so work on the
 * controls is sent to the main queue, and slots that hold a weak pointer do nothing once the
 * controller is gone. mPassMutex guards the selected source and the play state, while the text
 * objects are exchanged through atomic pointers.
 */
#include <shell/mainview/ZQLCocoaControlViewController.h>

#include <core/visualization/spectrum/SplTextGenerator.h>
#include <shell/controls/ZQLRangedSlider.h>
#include <shell/glue/ZQLCocoaDispatch.h>
#include <shell/glue/ZQLCocoaObjCCallback.h>
#include <shell/listening/ZQLAudioStackController.h>
#include <shell/listening/ZQLBeamformerListController.h>
#include <shell/listening/ZQLParametricEqualizerController.h>
#include <shell/listening/ZQLPlotCurve.h>
#include <shell/listening/ZQLSpectrumPlotController.h>
#include <shell/mainview/VideoSourceView.h>
#include <shell/mainview/ZQLMainViewControls.h>
#include <shell/mainview/ZQLPlotterController.h>
#include <shell/mainview/ZQLVideoController.h>
#include <shell/panels/SpectrogramController.h>
#include <shell/panels/ZQLViewPreferencesController.h>

#include <core/array/ArrayGroup.h>
#include <core/audio/effects/EqCutoffFilter.h>
#include <core/audio/effects/FFTCalculatorEffect.h>
#include <core/audio/effects/FFTValueTransformer.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/features/SampleDataProcessor.h>
#include <core/graph/spatial/SpatialControllable.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/SourceSelection.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/ZqSpatialProcessingGraph.h>
#include <core/stream/block/ArrayInputStreamGroup.h>
#include <core/stream/block/InputStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/stream/block/StreamsSelection.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/camera/CameraView.h>
#include <core/view/plot/PlottingControllerLayer.h>
#include <core/visualization/controller/ZqSoundVisualization.h>
#include <core/visualization/spectrum/SoundLevelEstimator.h>
#include <core/weightings/ZqWeightings.h>

#include <zqf/camera/lens/CameraLens.h>
#include <zqf/geometry/ZqPoint3Serializer.h>
#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqThreadPoolSingleton.h>
#include <zqf/thread/ZqTimer.h>
#include <zqf/value/ZqKeyValueList.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <sstream>
#include <stdexcept>

ZQLCocoaControlViewController::ZQLCocoaControlViewController()
    : mSpectrogramController(std::make_shared<SpectrogramController>()) {}

ZQLCocoaControlViewController::~ZQLCocoaControlViewController() = default;

// The controller must already be owned by a shared pointer, since weak_from_this and
// shared_from_this are used here; a call from the constructor would fail. The session must not be
// null. The side controllers and controls have to be in place beforehand: one that is null now is
// passed over and not wired up later. Processing objects are built first, then the picture's
// layers, then the signals, and the stored environment is read once its change signal is
// connected.
void ZQLCocoaControlViewController::setSession(std::shared_ptr<Session> session, ZqEngine* engine) {
  mSession = std::move(session);
  mEngine = engine;
  {
    std::lock_guard<std::mutex> lock(mPassMutex);
    mSelectedSource = "SourceNone";
    mPlaystate = "Playing";
  }
  mSplTextGenerator.store(std::make_shared<SplTextGenerator>());
  if (!mSpectrogramController) mSpectrogramController = std::make_shared<SpectrogramController>();
  mUserEnvironment = mSession->GetSessionResource<UserEnvironment>();
  mSignalPath = mSession->GetSessionResource<SignalPathSessionResource>();
  mSoundVisualization = mSession->GetSessionResource<PlottingResource>()->GetSoundVisualization();
  mFileResource = mSession->GetSessionResource<FileSessionResource>();
  mSoundLevelEstimator.reset();
  mPostProcessingQueue = ZqThreadPoolSingleton::GetInstance()
                             .GetThreadPool(ZqThreadPoolType::Internal)
                             .CreateQueue("Post processing queue", 1);
  // The same frames as for the beams' own texts: 125 ms long and overlapping by 60 %, so a new one
  // starts every 50 ms.
  mFFTCalculatorEffect =
      std::make_shared<FFTCalculatorEffect>(ZqTimeInterval(125'000'000), 0.6, SampleDataProcessorOptions::Ignore);
  mFFTValueTransformer = std::make_shared<FFTValueTransformer>();
  mScopedConnections.push_back(ZqScopedConnection::Create(mFFTCalculatorEffect->mOutputDataSignal.connect(
      [transformer = mFFTValueTransformer](const FFTCalculatorEffect::OutputData& data) {
        transformer->AddFFTData(data);
      })));
  // The spectrum shows what was heard: a stopped playback, and one whose reader is behind the
  // clock, hand on periods of silence marked as lost data, which would replace the last spectrum.
  mFFTCalculatorEffect->SetLeavesOutLostData(true);
  // It computes nothing until it is put into a beam's output effects.
  mFFTCalculatorEffect->SetEnabled(true);
  for (const std::shared_ptr<ZQLSpectrumPlotController>& spectrum :
       {spectrumPlotController, listeningSpectrumPlotController}) {
    // Either plot may be missing. Each one present gets a connection of its own to the same
    // transformer, so both draw the same spectrum.
    if (!spectrum) continue;
    mScopedConnections.push_back(ZqScopedConnection::Create(mFFTValueTransformer->ConnectToFFTValueSetUpdated(
        [plot = spectrum](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
          plot->frequencyPlotDataUpdated(std::move(set));
        })));
  }
  if (videoController) {
    // Comes before mainView is asked for below, as the layers are built on the view it returns.
    videoController->setSession(mSession, mEngine);
  }
  mSoundLevelEstimator = std::make_shared<SoundLevelEstimator>(false);

  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  // The level beside the beam is its spectrum's, in the map's weighting.
  if (const std::shared_ptr<SplTextGenerator> generator = mSplTextGenerator.load()) {
    generator->SetWeighting(mSoundVisualization->GetSoundWeighting());
  }
  mScopedConnections.push_back(ZqScopedConnection::Create(
      mFFTValueTransformer->ConnectToFFTValueSetUpdated([weak](std::shared_ptr<FFTValueTransformer::FFTValueSet> set) {
        const auto self = weak.lock();
        if (!self) return;
        // The frame and the text made of it reach the layer in one go: the omni level's thread
        // makes the same text in between otherwise. The texts' last hold goes after the lock.
        const std::shared_ptr<ZQLBeamLevelTexts> levels = self->mBeamLevelTexts.load();
        const std::lock_guard<std::mutex> lock(self->mBeamLayerMutex);
        if (const std::shared_ptr<SplTextGenerator> generator = self->mSplTextGenerator.load()) {
          generator->SetFFTValueSet(std::move(set));
        }
        if (levels) self->updateBeamLayerLocked(*levels);
      })));
  // The controller owns this object, so its callback holds the controller weakly; a shared pointer
  // here would keep both alive. The constructor already adds a meter for each beam present in the
  // graph.
  mBeamLevelTexts.store(std::make_shared<ZQLBeamLevelTexts>(
      mSignalPath->GetSignalPath(), mSoundVisualization->GetSoundWeighting(), [weak](const ZQLBeamLevelTexts& levels) {
        if (const auto self = weak.lock()) self->updateBeamLayer(levels);
      }));
  const std::shared_ptr<VideoSourceView> main = videoController ? videoController->mainView() : nullptr;
  if (main) {
    // The sound map over the picture, the beams over the map; the controller layer is shown
    // once a source is selected.
    main->SetSoundVisualization(mSoundVisualization);
    // Has to come before the beam layer is asked for further down, because the layer is made in
    // this call. A null graph leaves no layer, and the wiring of the beam selection is then
    // skipped.
    main->SetSpatialProcessingGraph(mSignalPath->GetSignalPath());
    main->PushPlottingControllerLayer();
    // The zoom, pan and rotation strip over all of them.
    main->PushZoomPanRotationControllerLayer();
    if (const auto layer = main->GetPlottingControllerLayer()) {
      layer->SetHidden(true);
      // The picture's preferences button opens the view preferences.
      mScopedConnections.push_back(layer->ConnectToPreferencesSignal([weak] {
        ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
          if (const auto self = weak.lock()) self->preferencesClicked();
        });
      }));
    }
  }
  if (const std::shared_ptr<ZqSpatialProcessingGraph> graph = mSignalPath->GetSignalPath()) {
    // Held apart from mScopedConnections: it outlasts willClearSession and is dropped in
    // clearSession.
    mMutingStatusConnection = graph->ConnectToSpeechMutingStatus([weak](bool muted) {
      if (const auto self = weak.lock()) self->SpeechMutingChanged(muted);
    });
  }
  mScopedConnections.push_back(ZqScopedConnection::Create(
      mUserEnvironment->GetEnvironmentValuesChangedSignal().connect(ZQLCocoaObjCCallback<void(ZqKeyValueList)>(
          "environmentValuesChanged:", shared_from_this(), &ZQLCocoaControlViewController::environmentValuesChanged))));
  mScopedConnections.push_back(
      mSoundVisualization->ConnectToFrequencySelectionChanged([weak](std::pair<float, float> band) {
        if (const auto self = weak.lock()) self->FrequencySelectionChanged(band.first, band.second);
      }));
  mScopedConnections.push_back(mSignalPath->ConnectToSelectedSourceChangedSignal([weak](ZqKeyValueList selection) {
    // The selection is copied into the block, which may run after the signal has returned.
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, selection] {
      if (const auto self = weak.lock()) self->selectedSourceChanged(selection);
    });
  }));
  if (main) {
    if (const auto beams = main->GetBeamControlLayer()) {
      mScopedConnections.push_back(
          ZqScopedConnection::Create(beams->beamSelectedSignal.connect([weak](std::shared_ptr<const ZqBeam> beam) {
            const auto self = weak.lock();
            if (!self) return;
            // The signal hands out a beam that cannot be changed, while the controllers that
            // select it need one that can.
            const auto selected = std::const_pointer_cast<ZqBeam>(beam);
            if (self->audioStackController) self->audioStackController->setSelectedBeam(selected);
            // The layer expects its receiver to make the beam the selected one.
            if (const auto view = self->videoController ? self->videoController->mainView() : nullptr) {
              view->SetSelectedBeam(selected);
            }
          })));
    }
  }
  if (audioStackController) {
    mScopedConnections.push_back(
        audioStackController->connectToBeamSelectedChanged([weak](std::shared_ptr<ZqBeam> beam) {
          const auto self = weak.lock();
          if (!self) return;
          if (const auto view = self->videoController ? self->videoController->mainView() : nullptr) {
            view->SetSelectedBeam(beam);
          }
          // A beam selected in the audio stack also takes the spectrum with it. The slot for
          // clicks in the picture does not move the spectrum itself.
          self->selectBeamForFFTs(beam);
        }));
  }
  if (beamformerListController) {
    beamformerListController->setBeamColorSelectionFunction([weak](const std::string& beamKey) {
      const auto self = weak.lock();
      const auto view = self && self->videoController ? self->videoController->mainView() : nullptr;
      const auto layer = view ? view->GetBeamControlLayer() : nullptr;
      // Without a beam layer there is no palette to ask, and the list shows an opaque orange.
      if (!layer) return ZqColor(1.0f, 0.5f, 0.0f, 1.0f);
      const ZqOpenGlColor colour = layer->GetColorForBeam(beamKey);
      return ZqColor(colour.red, colour.green, colour.blue, colour.alpha);
    });
  }
  // The overall level follows the map's averaging and weighting.
  mScopedConnections.push_back(
      mSoundVisualization->ConnectToSoundPowerAverageChanged([weak](const ZqWeightings::SoundPowerAverage& average) {
        const auto self = weak.lock();
        if (self && self->mSoundLevelEstimator) self->mSoundLevelEstimator->SetSoundPowerAveraging(average);
      }));
  mScopedConnections.push_back(
      mSoundVisualization->ConnectToSoundWeightingChanged([weak](const ZqWeightings::SoundWeighting& weighting) {
        const auto self = weak.lock();
        if (self && self->mSoundLevelEstimator) self->mSoundLevelEstimator->SetSoundWeighting(weighting);
      }));
  // The map's method: the spectrum's frequency mode, the narrowband band, the switch and the
  // band panel follow it.
  mScopedConnections.push_back(mSoundVisualization->ConnectToVisualizationModeChanged(
      [weak](const ZqSoundVisualization::VisualizationMode& mode) {
        if (const auto self = weak.lock()) self->plottingSourceChanged(mode);
      }));
  if (CameraView* camera = MainCameraView()) {
    // A moved beam (true) or plotting area (false) of a paused recording is post-processed anew.
    mScopedConnections.push_back(
        ZqScopedConnection::Create(camera->GetViewChangedSignal().connect([weak](bool beamMoved) {
          if (const auto self = weak.lock()) self->updateCameraView(beamMoved);
        })));
    // The beams' focal distances are measured from the picture's camera.
    mScopedConnections.push_back(ZqScopedConnection::Create(camera->lensUpdatedSignal.connect([weak] {
      if (const auto self = weak.lock()) self->updateCameraLens();
    })));
  }
  mScopedConnections.push_back(
      mSoundVisualization->ConnectToSoundPowerAverageChanged([weak](const ZqWeightings::SoundPowerAverage& average) {
        const auto self = weak.lock();
        if (!self) return;
        // Caught here so that an exception does not travel back into the code that raised the
        // signal.
        try {
          self->plottingModeChanged(average);
        } catch (const std::exception& error) {
          ZqPrintError("%s", error.what());
        }
      }));
  mScopedConnections.push_back(
      mSoundVisualization->ConnectToSoundWeightingChanged([weak](const ZqWeightings::SoundWeighting& weighting) {
        if (const auto self = weak.lock()) self->weightingChanged(weighting);
      }));
  if (mFileResource) {
    mScopedConnections.push_back(ZqScopedConnection::Create(mFileResource->GetPlaybackStateChangedSignal().connect(
        [weak, transformer = mFFTValueTransformer](const std::string& state) {
          // The spectrum holds from the stop on: the blocks pulled after it carry no sound,
          // and the main queue may come to the state only after some were measured.
          if (state == FileSessionResource::kNotPlaying) transformer->SetPaused(true);
          ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, state] {
            if (const auto self = weak.lock()) self->setPlaystate(state);
          });
        })));
    // A jump of the paused recording is post-processed at its new position; the summing mode
    // keeps its marked range.
    mScopedConnections.push_back(
        ZqScopedConnection::Create(mFileResource->GetFilePositionChangedSignal().connect([weak] {
          ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak] {
            const auto self = weak.lock();
            // clearSession may have let the visualization go before the main queue came to this
            // block.
            if (!self || !self->mSoundVisualization) return;
            if (self->mSoundVisualization->GetSoundPowerAverage() != ZqWeightings::Sum) {
              self->checkAndResetPostProcessing(false);
            }
          });
        })));
  }
  if (mSoundLevelEstimator) {
    mScopedConnections.push_back(mSoundLevelEstimator->ConnectValueUpdateSignal([weak](float level) {
      const auto self = weak.lock();
      if (!self) return;
      // The level goes to the main text and to the texts of the single beams before the layer is
      // updated. Each pointer is loaded once into a local, because clearSession may store null in
      // it meanwhile; the local keeps the object alive to the end of its use.
      if (const std::shared_ptr<SplTextGenerator> generator = self->mSplTextGenerator.load()) {
        generator->SetOmniValue(level);
      }
      if (const std::shared_ptr<ZQLBeamLevelTexts> levels = self->mBeamLevelTexts.load()) levels->SetOmniValue(level);
      self->updateBeamLayer();
    }));
  }
  if (viewPreferencesController) {
    // Carries the user's choices from the preferences to the camera and the map; the opposite way
    // is taken once at the end of setSession.
    viewPreferencesController->setDelegateBlock([weak](ZQLViewPreferencesController& preferences) {
      const auto self = weak.lock();
      CameraView* camera = self ? self->MainCameraView() : nullptr;
      if (camera == nullptr) return;
      camera->SetAutomaticRotationEnabled(preferences.autoRotationEnabled());
      camera->SetGrayscale(!preferences.isInColorMode());
      if (self->mSoundVisualization) self->mSoundVisualization->SetContoursOn(preferences.isShowingContours());
      // Index 0 is the main camera and 1 the other one. With a single camera the index is left
      // alone.
      if (preferences.hasMultipleCameras()) camera->SelectCameraIndex(preferences.isShowingMainCamera() ? 0 : 1);
    });
  }
  // Must follow the connection to the environment's change signal: a missing temperature is only
  // written to the environment and reaches mLastTemperature through that signal.
  ReadEnvironment();
  if (temperatureSlider != nullptr) {
    temperatureSlider->setDoubleValue(mLastTemperature);
    tempSliderChanged();
  }
  setDistanceSliderValue(mLastHeight);
  updateLabels();
  if (frameDelayCheckBox != nullptr) {
    // Set after ReadEnvironment has filled in the stored state, so the block is not yet there
    // while the box is being filled.
    frameDelayCheckBox->setToggleChangedBlock([weak] {
      if (const auto self = weak.lock()) self->frameDelayChanged();
    });
  }
  if (plottingSegmentedControl != nullptr) {
    // Stays off until showSource finds a source that may have a sound map.
    plottingSegmentedControl->setEnabled(false);
  }
  if (mSoundLevelEstimator) {
    // The signals connected above report changes only, so the estimator is given the values in
    // force now.
    mSoundLevelEstimator->SetSoundPowerAveraging(mSoundVisualization->GetSoundPowerAverage());
    mSoundLevelEstimator->SetSoundWeighting(mSoundVisualization->GetSoundWeighting());
  }
  if (CameraView* camera = MainCameraView()) {
    // Reset before panZoomChangedSignal is connected, so the reset itself does not reach the
    // preferences through that slot. They are filled below from the state it leaves.
    camera->ResetUI();
    // Resetting pan, zoom or rotation switches the automatic rotation off: the preferences show it.
    mScopedConnections.push_back(ZqScopedConnection::Create(camera->panZoomChangedSignal.connect([weak] {
      ZQLCocoaDispatch::dispatchAsync([weak] {
        const auto self = weak.lock();
        CameraView* view = self ? self->MainCameraView() : nullptr;
        if (view != nullptr && self->viewPreferencesController) {
          self->viewPreferencesController->setAutoRotationEnabled(view->AutomaticRotationEnabled());
        }
      });
    })));
    if (viewPreferencesController) {
      // The preferences speak of colour and the camera of grayscale, so the value is turned round
      // here as well as in the delegate block above.
      viewPreferencesController->setIsInColorMode(!camera->IsGrayscale());
      viewPreferencesController->setAutoRotationEnabled(camera->AutomaticRotationEnabled());
      viewPreferencesController->setIsShowingContours(mSoundVisualization->GetContoursOn());
      viewPreferencesController->setHasMultipleCameras(camera->MultiCameraSupport());
      viewPreferencesController->setIsShowingMainCamera(camera->GetSelectedCameraIndex() == 0);
    }
  }
}

namespace {

// A stored temperature or distance; an infinite or not-a-number one (written by an older version)
// counts as none.
double FiniteValue(const ZqValue& value) {
  const double number = value.GetDouble();
  if (!std::isfinite(number)) throw std::invalid_argument("not a finite number");
  return number;
}

}  // namespace

// Each value has its own try block, so an unreadable one does not keep the others from being read.
void ZQLCocoaControlViewController::ReadEnvironment() {
  try {
    mLastTemperature = FiniteValue(mUserEnvironment->GetEnvironmentValue(kTemperatureKey));
  } catch (const std::exception&) {
    // The change signal brings the value in.
    mUserEnvironment->SetEnvironmentValue(kTemperatureKey, ZqValue(kDefaultTemperature));
  }
  try {
    mLastHeight = FiniteValue(mUserEnvironment->GetEnvironmentValue(kDistanceKey));
  } catch (const std::exception&) {
    // The default is stored and also set directly, so the distance is valid as soon as this
    // returns, whenever the change signal arrives.
    mUserEnvironment->SetEnvironmentValue(kDistanceKey, ZqValue(kDefaultDistance));
    mLastHeight = kDefaultDistance;
  }
  try {
    const bool delay = mUserEnvironment->GetEnvironmentValue(kFrameDelayKey).GetBoolean();
    if (frameDelayCheckBox != nullptr) frameDelayCheckBox->setSelected(delay);
    if (videoController && videoController->mainView()) {
      videoController->mainView()->GetCameraView()->SetShouldCalculateFrameDelay(delay);
    }
  } catch (const std::exception&) {
    // Both stay as they are.
  }
}

// Only the keys contained in the change are taken over. The temperature and the frame delay take
// effect on the calling thread, while the controls are updated on the main queue. A value of the
// wrong kind ends the reading with a warning; what was taken over before it stays, and the sliders
// are refreshed all the same.
void ZQLCocoaControlViewController::environmentValuesChanged(const ZqKeyValueList& values) {
  try {
    if (values.HasKey(kTemperatureKey)) {
      mLastTemperature = values.Get(kTemperatureKey).GetDouble();
      ApplyEnvironmentToSources(mLastTemperature);
    }
    if (values.HasKey(kFrameDelayKey)) {
      const bool delay = values.Get(kFrameDelayKey).GetBoolean();
      if (CameraView* camera = MainCameraView()) camera->SetShouldCalculateFrameDelay(delay);
      const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
      // The box is a control and waits for the main queue; the camera got the value above without
      // that delay.
      ZQLCocoaDispatch::dispatchAsync([weak, delay] {
        const auto self = weak.lock();
        if (self && self->frameDelayCheckBox != nullptr) self->frameDelayCheckBox->setSelected(delay);
      });
    }
    if (values.HasKey(kDistanceKey)) mLastHeight = values.Get(kDistanceKey).GetDouble();
  } catch (const std::exception& error) {
    ZqPrintWarning("ZQLCocoaControlViewController: environment value of the wrong kind: %s", error.what());
  }
  // The stored values win over the sliders.
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak] {
    const auto self = weak.lock();
    if (!self) return;
    // The members are read when the block runs, not when it was queued, so after several quick
    // changes each block shows the latest values.
    self->setDistanceSliderValue(self->mLastHeight);
    if (self->temperatureSlider != nullptr) self->temperatureSlider->setDoubleValue(self->mLastTemperature);
    self->updateLabels();
  });
}

// The user's click is stored in the environment and applied to the camera directly. The change
// signal may bring the same value round again, which sets it a second time to no effect. After
// clearSession there is no environment and the click is ignored.
void ZQLCocoaControlViewController::frameDelayChanged() {
  if (frameDelayCheckBox == nullptr || !mUserEnvironment) {
    return;
  }
  const bool delay = frameDelayCheckBox->selected();
  mUserEnvironment->SetEnvironmentValue(kFrameDelayKey, ZqValue(delay));
  if (videoController && videoController->mainView()) {
    videoController->mainView()->GetCameraView()->SetShouldCalculateFrameDelay(delay);
  }
}

void ZQLCocoaControlViewController::SpeechMutingChanged(bool muted) {
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  // The privacy view is optional and belongs to the main queue, whichever thread reports the
  // muting.
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, muted] {
    const auto self = weak.lock();
    if (self && self->privacyView != nullptr) self->privacyView->setBannerShown(muted);
  });
}

// Runs for a newly chosen source and for the choice of none. What belonged to the last source is
// cut first, then the display is built up or reset, and at the end WatchSource ties level
// estimate, polygon and sample rate to the watched array.
void ZQLCocoaControlViewController::selectedSourceChanged(const ZqKeyValueList& selection) {
  {
    std::lock_guard<std::mutex> lock(mPassMutex);
    mSelectedSource = selection.Get("selectedsource").GetString();
  }
  const std::string watched = selection.HasKey("streamGroupSourceIdentifier")
                                  ? selection.Get("streamGroupSourceIdentifier").GetString()
                                  : std::string("*");
  // Cut before the polygon is cleared below, so the last source raises no further change of it.
  mLimitationPolygonConnection = ZqScopedConnection();
  // Without this the connection added further down would pile up, and a new beam would be handled
  // once for each source chosen so far.
  mBeamAddRemoveConnections.clear();
  // The last source's restriction goes with it; a watched array source brings its own.
  if (CameraView* camera = MainCameraView()) camera->SetLimitationPolygon(StreamGroupSource::Polygon());
  const std::shared_ptr<VideoSourceView> main = videoController ? videoController->mainView() : nullptr;
  const std::shared_ptr<ZqSpatialProcessingGraph> graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr;
  if (mSelectedSource != SignalPathSessionResource::kSourceNone) {
    mSignalPath->UpdateWithLastSelectedValues();
    const std::shared_ptr<StreamGroupSource> source = mSignalPath->GetMainStreamGroupSource();
    if (videoController) {
      // The old source's groups leave the picture before showSource connects the new ones.
      videoController->disconnectVideoGroups();
    }
    const bool array = showSource(source);
    // Beams are shown and aimed in the picture of an array only.
    if (const auto beams = main ? main->GetBeamControlLayer() : nullptr) beams->SetBeamDisplayEnabled(array);
    ZQLParametricEqualizerController* equalizer =
        audioStackController ? audioStackController->parametericEqualizerController() : nullptr;
    // Three cases: with a beam in the graph the equalizer is tied to the first one and the default
    // preset; without beams it is reset if the source is no array; an array that has no beams yet
    // leaves it as it is.
    if (graph && graph->BeamCount() > 0 && equalizer != nullptr) {
      equalizer->setSignalPath(graph, graph->GetBeams().begin()->second,
                               ZqEngine::GetMainModule().GetConfigParameters().defaultEqualizerPreset);
    } else if (equalizer != nullptr && !array) {
      equalizer->reset();
    }
    // The beams get the current distance and the starting band here; later changes of the map's
    // band reach a single beam through FrequencySelectionChanged.
    AimBeams();
    // With several beams it is left to the selection which one the spectrum shows.
    if (graph && graph->BeamCount() == 1) selectBeamForFFTs(graph->GetBeams().begin()->second);
    if (main) {
      if (const auto layer = main->GetPlottingControllerLayer()) layer->SetHidden(false);
    }
    // The spectrum follows every beam the user adds.
    if (graph) {
      const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
      mBeamAddRemoveConnections.push_back(
          ZqScopedConnection::Create(graph->ConnectToProcessingElementAddedSignal([weak](std::shared_ptr<ZqBeam> beam) {
            if (const auto self = weak.lock()) self->selectBeamForFFTs(beam);
          })));
    }
  } else {
    // With no source chosen, whatever showed one goes back to its idle state: the banner, the
    // spectrum, the picture, the map switch, the equalizer and the plotting controls.
    if (privacyView != nullptr) privacyView->setBannerShown(false);
    selectBeamForFFTs(nullptr);
    if (videoController) {
      videoController->resetUi();
      videoController->disconnectVideoGroups();
    }
    if (plottingSegmentedControl != nullptr) plottingSegmentedControl->setEnabled(false);
    if (ZQLParametricEqualizerController* equalizer =
            audioStackController ? audioStackController->parametericEqualizerController() : nullptr) {
      equalizer->reset();
    }
    if (main) {
      if (const auto layer = main->GetPlottingControllerLayer()) layer->SetHidden(true);
    }
  }
  // A recording left while paused must not hold the next source's spectrum.
  setPlaystate("Playing");
  if (mSoundLevelEstimator) {
    // The estimator and the stream identifiers are emptied before WatchSource, which fills them
    // again only if it finds an array source. A source without an array thus leaves both empty.
    mSoundLevelEstimator->TeardownSoundLevel();
  }
  mStreamIdentifiers.clear();
  WatchSource(watched);
}

// Aims each beam straight ahead at the current distance and gives it the starting band. The two
// loops are separate, so a failure while aiming still lets every beam get its band.
void ZQLCocoaControlViewController::AimBeams() {
  const std::shared_ptr<ZqSpatialProcessingGraph> graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr;
  if (!graph) {
    return;
  }
  try {
    const float distance = static_cast<float>(mLastHeight.load());
    for (const auto& [key, beam] : graph->GetBeams()) {
      const std::shared_ptr<SpatialController> controller = beam->GetSpatialController();
      if (controller && controller->HasMainControllable()) {
        // The focal point lies on the z axis: a distance of 2.5 gives (0, 0, 2.5).
        controller->GetMainControllable()->SetFocalPoint(ZqPoint3<float>(0.0f, 0.0f, distance));
      }
    }
  } catch (const std::exception&) {
    ZqPrintWarning("No distance in the environment value");
  }
  for (const auto& [key, beam] : graph->GetBeams()) {
    // The starting band reaches from 1 kHz to 5 kHz.
    SetBand(*beam, 1000.0, 5000.0);
  }
}

void ZQLCocoaControlViewController::SetBand(ZqBeam& beam, double lowHz, double highHz) {
  const std::shared_ptr<OutputEffectNode> output = beam.GetOutputEffectNode();
  const std::shared_ptr<ParametricEqualizerConfig> equalizer =
      output ? output->GetParametricEqualizerConfig() : nullptr;
  if (!equalizer) {
    return;
  }
  // The highpass takes the lower edge and the lowpass the upper one, so what lies between them is
  // heard: 1000 and 5000 pass 1 to 5 kHz. Either filter may be missing, and the other is then
  // still set.
  if (const auto highpass = equalizer->GetHighpassFilter()) highpass->SetCutoffFrequency(lowHz);
  if (const auto lowpass = equalizer->GetLowpassFilter()) lowpass->SetCutoffFrequency(highHz);
}

void ZQLCocoaControlViewController::FrequencySelectionChanged(float lowHz, float highHz) {
  const std::shared_ptr<ZqSpatialProcessingGraph> graph = mSignalPath ? mSignalPath->GetSignalPath() : nullptr;
  // The band of the one beam follows the map's; with several beams each keeps its own.
  if (graph && graph->BeamCount() == 1) {
    SetBand(*graph->GetBeams().begin()->second, lowHz, highHz);
  }
}

// Looks the source up by its identifier among the synchronized ones. It returns early without a
// synchronizer, without a match or when the source has no array elements, and nothing is then set
// up for the level, the polygon or the sample rate.
void ZQLCocoaControlViewController::WatchSource(const std::string& identifier) {
  const std::shared_ptr<SourceSelection> selected = mSignalPath ? mSignalPath->GetSelectedResource() : nullptr;
  const std::shared_ptr<StreamDataSynchronizer> synchronizer =
      selected ? selected->GetStreamDataSynchronizer() : nullptr;
  if (!synchronizer || identifier == SignalPathSessionResource::kAnySource) {
    return;
  }
  std::shared_ptr<StreamGroupSource> source;
  for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
    if (synced.source && synced.source->GetUniqueIdentifier() == identifier) {
      source = synced.source;
      break;
    }
  }
  const std::shared_ptr<const ArrayGroup> arrayGroup = source ? source->GetArrayGroup() : nullptr;
  if (!arrayGroup || arrayGroup->GetNumberOfArrayGroupElements() == 0) {
    return;
  }
  if (mSoundLevelEstimator) {
    mSoundLevelEstimator->SetupSoundLevel(source, arrayGroup);
  }
  // The polygon is taken from the same source as the level, and only from one that has an array.
  WatchLimitationPolygon(*source);
  const std::shared_ptr<VideoSourceView> main = videoController ? videoController->mainView() : nullptr;
  const std::shared_ptr<PlottingControllerLayer> plotting = main ? main->GetPlottingControllerLayer() : nullptr;
  // Only the first group in sorted order is looked at: the break at the end of the body leaves the
  // loop whether or not that group has an ArrayAudio stream.
  for (const auto& group : source->GetSortedArrayInputStreamGroups()) {
    if (const auto stream = group->GetFirstBlockInputStreamOfType("ArrayAudio")) {
      mStreamIdentifiers.insert(stream->GetStreamIdentifier());
      float rate = 0.0f;
      // A group without the attribute has no known rate.
      const ZqKeyValueList attributes = group->GetInputStreamGroupAttributes();
      std::istringstream text(attributes.HasKey("ArraySampleRate") ? attributes.Get("ArraySampleRate").GetString()
                                                                   : std::string());
      // The number at the start of the text counts: "48000" gives 48000, while an empty text or
      // one that starts with letters gives 0, which stands for an unknown rate.
      if (!(text >> rate)) rate = 0.0f;
      if (plotting) plotting->SetSampleRate(rate);
    }
    break;
  }
}

void ZQLCocoaControlViewController::WatchLimitationPolygon(StreamGroupSource& source) {
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  // Connected before the present polygon is read below, so a change in the meantime is not lost.
  // Assigning the new connection also drops the one to the last source.
  mLimitationPolygonConnection = source.ConnectToLimitationPolygonChanged([weak](StreamGroupSource::Polygon polygon) {
    ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, polygon = std::move(polygon)] {
      const auto self = weak.lock();
      // The camera is looked up when the block runs, so a change still finds its way if there was
      // no camera at the time of connecting.
      if (CameraView* camera = self ? self->MainCameraView() : nullptr) camera->SetLimitationPolygon(polygon);
    });
  });
  CameraView* camera = MainCameraView();
  if (camera == nullptr) {
    return;
  }
  const ZqKeyValueList attributes = source.GetStreamGroupSourceAttributes();
  if (!attributes.HasKey("LimitationPolygon")) {
    // A source that brings no polygon of its own uses its default one.
    camera->SetLimitationPolygon(source.GetDefaultLimitationPolygon());
    return;
  }
  try {
    // Live sources give {"points": [...]}, played recordings the list of points itself.
    const ZqValue& value = attributes.Get("LimitationPolygon");
    const ZqValueList& listed = value.GetValueType() == ZqValue::ZqValueType::ValueList
                                    ? value.GetValueList()
                                    : value.GetKeyValueList().Get("points").GetValueList();
    // All points are read before the camera is touched, so one bad point leads to the default
    // polygon and not to half of the stored one.
    std::vector<ZqPoint3<float>> points;
    for (const ZqValue& point : listed) {
      points.push_back(ZqPoint3Serializer<float>::FromValue(point));
    }
    camera->SetLimitationPolygon(StreamGroupSource::Polygon(std::move(points)));
  } catch (const std::exception& error) {
    // A damaged attribute must not leave the previous source's restriction in place.
    ZqPrintError("The limitation polygon of %s cannot be read (%s); the source's default polygon is used",
                 source.GetUniqueIdentifier().c_str(), error.what());
    camera->SetLimitationPolygon(source.GetDefaultLimitationPolygon());
  }
}

// Brings the controls in line with the map's method. Blocks run later on the main queue, so the
// method is carried along as it was when the signal came.
void ZQLCocoaControlViewController::plottingSourceChanged(int mode) {
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  ZQLCocoaDispatch::dispatchAsync([weak, mode] {
    const auto self = weak.lock();
    if (!self) return;
    const bool mapped = mode != ZqSoundVisualization::VisualizationModeOff;
    if (mapped) {
      const bool narrowband = mode == ZqSoundVisualization::VisualizationModeNarrowbandCapon;
      for (const auto& spectrum : {self->spectrumPlotController, self->listeningSpectrumPlotController}) {
        // The narrowband method is set by the centre of its band, the other methods by the two
        // edges.
        if (spectrum) spectrum->setFrequencyMode(narrowband ? BandCentre : BandEdges);
      }
      if (narrowband && self->mSoundVisualization) {
        const auto [low, high] = self->mSoundVisualization->GetFrequencySelection();
        // The mean of the logarithms is the geometric mean: for 1000 and 4000 Hz the centre is
        // 2000 Hz, and the new band runs from about 1905 to 2100 Hz.
        const float centre = std::pow(10.0f, (std::log10(low) + std::log10(high)) * 0.5f);
        // A lower edge of 0 has the logarithm minus infinity and gives a centre of 0, and a
        // negative edge gives no number at all. In both cases the band stays as it is.
        if (std::isfinite(centre) && centre > 0.0f) {
          self->mSoundVisualization->SetFrequencySelection(centre / 1.05f, centre * 1.05f);
        }
      }
    }
    // Switching the map off clears the switch and hides the panel but leaves the band and the
    // spectrum's frequency mode untouched.
    if (self->plottingSegmentedControl != nullptr) self->plottingSegmentedControl->setSelected(mapped, 0);
    if (self->plottingControlPanel != nullptr) self->plottingControlPanel->setHidden(!mapped);
  });
}

void ZQLCocoaControlViewController::updateCameraView(bool beamMoved) {
  const std::weak_ptr<ZQLCocoaControlViewController> weak = weak_from_this();
  // The camera's signal may come from the drawing; the post-processing is updated on the main
  // queue.
  ZQLCocoaDispatch::dispatchOnMainQueueIfNeeded([weak, beamMoved] {
    if (const auto self = weak.lock()) self->updatePostProcessing(beamMoved);
  });
}

void ZQLCocoaControlViewController::updateCameraLens() {
  CameraView* camera = MainCameraView();
  const std::shared_ptr<const CameraLens> lens = camera ? camera->GetCameraLens() : nullptr;
  // Without a lens the audio stack keeps the one it was given last.
  if (lens && audioStackController) audioStackController->setCameraLens(lens);
}

bool ZQLCocoaControlViewController::isFendralEndfireCam() const {
  CameraView* camera = MainCameraView();
  const std::shared_ptr<const CameraLens> lens = camera ? camera->GetCameraLens() : nullptr;
  if (!lens) {
    return false;
  }
  const std::shared_ptr<VideoSourceView> main = videoController ? videoController->mainView() : nullptr;
  const std::shared_ptr<BeamControlLayer> beams = main ? main->GetBeamControlLayer() : nullptr;
  // All conditions have to hold: a beam controller exists, the beams can be steered vertically,
  // and the camera's orientation has a y of exactly 1 or -1. A y of 0.99 already gives false.
  return beams && beams->GetController() && beams->HasVerticalSteering() &&
         std::fabs(lens->GetCameraOrientation().y) == 1.0f;
}

// Connects the source's video to the picture and returns whether the group shown is a microphone
// array. The caller uses the answer to switch the beams on or off, so a missing source or video
// controller counts as no array.
bool ZQLCocoaControlViewController::showSource(const std::shared_ptr<StreamGroupSource>& source) {
  if (!source || !videoController) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mPassMutex);
    // A source that is shown while none is selected is taken to be the live one.
    if (mSelectedSource == SignalPathSessionResource::kSourceNone)
      mSelectedSource = "com.brellix.session.LiveSessionResource";
  }
  std::shared_ptr<InputStreamGroup> group;
  try {
    // A source may throw here for want of a main video group. That is only logged, and the first
    // of its groups is tried next.
    group = source->GetMainVideoInputStreamGroup();
  } catch (const std::exception& error) {
    ZqPrintWarning("No main video group of %s: %s", source->GetUniqueIdentifier().c_str(), error.what());
  }
  if (!group) {
    // A source without any input stream group has no group to show.
    const auto groups = source->GetInputStreamGroups();
    if (!groups.empty()) group = groups.front();
  }
  if (group) {
    // Connected before the lens is read below, as the lens has to be that of the new picture.
    videoController->connectMainVideoGroup(group, source->GetUniqueIdentifier());
  }
  // The focal distance is measured from the main picture's camera.
  if (audioStackController && videoController->mainView()) {
    audioStackController->setCameraLens(videoController->mainView()->GetCameraView()->GetCameraLens());
  }
  std::map<std::string, std::shared_ptr<InputStreamGroup>> secondary;
  for (const auto& video : source->GetSecondaryVideoInputStreamGroup()) {
    secondary[source->GetUniqueIdentifier()] = video;
  }
  videoController->connectAuxillaryVideoGroups(secondary);
  // The test is made on the group actually shown, so the first group taken for want of a main one
  // counts too. Without any group the result is false.
  const bool array = group && group->GetType() == "MicrophoneArray";
  if (plottingSegmentedControl != nullptr) {
    // An end-fire camera looks along the array: no sound map over its picture.
    if (array && !isFendralEndfireCam()) {
      setPlotButtonEnabled(true);
    } else {
      plottingSegmentedControl->setSelected(false, 0);
      plottingSegmentedControl->setEnabled(false);
    }
  }
  return array;
}

// The first half of closing a session: signals are cut, work in progress is cancelled, and only
// then is the queue waited for. The session's objects must still be there, because jobs on the
// queue may be using them; clearSession lets them go afterwards.
void ZQLCocoaControlViewController::willClearSession() {
  // The calculator leaves the spectrum's beam.
  selectBeamForFFTs(nullptr);
  mStreamIdentifiers.clear();
  // Cut before the post-processing is stopped, so that no signal starts a new pass meanwhile.
  mScopedConnections.clear();
  mBeamAddRemoveConnections.clear();
  mLimitationPolygonConnection = ZqScopedConnection();
  ++mCurrentPostProcessingCounter;
  checkAndResetPostProcessing(false);
  ++mCurrentPostProcessingCounter;
  {
    std::lock_guard<std::mutex> lock(mPassMutex);
    mPlaystate = "Playing";
  }
  // The timer waits for a call in progress; the queue then runs out before the session goes.
  mPostProcessingTimer.reset();
  // The mutex is held only while the weak pointer is turned into a shared one. Cancel runs after
  // its release, and the shared pointer keeps the endpoint alive during the call.
  if (const std::shared_ptr<OfflineAudioEndpoint> running = [this] {
        std::lock_guard<std::mutex> lock(mPassMutex);
        return mCurrentDetachedEndpoint.lock();
      }()) {
    running->Cancel();
  }
  // A search for the picture waits for the reader, which may be filling far ahead.
  if (const std::shared_ptr<StreamsSelection> searching = [this] {
        std::lock_guard<std::mutex> lock(mPassMutex);
        return mCurrentImageSelection.lock();
      }()) {
    searching->Cancel();
  }
  if (mPostProcessingQueue) {
    // An empty job is put behind those already queued, and waiting for it lets them finish. The
    // cancelling above has to come first, or the wait would last as long as the running pass. A
    // future that is not valid must not be waited for.
    auto drained = mPostProcessingQueue->EmplaceWork([] {});
    if (drained.valid()) drained.wait();
  }
  if (mSoundLevelEstimator) {
    mSoundLevelEstimator->TeardownSoundLevel();
  }
}

std::shared_ptr<ZQLPlotterController> ZQLCocoaControlViewController::plotterController() {
  // Made on first use. The plotter controller points back weakly, because this controller owns it
  // and neither would go otherwise.
  if (!mPlotterController) {
    mPlotterController = std::make_shared<ZQLPlotterController>();
    mPlotterController->controller = weak_from_this();
    // The slider may be used only while post-processing is not disabled; a controller made late
    // takes over the state in force.
    if (mPlotterController->frequencySlider) mPlotterController->frequencySlider->setEnabled(!mDisablePostprocessing);
  }
  return mPlotterController;
}

// The second half of closing a session, to be called when willClearSession has cut the signals and
// emptied the queue. The session itself goes last, after the objects that were obtained from it.
void ZQLCocoaControlViewController::clearSession() {
  if (videoController) {
    videoController->clearSession();
  }
  // A spectrum still on its way is not drawn.
  if (spectrumPlotController) spectrumPlotController->clearSession();
  if (listeningSpectrumPlotController) listeningSpectrumPlotController->clearSession();
  mFFTCalculatorEffect.reset();
  mSoundLevelEstimator.reset();
  mFileResource.reset();
  mSoundVisualization.reset();
  mMutingStatusConnection = ZqScopedConnection();
  mSignalPath.reset();
  mUserEnvironment.reset();
  {
    std::lock_guard<std::mutex> lock(mPassMutex);
    mPostProcessingQueue.reset();
  }
  // A slot that loaded the pointer just before keeps its object until it is done, while one that
  // comes later finds null and skips its work.
  mSplTextGenerator.store(nullptr);
  // The texts hold the graph themselves, so they can still take their effects and taps off the
  // beams although mSignalPath was let go above.
  mBeamLevelTexts.store(nullptr);
  mEngine = nullptr;
  mSession.reset();
}
