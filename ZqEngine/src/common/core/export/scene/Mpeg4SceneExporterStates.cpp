// The scene's states replayed while a mode renders: what changed since the last update is
// applied to its target and announced on the message callback.
#include <core/export/scene/Mpeg4SceneExporter.h>

#include <core/listening/beam/ZqBeam.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/scenemodel/ZqAudioTrack.h>
#include <core/scenemodel/ZqScene.h>
#include <core/scenemodel/ZqSceneSource.h>
#include <core/signalpath/DetachedSignalPath.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/beam/ZqBeamColorState.h>
#include <core/view/camera/CameraView.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <memory>
#include <string>

namespace {

// The state of the type in force at t when it is of that type; empty when the owner has none.
std::shared_ptr<const ZqSceneState> StateAt(const ZqSequenceableStates& states, const std::string& type,
                                            const ZqTimestamp& t) {
  // Asks for the type first, so that Get is called only for types the owner has.
  if (!states.Has(type)) return nullptr;
  std::shared_ptr<const ZqSceneState> state = states.Get(type, t);
  return state && state->GetStateType() == type ? state : nullptr;
}

// Like StateAt(), but gives a state only if it was updated between last and t. A result of another
// type counts as no change.
std::shared_ptr<const ZqSceneState> ChangedState(const ZqSequenceableStates& states, const std::string& type,
                                                 const ZqTimestamp& t, const ZqTimestamp& last) {
  std::shared_ptr<const ZqSceneState> state = states.GetIfUpdated(type, t, last);
  return state && state->GetStateType() == type ? state : nullptr;
}

// An empty pointer and a state of another class both come out empty, so callers need a single test
// after chaining it to ChangedState().
template <typename State>
std::shared_ptr<const State> Typed(std::shared_ptr<const ZqSceneState> state) {
  return std::dynamic_pointer_cast<const State>(std::move(state));
}

}  // namespace

// The track's id becomes the beam's key; UpdateForTime() later finds, updates and erases the beam
// by that id. The tap is connected only when WAV outputs exist. The video set-up uses this for the
// tracks at the scene's start, UpdateForTime() for those that appear later.
std::shared_ptr<ZqBeam> Mpeg4SceneExporter::CreateBeamForTrack(const std::string& key, const std::string& sourceId,
                                                               const StateSet& states) {
  std::shared_ptr<ZqBeam> beam =
      mSignalPath->CreateNewBeam(key, sourceId, mComplexity, ZqBeamTypes::DAS, 1, nullptr, states);
  if (mWavOutputs) ConnectBeamTap(beam);
  return beam;
}

void Mpeg4SceneExporter::ApplyTemperature(double temperatureCelsius, ZqTimestamp time, const std::string& text) {
  // The rendering plays the path's own copies of the recordings: they take the speed.
  if (StreamDataSynchronizer* synchronizer = mSignalPath ? mSignalPath->GetDataSynchronizer() : nullptr) {
    // Linear approximation of the speed of sound in air, in metres per second: 20 °C gives 20 *
    // 0.6 + 331.5 = 343.5.
    const double speed = temperatureCelsius * 0.6 + 331.5;
    for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
      if (synced.source) synced.source->SetSoundSpeed(speed);
    }
  }
  LogHumanReadableStateChange(time, text);
}

