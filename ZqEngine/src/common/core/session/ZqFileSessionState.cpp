/*
 * Turns the state of a file session into one nested key-value list and back. The constructor fills
 * mState through the two Snapshot overloads, with entries for environment, plotting, playback,
 * signal path and camera, and Restore applies whichever of these it finds. Both directions go
 * through the resources of the session. A source has to be selected before beams can be restored,
 * because they are made on the main source.
 */
#include <core/session/ZqFileSessionState.h>

#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/state/ZqProcessingBeamConfigState.h>
#include <core/listening/state/ZqProcessingBeamEqualizerState.h>
#include <core/listening/state/ZqProcessingBeamNoiseSuppressionState.h>
#include <core/listening/state/ZqProcessingBeamOutputState.h>
#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqSceneStateRegistry.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/value/ZqKeyValuePair.h>
#include <zqf/value/ZqValue.h>
#include <zqf/value/ZqValueList.h>

#include <exception>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>

namespace {

// The environment values a state keeps, in this order.
constexpr const char* kEnvironmentKeys[] = {"OutsideTemperatureDuringRecording", "TargetDistanceFromArray",
                                            "TargetDistanceIsUsedForDelayingVideoFrame"};

// The beam states Restore makes again, by their entry names.
std::shared_ptr<ZqSceneState> BeamState(const std::string& name, const ZqKeyValueList& list) {
  // Built once, on the first call. Snapshot stores each state type a beam reports, whereas only
  // these five are made again.
  static const std::map<std::string, std::function<std::shared_ptr<ZqSceneState>(const ZqKeyValueList&)>> kFactories = {
      {"SpatialControllerState", &SpatialControllerState::CreateState},
      {"ZqProcessingBeamConfigState", &ZqProcessingBeamConfigState::CreateState},
      {"ZqProcessingBeamEqualizerState", &ZqProcessingBeamEqualizerState::CreateState},
      {"ZqProcessingBeamOutputState", &ZqProcessingBeamOutputState::CreateState},
      {"ZqProcessingBeamNoiseSuppressionState", &ZqProcessingBeamNoiseSuppressionState::CreateState},
  };
  const auto found = kFactories.find(name);
  // Null tells Restore to leave the entry out, so an unknown name is no error.
  return found == kFactories.end() ? nullptr : found->second(list);
}

}  // namespace

ZqFileSessionState::ZqFileSessionState(const std::string& filePath, const ZqFileSession& fileSession)
    : mFilePath(filePath) {
  // Either part may be null. Its entries are then missing from mState, and Restore skips what has
  // no entry.
  if (fileSession.session) {
    Snapshot(fileSession.session);
  }
  if (fileSession.cameraState) {
    Snapshot(fileSession.cameraState);
  }
}

void ZqFileSessionState::Snapshot(const std::shared_ptr<Session>& session) {
  const auto environment = session->GetSessionResource<UserEnvironment>();
  ZqKeyValueList environmentList;
  try {
    for (const char* key : kEnvironmentKeys) {
      // GetEnvironmentValue throws for a missing key. If TargetDistanceFromArray has no value, the
      // list holds just OutsideTemperatureDuringRecording, even when the third value exists.
      environmentList.Add({key, environment->GetEnvironmentValue(key)});
    }
  } catch (const std::exception&) {
    // A missing value ends the list there.
  }

  const auto visualization = session->GetSessionResource<PlottingResource>()->GetSoundVisualization();
  ZqKeyValueList plotterStates;
  for (const std::string& type : visualization->GetStateTypes()) {
    plotterStates.Add({type, visualization->GetState(type)->AsList()});
  }
  mState.Add({"environment", environmentList});
  mState.Add({"plotting", ZqKeyValueList{{"plotterStates", plotterStates}}});

  const auto file = session->GetSessionResource<FileSessionResource>();
  ZqKeyValueList playback;
  // The whole replies of both commands are stored; Restore picks currentPos, looping, startTime
  // and endTime out of them.
  playback.Add({"progress", file->HandleCommand("GetFileProgress", ZqKeyValueList())});
  playback.Add({"loop", file->HandleCommand("GetLooping", ZqKeyValueList())});
  mState.Add({"playback", playback});

  const auto path = session->GetSessionResource<SignalPathSessionResource>()->GetSignalPath();
  // Stays empty without a signal path, yet the entry is written all the same. Restoring it removes
  // the beams that are there and makes none.
  ZqValueList beams;
  if (path) {
    for (const auto& [key, beam] : path->GetBeams()) {
      ZqKeyValueList states;
      for (const std::string& type : beam->GetStateTypes()) {
        states.Add({type, beam->GetState(type)->AsList()});
      }
      // The type is stored by name, which Restore turns back into the enum value. The identifier
      // of the beam's source is not kept.
      beams.Add(ZqKeyValueList{{"key", ZqValue(beam->Key())},
                               {"type", ZqValue(ZqBeam::BeamformerTypeNameFromEnum(beam->GetBeamformerType()))},
                               {"interpolation", ZqValue(beam->GetBeamformerInterpolationFactor())},
                               {"states", states}});
    }
  }
  mState.Add({"signalpath", ZqKeyValueList{{"beams", beams}}});
}

