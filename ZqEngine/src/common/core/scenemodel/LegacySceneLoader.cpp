/*
 * Converts a legacy scene into a ZqScene: the first key frame supplies the initial states, and
 * later ones become timed transitions. A small function per kind of state derives it from a key
 * frame, and a Kind record ties that function to the scene, source or audio track that receives
 * the result. LoadLegacyScene visits the frames in time order and adds a state only when it
 * differs from the last one added for its kind. The walk has no end test of its own; it stops when
 * the search for a next frame throws.
 */
#include <core/scenemodel/LegacySceneLoader.h>

#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/state/ZqProcessingBeamConfigState.h>
#include <core/listening/state/ZqProcessingBeamEqualizerState.h>
#include <core/listening/state/ZqProcessingBeamOutputState.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/scenemodel/LegacyScene.h>
#include <core/scenemodel/ZqScene.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/visualization/controller/ZqSoundVisualizationDynamicAndViewState.h>
#include <core/visualization/controller/ZqSoundVisualizationFrequencyAndWeightingState.h>
#include <core/visualization/controller/ZqSoundVisualizationPlotterState.h>

#include <zqf/io/ZqInputStream.h>
#include <zqf/log/ZqLog.h>
#include <zqf/value/ZqValue.h>

#include <algorithm>
#include <exception>
#include <vector>