// Brings the targets from the last update to t: first the states of the whole scene, then those of
// each source active at t. The time of the last update moves only at the very end, so an early
// return or an exception leaves the interval open for the next call.
void Mpeg4SceneExporter::UpdateForTime(ZqTimestamp t) {
  if (!mScene) return;
  if (mSkipBeforeStart && t < mSceneStart) return;
  const ZqTimestamp last = mLastStateUpdate;
  const ZqScene& scene = *mScene;

  // The layout belongs to the scene's own camera. When the movie shows another chosen camera,
  // mMainView is false and layout changes are passed over.
  if (mCameraView && mMainView) {
    if (auto layout = Typed<ZqVideoLayoutState>(ChangedState(scene, ZqVideoLayoutState::kTypeName, t, last))) {
      mCameraView->SetState(layout);
      LogHumanReadableStateChange(t, layout->ToString());
    }
  }
  if (auto temperature = Typed<ZqTemperatureState>(ChangedState(scene, ZqTemperatureState::kTypeName, t, last))) {
    ApplyTemperature(temperature->GetTemperature(), t, temperature->ToString());
  }
  // Recognised by its type name alone and handed on without a cast; unlike the other states it is
  // not announced.
  if (auto graphState = ChangedState(scene, "ZqSpatialProcessingGraphState", t, last)) {
    if (mSignalPath) mSignalPath->SetStates({graphState});
  }

  for (const std::shared_ptr<ZqSceneSource>& source : scene.GetSourcesForTime(t)) {
    const std::string sourceId = source->SourceIdentifier().streamGroupSourceIdentifier;
    if (mBeamControlLayer && source->Has(ZqBeamColorState::kTypeName)) {
      if (auto colours = Typed<ZqBeamColorState>(ChangedState(*source, ZqBeamColorState::kTypeName, t, last))) {
        mBeamControlLayer->SetState(colours);
        LogHumanReadableStateChange(t, colours->ToString());
      }
    }
    // Everything below acts on beams or on the sound map, which are followed only while there is a
    // signal path; the beam colours above need none.
    if (!mSignalPath) continue;
    // Removals come before additions: if a track with the same id ends and starts again within one
    // interval, the other order would erase the new beam.
    for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksRemovedSinceLastUpdate(t, last)) {
      if (mSignalPath->HasBeam(track->GetTrackId())) mSignalPath->EraseBeam(track->GetTrackId());
      LogHumanReadableStateChange(t, kRemovedAudioTrack);
    }
    for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksAddedSinceLastUpdate(t, last)) {
      // A new beam has seen no earlier updates, so it gets each state in force at t, not just
      // those that changed since the last update.
      StateSet states;
      for (const std::string& key : track->GetAllStateKeys()) {
        if (auto state = StateAt(*track, key, t)) states.insert(state);
      }
      CreateBeamForTrack(track->GetTrackId(), sourceId, states);
      LogHumanReadableStateChange(t, kAddedAudioTrack);
      for (const auto& state : states) LogHumanReadableStateChange(t, state->ToString());
    }
    for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksForTime(t)) {
      StateSet changed;
      for (const std::string& key : track->GetAllStateKeys()) {
        // The insert tells whether the state is new to the set, so one found under two keys is
        // announced once.
        if (auto state = ChangedState(*track, key, t, last); state && changed.insert(state).second) {
          LogHumanReadableStateChange(t, state->ToString());
        }
      }
      // A track whose beam the graph does not hold (its creation failed) has nothing to follow.
      if (mSignalPath->HasBeam(track->GetTrackId())) mSignalPath->GetBeam(track->GetTrackId())->SetStates(changed);
    }
    if (mSoundVisualization) {
      const std::shared_ptr<StreamGroupSource> selected = mSoundVisualization->GetSelectedStreamGroupSource();
      // The sound map shows one recording, so plot states of the scene's other sources must not
      // reach it.
      if (selected && selected->GetUniqueIdentifier() == sourceId) {
        StateSet changed;
        for (const std::string& type :
             {ZqSoundVisualization::kPlotterStateType, ZqSoundVisualization::kFrequencyAndWeightingStateType,
              ZqSoundVisualization::kDynamicAndViewStateType}) {
          if (auto state = ChangedState(*source, type, t, last); state && changed.insert(state).second) {
            LogHumanReadableStateChange(t, state->ToString());
          }
        }
        if (!changed.empty()) mSoundVisualization->SetStates(changed);
      }
    }
  }
  mLastStateUpdate = t;
}

// Runs from the level display's callbacks whenever the weighting, the spectrum or the omni level
// changes.
void Mpeg4SceneExporter::RefreshBeamLevelText() {
  if (!mBeamControlLayer || !mSignalPath) return;
  // Scene updates may have erased every beam since the level display was connected.
  if (mSignalPath->BeamCount() == 0) return;
  // The text goes to the first beam, the same choice ConnectLevelDisplay() makes when it picks the
  // beam to measure.
  const std::string key = mSignalPath->GetBeams().begin()->first;
  mBeamControlLayer->SetBeamExtraText({{key, mSplTextGenerator.GenerateText()}});
}