void ZqFileSessionState::Snapshot(const std::shared_ptr<ZqVideoLayoutState>& cameraState) {
  mState.Add({"camera", cameraState->AsList()});
}

// Applies the entries in a fixed order, the beams last, so an exception from the signal path part
// comes after the other parts have been applied. Playback is not moved here: position and loop are
// only written to playbackState for the caller.
void ZqFileSessionState::Restore(ZqFileSession& fileSession, ZqPlaybackState& playbackState) const {
  if (mState.HasKey("environment")) {
    const auto environment = fileSession.session->GetSessionResource<UserEnvironment>();
    const ZqKeyValueList& values = mState.Get("environment").GetKeyValueList();
    // Uses the same key order as Snapshot, so a list cut at a missing value is restored up to that
    // same point. Each value goes through SetEnvironmentValue, which also stores and signals a
    // change.
    try {
      for (const char* key : kEnvironmentKeys) {
        environment->SetEnvironmentValue(key, values.Get(key));
      }
    } catch (const std::exception&) {
      // A missing value ends the restore of the environment there.
    }
  }
  if (mState.HasKey("plotting")) {
    const ZqKeyValueList& plotting = mState.Get("plotting").GetKeyValueList();
    if (plotting.HasKey("plotterStates")) {
      // A set of shared pointers is ordered by address, so the order in which the states were
      // stored is not kept.
      std::set<std::shared_ptr<const ZqSceneState>> states;
      for (const ZqKeyValuePair& entry : plotting.Get("plotterStates").GetKeyValueList()) {
        states.insert(
            ZqSceneStateRegistry::GetInstance().CreateSceneState(entry.Key(), entry.Value().GetKeyValueList()));
      }
      fileSession.session->GetSessionResource<PlottingResource>()->GetSoundVisualization()->SetStates(states);
    }
  }
  if (mState.HasKey("camera")) {
    fileSession.cameraState = std::make_shared<ZqVideoLayoutState>(mState.Get("camera").GetKeyValueList());
  }
  if (mState.HasKey("playback")) {
    const ZqKeyValueList& playback = mState.Get("playback").GetKeyValueList();
    // Held by value, since the default is a temporary that ends with the statement.
    const ZqKeyValueList progress = playback.GetDefault("progress", ZqValue()).GetKeyValueList();
    const ZqKeyValueList loop = playback.GetDefault("loop", ZqValue()).GetKeyValueList();
    playbackState.currentPosition = ZqTimestamp(progress.Get("currentPos").GetDouble());
    // An empty loop reply leaves the loop fields of playbackState as the caller set them.
    if (loop.Size() > 0) {
      playbackState.looping = loop.GetDefault("looping", ZqValue(false)).GetBoolean();
      playbackState.loopStart = loop.GetDefault("startTime", ZqValue(ZqTimestamp())).GetTimeStamp();
      playbackState.loopEnd = loop.GetDefault("endTime", ZqValue(ZqTimestamp())).GetTimeStamp();
    }
  }
  if (mState.HasKey("signalpath")) {
    const ZqValueList beams =
        mState.Get("signalpath").GetKeyValueList().GetDefault("beams", ZqValue(ZqValueList())).GetValueList();
    const auto signalPath = fileSession.session->GetSessionResource<SignalPathSessionResource>();
    const auto path = signalPath->GetSignalPath();
    const auto main = signalPath->GetMainStreamGroupSource();
    // Both checks come before EraseAllBeams, so a session that cannot take the beams keeps those
    // it has. A list without beams needs no source.
    if (!path) {
      throw std::runtime_error("ZqFileSessionState::Restore: the session has no signal path");
    }
    if (beams.Size() > 0 && !main) {
      throw std::runtime_error("ZqFileSessionState::Restore: no source to restore the beams on");
    }
    path->EraseAllBeams();
    for (const ZqValue& entry : beams) {
      const ZqKeyValueList& beam = entry.GetKeyValueList();
      std::set<std::shared_ptr<const ZqSceneState>> states;
      for (const ZqKeyValuePair& stored : beam.Get("states").GetKeyValueList()) {
        if (auto state = BeamState(stored.Key(), stored.Value().GetKeyValueList())) {
          states.insert(std::move(state));
        }
      }
      // The beam gets its stored key back, not a newly generated one as in SetupSignalPath, and is
      // bound to the source that is the main one now.
      path->CreateNewBeam(beam.Get("key").GetString(), main->GetUniqueIdentifier(),
                          DefaultBeamformingComplexityForPlatform(),
                          ZqBeam::BeamformerTypeEnumFromName(beam.Get("type").GetString()),
                          static_cast<int>(beam.Get("interpolation").GetInt()), nullptr, states);
    }
  }
}