namespace {

using StatePtr = std::shared_ptr<ZqSceneState>;

// Beam 0 of the key frame; a default beam when it has none.
const legacy::BeamformerState& BeamZero(legacy::KeyFrame& frame) {
  // try_emplace returns the beam already there or inserts a default one, which is why the frame
  // must not be const. After this call beamformerStates is no longer empty, so any test for beams
  // has to be made earlier.
  return frame.beamformerStates.try_emplace(0).first->second;
}

// Pan, zoom, rotation and grayscale come from the frame. The rest is the same for every frame of a
// conversion, so only those four can lead to a new layout state.
StatePtr LayoutState(const legacy::KeyFrame& frame, const ZqSourceIdentifier& source) {
  ZqVideoLayoutState::VideoSource video;
  video.uniqueIdentifier = source.streamGroupSourceIdentifier;
  video.streamGroupIndex = 0;
  video.streamIndex = 1;
  video.pan = frame.videoViewState.pan;
  video.zoom = frame.videoViewState.zoom;
  video.rotation = frame.videoViewState.rotation;
  video.autorotate = false;
  video.grayScale = frame.videoViewState.grayscale;
  video.videoProjectionPresentation = 0;
  return std::make_shared<ZqVideoLayoutState>(ZqVideoLayoutState::VideoLayout_1x1,
                                              std::vector<ZqVideoLayoutState::VideoSource>{video});
}

StatePtr TemperatureState(const legacy::KeyFrame& frame) {
  // Frames that carry no recorded temperature are given 20.0.
  const double temperature = frame.userEnvironment.HasKey("OutsideTemperatureDuringRecording")
                                 ? frame.userEnvironment.Get("OutsideTemperatureDuringRecording").ConvertToDouble()
                                 : 20.0;
  return std::make_shared<ZqTemperatureState>(temperature);
}

StatePtr BeamTypeState() {
  return std::make_shared<ZqProcessingBeamConfigState>(ZqBeamTypes::DAS, "highQualityListening",
                                                       BeamformingConfiguration::HighQualityAudio);
}

// Clone gives the state an equalizer object separate from the one held by the key frame.
StatePtr EqualizerState(legacy::KeyFrame& frame) {
  return std::make_shared<ZqProcessingBeamEqualizerState>(BeamZero(frame).equalizer->Clone());
}

// Only the gain is taken from the beam; the other arguments are the same for every frame.
StatePtr OutputState(legacy::KeyFrame& frame) {
  return std::make_shared<ZqProcessingBeamOutputState>(BeamZero(frame).gainInDb, 0.0f, false, false, false);
}

// Produces a single steering point named "main" at the focal point of beam 0.
StatePtr FocusState(legacy::KeyFrame& frame) {
  return std::make_shared<SpatialControllerState>(
      SpatialControllerState::Points{{"main", {"RegularSteering", BeamZero(frame).focalPoint}}});
}

// Null both for a frame without a plotter and for one of the other class, since dynamic_cast
// passes a null pointer through. Callers therefore need no separate test.
const legacy::BroadbandPlotterState* Broadband(const legacy::KeyFrame& frame) {
  return dynamic_cast<const legacy::BroadbandPlotterState*>(frame.intensityPlotterState.get());
}

const legacy::NarrowbandPlotterState* Narrowband(const legacy::KeyFrame& frame) {
  return dynamic_cast<const legacy::NarrowbandPlotterState*>(frame.intensityPlotterState.get());
}

StatePtr PlotterState(const legacy::KeyFrame& frame) {
  if (Broadband(frame) != nullptr) {
    return std::make_shared<ZqSoundVisualizationPlotterState>(
        ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum,
        BeamformingConfiguration::BroadbandPlottingLowResolution, "bespoke");
  }
  if (Narrowband(frame) != nullptr) {
    return std::make_shared<ZqSoundVisualizationPlotterState>(ZqSoundVisualization::VisualizationModeNarrowbandCapon,
                                                              BeamformingConfiguration::NarrowbandPlotting, "bespoke");
  }
  // Reached when the frame has no plotter, for instance because its id was not one of the two
  // known to KeyFrame.
  return std::make_shared<ZqSoundVisualizationPlotterState>(ZqSoundVisualization::VisualizationModeOff,
                                                            BeamformingConfiguration::Unknown, "bespoke");
}

// The numbers are cast to ZqWeightings::SoundWeighting by FrequencyState, so they must follow the
// values of that enum. The match is exact, and an empty or unknown text gives -1.
int WeightingOf(const std::string& text) {
  if (text == "a-weighting") return 0;
  if (text == "b-weighting") return 1;
  if (text == "c-weighting") return 2;
  if (text == "no-weighting") return 3;
  if (text == "no-weighting-Pa") return 4;
  return -1;
}

// Works like WeightingOf, but its numbers have to follow ZqWeightings::SoundPowerAverage.
int AveragingOf(const std::string& text) {
  if (text == "PlotModeImpulse") return 0;
  if (text == "PlotModeFast") return 1;
  if (text == "PlotModeSlow") return 2;
  return -1;
}

StatePtr FrequencyState(const legacy::KeyFrame& frame) {
  // This band and a default quad remain in force when the frame has no plotter.
  float lower = 500.0f;
  float upper = 6000.0f;
  ZqQuad3<float> quad;
  if (const auto* broadband = Broadband(frame)) {
    // The names cross over here: a highpass filter sets the lower end of the band and a lowpass
    // filter the upper. Highpass 800 and lowpass 4000 give the band 800 to 4000.
    lower = broadband->highpassFrequency;
    upper = broadband->lowpassFrequency;
    quad = broadband->plottingQuad;
  } else if (const auto* narrowband = Narrowband(frame)) {
    // A narrowband plotter has one frequency, expressed as a band whose two ends coincide.
    lower = upper = narrowband->narrowbandFrequency;
    quad = narrowband->plottingQuad;
  }
  return std::make_shared<ZqSoundVisualizationFrequencyAndWeightingState>(
      lower, upper, static_cast<ZqWeightings::SoundWeighting>(WeightingOf(frame.weighting)),
      static_cast<ZqWeightings::SoundPowerAverage>(AveragingOf(frame.plotMode)),
      frame.plottingViewSettings.sourceSuppressionEnabled, frame.plottingViewSettings.sourceSuppressionPoint, quad);
}

StatePtr DynamicsState(const legacy::KeyFrame& frame) {
  const legacy::PlottingViewSettings& view = frame.plottingViewSettings;
  ZqSoundVisualizationDynamicAndViewState::DynamicSettings dynamics;
  ZqSoundVisualization::SoundDynamicControl off;
  off.mode = ZqSoundVisualization::VisualizationModeOff;
  // The off mode gets an entry as well, with nothing set but its mode.
  dynamics[off.mode] = off;
  // Both modes are filled whatever plotter the frame has, so the table keeps the broadband and the
  // narrowband range side by side. They differ only in mode and dynamic; the thresholds and the
  // automatic flag are shared.
  for (const auto mode : {ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum,
                          ZqSoundVisualization::VisualizationModeNarrowbandCapon}) {
    ZqSoundVisualization::SoundDynamicControl control;
    control.mode = mode;
    control.automaticFromTop = view.automatic;
    control.dynamic =
        mode == ZqSoundVisualization::VisualizationModeBroadbandDelayAndSum ? view.broadDynamic : view.narrowDynamic;
    control.lowerdynamicThresholdIndB = 0.0;
    control.manualStart = view.dbLow;
    control.manualEnd = view.dbHigh;
    dynamics[mode] = control;
  }
  return std::make_shared<ZqSoundVisualizationDynamicAndViewState>(std::move(dynamics), view.contourPlotting, false);
}

// One state kind of the conversion: its owner, its rule and its last state.
struct Kind {
  // The rule takes a mutable frame because the beam rules go through BeamZero, which may insert a
  // beam.
  Kind(ZqSequenceableStates* kindOwner, std::function<StatePtr(legacy::KeyFrame&)> rule, bool ofBeam = false)
      : owner(kindOwner), make(std::move(rule)), beam(ofBeam) {}

  // Not owned. The scene, source and track are held by shared pointers in LoadLegacyScene, which
  // were created before the list of kinds and so outlive it.
  ZqSequenceableStates* owner;
  std::function<StatePtr(legacy::KeyFrame&)> make;
  // True for kinds that are skipped in frames without beams.
  bool beam;
  // The state most recently handed to the owner, not the one computed for the previous frame. The
  // first key frame fills it before any comparison.
  std::shared_ptr<const ZqSceneState> last;
};

}  // namespace

std::shared_ptr<ZqScene> LegacySceneLoader::LoadLegacyScene(const ZqSourceIdentifier& source,
                                                            std::shared_ptr<ZqInputStream> stream,
                                                            std::function<void(double)> progress) {
  auto scene = ZqScene::CreateEmpty();
  // The legacy parser reads the signature from the current position, so the stream is rewound
  // first.
  stream->SetReadPosition(0);
  // Parsing reports progress from 0.01 over a span of 0.59, which ends at the 0.6 where the
  // conversion takes over.
  const legacy::Scene legacyScene(stream, progress, 0.01, 0.59);
  scene->SetDescription(legacyScene.description);
  scene->SetName(legacyScene.name);
  const std::shared_ptr<ZqSceneSource> sceneSource =
      scene->CreateAndAddSource(source, legacyScene.start, legacyScene.end);

  // Throws for a scene without key frames. This lies outside the try block below, so the caller
  // gets the exception and no scene.
  legacy::KeyFrame first = legacyScene.GetFirstKeyFrame();
  // Taken before any rule runs, because BeamZero would add a beam to the frame and make this true.
  const bool beams = !first.beamformerStates.empty();
  std::shared_ptr<ZqAudioTrack> track;
  if (beams) {
    track = sceneSource->CreateAndAddAudioTrack("_beamformer_", legacyScene.start, legacyScene.end);
  }
  std::vector<Kind> kinds;
  // The capture by reference is valid because the kinds do not outlive this call.
  kinds.emplace_back(scene.get(), [&source](legacy::KeyFrame& frame) { return LayoutState(frame, source); });
  kinds.emplace_back(scene.get(), [](legacy::KeyFrame& frame) { return TemperatureState(frame); });
  if (beams) {
    kinds.emplace_back(
        track.get(), [](legacy::KeyFrame&) { return BeamTypeState(); }, true);
    kinds.emplace_back(track.get(), EqualizerState, true);
    kinds.emplace_back(track.get(), OutputState, true);
    kinds.emplace_back(track.get(), FocusState, true);
  }
  kinds.emplace_back(sceneSource.get(), [](legacy::KeyFrame& frame) { return PlotterState(frame); });
  kinds.emplace_back(sceneSource.get(), [](legacy::KeyFrame& frame) { return FrequencyState(frame); });
  kinds.emplace_back(sceneSource.get(), [](legacy::KeyFrame& frame) { return DynamicsState(frame); });
  for (Kind& kind : kinds) {
    StatePtr state = kind.make(first);
    // Keeping the first state as the last one means that a second frame with equal values adds
    // nothing.
    kind.last = state;
    kind.owner->AddState(std::move(state));
  }

  const double rangeSeconds = (legacyScene.end - legacyScene.start).GetSeconds();
  ZqTimestamp current = first.time;
  try {
    for (;;) {
      // The conversion's share continues from 0.6 and stays below 1.0, which means finished.
      const double walked = rangeSeconds > 0 ? (current - legacyScene.start).GetSeconds() / rangeSeconds : 1.0;
      // A 10 second scene at its fifth second reports 0.6 + 0.39 * 0.5 = 0.795. The clamp handles
      // key frames outside the scene's start and end, and an empty range counts as fully walked
      // instead of dividing by zero.
      progress(0.6 + 0.39 * std::clamp(walked, 0.0, 1.0));
      // Throws after the last frame, and that is the regular way out of this endless loop.
      legacy::KeyFrame frame = legacyScene.GetFirstKeyFrameAfter(current);
      // For interpolated frames the duration is the gap to the previous key frame: frames at 2 and
      // 5 seconds give 3. It is measured from the previous frame even if that frame added no state
      // of a given kind.
      const ZqTimeInterval duration = frame.type == 0 ? frame.time - current : ZqTimeInterval(0);
      // Beams only on the track made from the first key frame; without one, later beams have
      // nowhere to go and are left out.
      const bool frameBeams = !frame.beamformerStates.empty();
      for (Kind& kind : kinds) {
        // Without this skip, BeamZero would invent a default beam for the frame, and the track
        // would jump to its gain, equalizer and focus.
        if (kind.beam && !frameBeams) {
          continue;
        }
        StatePtr state = kind.make(frame);
        // Gains of 3, 3 and 5 in successive frames yield one transition, at the third.
        if (state->IsEqual(kind.last)) {
          continue;
        }
        kind.last = state;
        // A state that cannot be interpolated changes at once, even in an interpolated frame.
        kind.owner->AddStateTransition(state, frame.time,
                                       state->SupportsInterpolation() ? duration : ZqTimeInterval(0));
      }
      // Moves the search on; without it the same frame would be found forever.
      current = frame.time;
    }
  } catch (const std::exception& error) {
    // Runs at the normal end as well as after a failed conversion, so the message alone does not
    // mean an error. The states added so far stay in the returned scene.
    ZqPrintMessage("%s", error.what());
  }
  return scene;
}
