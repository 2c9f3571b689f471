/*
 * Records the changes of a running session into a scene, plays a scene's states back onto the
 * session, and exports scenes. A capture writes a keyframe of the present states, then signal
 * handlers add later changes at mCurrentTime, which the audio time signal moves on. While a scene
 * is active and no capture runs, that same signal triggers frames that push states to the camera
 * view, environment, signal path, beams and visualization. mEditorLock covers the mode flags and
 * the time steps, and mConnectionLock covers the stored signal connections.
 */
#include <core/sceneeditor/SceneEditor.h>

#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/engine/ZqEngine.h>
#include <core/export/scene/Mpeg4SceneExporter.h>
#include <core/export/scene/SceneExporter.h>
#include <core/listening/beam/ZqBeam.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/module/ZqEngineModule.h>
#include <core/scene/ZqSceneState.h>
#include <core/scene/ZqVideoLayoutState.h>
#include <core/scenemodel/ZqAudioTrack.h>
#include <core/scenemodel/ZqScene.h>
#include <core/scenemodel/ZqSceneSource.h>
#include <core/session/FileSessionResource.h>
#include <core/session/PlottingResource.h>
#include <core/session/Session.h>
#include <core/session/SignalPathSessionResource.h>
#include <core/session/UserEnvironment.h>
#include <core/signalpath/SignalPath.h>
#include <core/signalpath/ZqTemperatureState.h>
#include <core/storage/playback/PlaybackStreamGroup.h>
#include <core/stream/block/StreamGroupSource.h>
#include <core/view/beam/BeamControlLayer.h>
#include <core/view/beam/ZqBeamColorState.h>
#include <core/view/camera/CameraView.h>
#include <core/visualization/controller/ZqSoundVisualization.h>

#include <zqf/thread/ZqReadWriteLock.h>
#include <zqf/value/ZqValue.h>

#include <cmath>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Makes no copy: the result points to the same object as the argument, so a change made through it
// would show wherever that object is shared.
std::shared_ptr<ZqSceneState> Mutable(std::shared_ptr<const ZqSceneState> state) {
  return std::const_pointer_cast<ZqSceneState>(std::move(state));
}

using StateSet = std::set<std::shared_ptr<const ZqSceneState>>;

// The track's states at t, one per kind it holds.
StateSet StatesAt(const ZqAudioTrack& track, ZqTimestamp t) {
  StateSet states;
  for (const std::string& key : track.GetAllStateKeys()) {
    if (auto state = track.Get(key, t)) states.insert(state);
  }
  return states;
}

// Differs from StatesAt in leaving out the kinds for which the track reports no update since last,
// so the set is empty when nothing changed.
StateSet ChangedStates(const ZqAudioTrack& track, ZqTimestamp t, ZqTimestamp last) {
  StateSet states;
  for (const std::string& key : track.GetAllStateKeys()) {
    if (auto state = track.GetIfUpdated(key, t, last)) states.insert(state);
  }
  return states;
}

// A null engine, or a module of another class in that role, gives null. ApplyFrame then works
// without the graph lock.
AudioEndpoint* FindAudioEndpoint(ZqEngine* engine) {
  if (engine == nullptr) return nullptr;
  return dynamic_cast<AudioEndpoint*>(engine->GetModuleFillingRole(AudioEndpoint::kRoleId));
}

}  // namespace

SceneEditor::SceneEditor(std::shared_ptr<ZqScene> scene, std::shared_ptr<Session> session, CameraView* cameraView,
                         ZqEngine* engine, BeamControlLayer* beamControlLayer)
    : mScene(std::move(scene)),
      mCameraView(cameraView),
      mBeamControlLayer(beamControlLayer),
      mCurrentTime(ZqTimestamp::DistantPast()),
      mLastAppliedTime(ZqTimestamp::DistantPast()),
      mEngine(engine) {
  mFileSession = session->GetSessionResource<FileSessionResource>();
  mSignalPath = session->GetSessionResource<SignalPathSessionResource>();
  mPlotting = session->GetSessionResource<PlottingResource>();
  mUserEnvironment = session->GetSessionResource<UserEnvironment>();
  // One synced source with the string "3.2" as its FileVersion is enough to turn mAbsoluteTime
  // off. Captures then begin at a default timestamp, and playback paces its frames by counting
  // callbacks instead of measuring time. The value type is tested before GetString, so an entry of
  // another type is passed over.
  if (const auto synchronizer = mFileSession ? mFileSession->GetStreamDataSynchronizer() : nullptr) {
    for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
      const ZqKeyValueList attributes = synced.source->GetStreamGroupSourceAttributes();
      if (attributes.HasKey("FileVersion") &&
          attributes.Get("FileVersion").GetValueType() == ZqValue::ZqValueType::String &&
          attributes.Get("FileVersion").GetString() == "3.2") {
        mAbsoluteTime = false;
      }
    }
  }
}

// The signal handlers hold the editor through weak pointers, which can no longer be locked once
// destruction has begun, so a late signal does nothing.
SceneEditor::~SceneEditor() {
  mTimeConnection.reset();
  DisconnectSignals();
}

ZqTimestamp SceneEditor::GetCurrentTime() const {
  // The mutex is recursive, so code that runs under ApplyFrame on the same thread can ask for the
  // time without a deadlock.
  std::lock_guard<std::recursive_mutex> lock(mEditorLock);
  return mCurrentTime;
}

// An empty string stands for no plotting resource, no visualization or no selected source, and
// PlotterStateChanged gives up on it.
std::string SceneEditor::SelectedPlotSource() const {
  const auto visualization = mPlotting ? mPlotting->GetSoundVisualization() : nullptr;
  const auto selected = visualization ? visualization->GetSelectedStreamGroupSource() : nullptr;
  return selected ? selected->GetUniqueIdentifier() : std::string();
}

// Writes the states that hold at the start of the scene, so that the later transitions have
// something to start from. Scene-wide states come first, then those of each source active at the
// start.
void SceneEditor::CaptureKeyframe() {
  ZqScene& scene = *mScene;
  if (mCameraView != nullptr) scene.AddState(mCameraView->GetState());
  scene.AddState(
      std::make_shared<ZqTemperatureState>(mUserEnvironment->GetEnvironmentValue(kTemperatureKey).GetDouble()));
  const std::shared_ptr<SignalPath> graph = mSignalPath->GetSignalPath();
  if (graph) {
    for (const std::string& type : graph->GetStateTypes()) scene.AddState(Mutable(graph->GetState(type)));
  }
  // The signal handlers stamp their entries with mCurrentTime, so it has to stand at the scene
  // start before StartSceneCapture connects them.
  mCurrentTime = scene.GetStartTime();
  const auto synchronizer = mFileSession->GetStreamDataSynchronizer();
  const auto visualization = mPlotting->GetSoundVisualization();
  for (const std::shared_ptr<ZqSceneSource>& source : scene.GetSourcesForTime(scene.GetStartTime())) {
    const std::string id = source->SourceIdentifier().streamGroupSourceIdentifier;
    if (!synchronizer) continue;
    try {
      // Used only as a membership test: the result is dropped, and the exception for an unknown
      // identifier is what counts.
      synchronizer->GetSyncedSourceWithUniqueIdentifier(id);
    } catch (const std::exception&) {
      continue;  // a recording the session does not play
    }
    if (mBeamControlLayer != nullptr) source->AddState(Mutable(mBeamControlLayer->GetState()));
    if (graph) {
      for (const auto& [key, beam] : graph->GetBeams()) {
        const auto selected = beam->GetSelectedStreamGroupSource();
        // A beam is recorded only under the source it has selected.
        if (!selected || selected->GetUniqueIdentifier() != id) continue;
        // The beam's key becomes the track id, by which BeamformerUpdated, BeamformerRemoved and
        // ApplyFrame match tracks to beams. The track first spans the whole scene, and
        // BeamformerRemoved cuts it short if the beam goes earlier.
        const auto track = source->CreateAndAddAudioTrack(key, scene.GetStartTime(), scene.GetEndTime());
        for (const std::string& type : beam->GetStateTypes()) track->AddState(beam->GetState(type));
      }
    }
    // The visualization shows one selected source, so its states go to that source alone.
    if (visualization && SelectedPlotSource() == id) {
      for (const std::string& type : visualization->GetStateTypes()) {
        source->AddState(Mutable(visualization->GetState(type)));
      }
    }
  }
}

// The order matters: the keyframe is written before the handlers are connected, so that recorded
// changes follow the opening states instead of preceding them.
void SceneEditor::StartSceneCapture(std::function<void()> complete) {
  CaptureKeyframe();
  ConnectSignals();
  // Stored before playback starts, because the end-of-playback callback takes it in
  // CaptureComplete.
  mCaptureComplete = std::move(complete);
  const std::weak_ptr<SceneEditor> weak = weak_from_this();
  mFileSession->PlaySelection(mScene->GetStartTime(), mScene->GetEndTime(), [weak] {
    if (const auto editor = weak.lock()) editor->CaptureComplete();
  });
  std::lock_guard<std::recursive_mutex> lock(mEditorLock);
  if (!mAbsoluteTime) mCurrentTime = ZqTimestamp();
  // Set before the call below, which connects to the time signal only if a capture or an active
  // scene needs it.
  mCapturing = true;
  UpdateTimestampSignalConnection();
}

// The keyframe is the whole capture here, so no change signals are connected and nothing is
// played. The callback gets the editor's own scene, not a copy, and runs before the state is wound
// down through CaptureComplete.
void SceneEditor::CaptureSingelFrame(std::function<void(std::shared_ptr<ZqScene>)> captured) {
  CaptureKeyframe();
  if (!mAbsoluteTime) mCurrentTime = ZqTimestamp();
  if (captured) captured(mScene);
  {
    std::lock_guard<std::recursive_mutex> lock(mEditorLock);
    mCapturing = true;
  }
  CaptureComplete();
}

void SceneEditor::CaptureComplete() {
  std::function<void()> complete;
  {
    std::lock_guard<std::recursive_mutex> lock(mEditorLock);
    mCapturing = false;
    DisconnectSignals();
    UpdateTimestampSignalConnection();
    // The callback is taken out under the lock and called after its release, so it may start
    // another capture or be slow without holding up the audio time callback.
    complete = std::move(mCaptureComplete);
    // A moved-from std::function has no defined content, so it is emptied explicitly. A second
    // CaptureComplete then finds nothing to call.
    mCaptureComplete = nullptr;
  }
  if (complete) complete();
}

void SceneEditor::CancelCapture() {
  {
    // The lock covers just the flag and is released before the file session is called, so a
    // callback on another thread that needs the lock is not blocked by that call.
    std::lock_guard<std::recursive_mutex> lock(mEditorLock);
    mCapturing = false;
  }
  mFileSession->CancelPlaySelection();
}

void SceneEditor::ConnectSignals() {
  {
    std::lock_guard<std::mutex> lock(mConnectionLock);
    // Raised before any signal is connected, because a beam added from then on goes through
    // ConnectToBeamformerSignals, which does nothing while the flag is down.
    mSignalsConnected = true;
  }
  // Connected without the connection lock: the graph fires its beam signals under its own lock,
  // and their handlers take the connection lock.
  std::list<ZqScopedConnection> connections;
  // Handlers get a weak pointer so that a connection does not keep the editor alive. This needs
  // the editor to be owned by a shared_ptr: otherwise lock() gives null and nothing is recorded.
  const std::weak_ptr<SceneEditor> weak = weak_from_this();
  const std::shared_ptr<SignalPath> graph = mSignalPath->GetSignalPath();
  if (graph) {
    connections.push_back(graph->ConnectToStateChanged([weak](std::string type) {
      if (const auto editor = weak.lock()) editor->SignalPathChanged(type);
    }));
  }
  if (mCameraView != nullptr) {
    connections.push_back(ZqScopedConnection::Create(mCameraView->stateChangedSignal.connect([weak](std::string type) {
      if (const auto editor = weak.lock()) editor->CameraViewStateChanged(type);
    })));
  }
  connections.push_back(
      ZqScopedConnection::Create(mUserEnvironment->GetEnvironmentValuesChangedSignal().connect([weak](ZqKeyValueList) {
        if (const auto editor = weak.lock()) editor->UserEnvironmentChanged();
      })));
  if (const auto visualization = mPlotting->GetSoundVisualization()) {
    connections.push_back(visualization->ConnectToStateChanged([weak](std::string type) {
      if (const auto editor = weak.lock()) editor->PlotterStateChanged(type);
    }));
  }
  if (graph) {
    connections.emplace_back(graph->ConnectToProcessingElementAddedSignal([weak](std::shared_ptr<ZqBeam> beam) {
      if (const auto editor = weak.lock()) editor->BeamformerAdded(std::move(beam));
    }));
    connections.emplace_back(graph->ConnectToProcessingElementWillBeRemovedSignal([weak](std::shared_ptr<ZqBeam> beam) {
      if (const auto editor = weak.lock()) editor->BeamformerRemoved(std::move(beam));
    }));
  }
  {
    std::lock_guard<std::mutex> lock(mConnectionLock);
    // Splicing moves the list nodes over without copying a connection, which keeps the time under
    // the lock short.
    mConnections.splice(mConnections.end(), connections);
  }
  if (graph) {
    // Covers the beams that exist already. Those made later are connected by BeamformerAdded.
    for (const auto& [key, beam] : graph->GetBeams()) ConnectToBeamformerSignals(beam);
  }
}

// The flag falls under the same lock that guards the lists, so a ConnectToBeamformerSignals
// waiting for it cannot add a connection after the lists were cleared.
void SceneEditor::DisconnectSignals() {
  std::lock_guard<std::mutex> lock(mConnectionLock);
  mSignalsConnected = false;
  mConnections.clear();
  mBeamConnections.clear();
}

void SceneEditor::ConnectToBeamformerSignals(std::shared_ptr<ZqBeam> beam) {
  std::lock_guard<std::mutex> lock(mConnectionLock);
  if (!mSignalsConnected) return;  // the capture ended meanwhile
  const std::weak_ptr<SceneEditor> weak = weak_from_this();
  // The beam is held weakly too, since a strong pointer in the handler would let the beam's own
  // signal keep it alive.
  const std::weak_ptr<ZqBeam> weakBeam = beam;
  mBeamConnections[beam].push_back(beam->ConnectToStateChanged([weak, weakBeam](const std::string& type) {
    const auto editor = weak.lock();
    const auto beam = weakBeam.lock();
    if (editor && beam) editor->BeamformerUpdated(type, beam);
  }));
}

void SceneEditor::DisconnectFromBeamformerSignals(std::shared_ptr<ZqBeam> beam) {
  std::lock_guard<std::mutex> lock(mConnectionLock);
  mBeamConnections.erase(beam);
}

// A zero duration records a jump at the current time. It is also the only duration
// ZqSequenceableStates takes for a type it has not seen. Exceptions stop here, so a state that
// cannot be recorded does not disturb whoever fired the signal.
void SceneEditor::SignalPathChanged(const std::string& type) {
  try {
    mScene->AddStateTransition(Mutable(mSignalPath->GetSignalPath()->GetState(type)), mCurrentTime.load(),
                               ZqTimeInterval(0LL));
  } catch (const std::exception&) {
    // Not recorded.
  }
}

void SceneEditor::CameraViewStateChanged(const std::string&) {
  try {
    if (mCameraView != nullptr) {
      mScene->AddStateTransition(mCameraView->GetState(), mCurrentTime.load(), ZqTimeInterval(0LL));
    }
  } catch (const std::exception&) {
    // Not recorded.
  }
}

// Which value changed is not looked at: a change to any environment value records the present
// temperature again.
void SceneEditor::UserEnvironmentChanged() {
  try {
    mScene->AddStateTransition(
        std::make_shared<ZqTemperatureState>(mUserEnvironment->GetEnvironmentValue(kTemperatureKey).GetDouble()),
        mCurrentTime.load(), ZqTimeInterval(0LL));
  } catch (const std::exception&) {
    // Not recorded.
  }
}

void SceneEditor::PlotterStateChanged(const std::string& type) {
  const std::string selected = SelectedPlotSource();
  if (selected.empty()) return;
  // Read once, so that the source looked up and the transition written use the same moment even if
  // the audio callback moves the time meanwhile.
  const ZqTimestamp now = mCurrentTime.load();
  for (const std::shared_ptr<ZqSceneSource>& source : mScene->GetSourcesForTime(now)) {
    if (source->SourceIdentifier().streamGroupSourceIdentifier != selected) continue;
    source->AddStateTransition(Mutable(mPlotting->GetSoundVisualization()->GetState(type)), now, ZqTimeInterval(0LL));
    return;
  }
}

// A change is written to the first running track whose id is the beam's key, and the search ends
// there. Without such a track at this time the change is dropped.
void SceneEditor::BeamformerUpdated(const std::string& type, std::shared_ptr<ZqBeam> beam) {
  const ZqTimestamp now = mCurrentTime.load();
  for (const std::shared_ptr<ZqSceneSource>& source : mScene->GetSourcesForTime(now)) {
    for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksForTime(now)) {
      if (track->GetTrackId() != beam->Key()) continue;
      track->AddStateTransition(beam->GetState(type), now, ZqTimeInterval(0LL));
      return;
    }
  }
}

void SceneEditor::BeamformerAdded(std::shared_ptr<ZqBeam> beam) {
  const ZqTimestamp now = mCurrentTime.load();
  for (const std::shared_ptr<ZqSceneSource>& source : mScene->GetSourcesForTime(now)) {
    const auto track = source->CreateAndAddAudioTrack(beam->Key(), now, mScene->GetEndTime());
    // The track gets every state the beam has, not just a changed one, so that playback can build
    // the beam from the track alone.
    for (const std::string& type : beam->GetStateTypes()) track->AddState(beam->GetState(type));
  }
  // Connected after the tracks exist, so that the first update of the beam finds a track to go to.
  ConnectToBeamformerSignals(beam);
}

void SceneEditor::BeamformerRemoved(std::shared_ptr<ZqBeam> beam) {
  // Disconnected first, so that no further update is recorded while the track is being closed.
  DisconnectFromBeamformerSignals(beam);
  const ZqTimestamp now = mCurrentTime.load();
  for (const std::shared_ptr<ZqSceneSource>& source : mScene->GetSourcesForTime(now)) {
    for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksForTime(now)) {
      if (track->GetTrackId() != beam->Key()) continue;
      // The track is shortened, not deleted: a beam removed 4 s into a 10 s scene still plays for
      // those 4 s.
      source->UpdateEndTimeForAudioTrack(track, now);
      return;
    }
  }
}

// Keeps the time signal connected exactly while a scene is active or a capture runs, and is called
// with mEditorLock held after either flag changes. A second call changes nothing, and a capture
// that ends during an active scene leaves the connection in place.
void SceneEditor::UpdateTimestampSignalConnection() {
  if ((mSceneActive || mCapturing) && !mTimeConnection) {
    const std::weak_ptr<SceneEditor> weak = weak_from_this();
    mTimeConnection = std::make_shared<ZqScopedConnection>(
        ZqScopedConnection::Create(mFileSession->GetAudioBlockTimeChangedSignal().connect([weak](ZqTimestamp time) {
          if (const auto editor = weak.lock()) editor->AudioTimestampCallback(time);
        })));
  } else if (!mSceneActive && !mCapturing) {
    mTimeConnection.reset();
  }
}

void SceneEditor::AudioTimestampCallback(ZqTimestamp time) {
  std::lock_guard<std::recursive_mutex> lock(mEditorLock);
  const ZqTimestamp current = mCurrentTime.load();
  if (time == current) return;
  // A rejected time returns before mCurrentTime is set, so the next one is again measured against
  // the last accepted time. Capturing takes precedence: no frames are applied meanwhile, even with
  // a scene active.
  if (mCapturing) {
    // During a capture time only moves forward, in small steps.
    if (current + kLargestStepSeconds < time || time < current) return;
  } else if (mSceneActive) {
    if (mAbsoluteTime) {
      // The absolute difference lets a jump backwards trigger a frame as well. Nanoseconds are
      // scaled to seconds first: 40,000,000 ns become 0.04.
      if (std::fabs(static_cast<double>((time - mLastAppliedTime).GetNanoSeconds()) * 1e-9) > kFrameIntervalSeconds) {
        ApplyFrame(time);
        // Moved on only after ApplyFrame, which reads the old value as the point from which
        // changes are collected.
        mLastAppliedTime = time;
      }
    } else if (mFrameCounter++ >= 11) {
      // Frames are paced by count here. After a reset the next eleven callbacks see 0 to 10 and
      // pass, and the twelfth sees 11 and applies a frame.
      mFrameCounter = 0;
      ApplyFrame(time);
    }
  }
  mCurrentTime = time;
}

void SceneEditor::SetSceneActive(bool active) {
  ZqTimestamp apply;
  {
    std::lock_guard<std::recursive_mutex> lock(mEditorLock);
    mSceneActive = active;
    UpdateTimestampSignalConnection();
    // Resets the time so that the call at the end is not dropped as a repeat of the time reached
    // earlier.
    mCurrentTime = ZqTimestamp();
    const auto [start, stop, current] = mFileSession->GetStartStopCurrentTimestamp();
    (void)start;
    (void)stop;
    // A position outside the scene falls back to its start: for a scene from 10 s to 20 s, 25 s
    // becomes 10 s, while 15 s stays.
    apply = (current < mScene->GetStartTime() || mScene->GetEndTime() < current) ? mScene->GetStartTime() : current;
  }
  AudioTimestampCallback(apply);
}

// Brings the session to the scene's state at t by applying what changed since the last applied
// time. Beams without a running track are erased before the remaining ones are set or made.
void SceneEditor::ApplyFrame(ZqTimestamp t) {
  // After a jump back, changes made later than t have to be undone, so everything is collected
  // afresh. With 8 s applied last and t at 3 s, the states that hold at 3 s are all set again.
  if (t < mLastAppliedTime) mLastAppliedTime = ZqTimestamp::DistantPast();
  const ZqTimestamp last = mLastAppliedTime;
  // The signal path is taken before the graph's lock: setting a signal path up takes the two in
  // that order.
  const std::shared_ptr<SignalPath> graph = mSignalPath->GetSignalPath();
  AudioEndpoint* endpoint = FindAudioEndpoint(mEngine);
  // The optional holds the lock until the function returns, so all the changes to the graph below
  // fall under one hold.
  std::optional<ZqReadWriteLock::AutoReadWriteLock> graphLock;
  if (endpoint != nullptr) graphLock.emplace(endpoint->GetGraphLock());
  const ZqScene& scene = *mScene;

  if (mCameraView != nullptr) {
    // A null from GetIfUpdated stays null through the cast, so an unchanged layout leaves the
    // camera view alone.
    if (auto layout = std::dynamic_pointer_cast<const ZqVideoLayoutState>(
            scene.GetIfUpdated(ZqVideoLayoutState::kTypeName, t, last))) {
      mCameraView->SetState(layout);
    }
  }
  if (auto temperature = std::dynamic_pointer_cast<const ZqTemperatureState>(
          scene.GetIfUpdated(ZqTemperatureState::kTypeName, t, last))) {
    mUserEnvironment->SetEnvironmentValue(kTemperatureKey, ZqValue(temperature->GetTemperature()));
  }
  StateSet graphStates;
  if (auto state = scene.GetIfUpdated("ZqSpatialProcessingGraphState", t, last)) graphStates.insert(state);
  if (graph) graph->SetStates(graphStates);

  const auto visualization = mPlotting->GetSoundVisualization();
  // A source of a recording the session does not play is left out: its beams could not be made,
  // and the error would end every frame (and the audio pull it runs in) before the others.
  std::set<std::string> played{"*"};  // older scenes' placeholder, which any source fills
  const auto fileSynchronizer = mFileSession->GetStreamDataSynchronizer();
  // The signal path's own synchronizer is preferred, and the file session's serves when there is
  // no signal path. Without either, only sources with the placeholder identifier are played.
  const StreamDataSynchronizer* synchronizer = graph ? graph->GetDataSynchronizer() : fileSynchronizer.get();
  if (synchronizer != nullptr) {
    for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
      if (synced.source) played.insert(synced.source->GetUniqueIdentifier());
    }
  }
  std::set<std::shared_ptr<ZqSceneSource>> sources;
  for (const std::shared_ptr<ZqSceneSource>& source : scene.GetSourcesForTime(t)) {
    if (played.contains(source->SourceIdentifier().streamGroupSourceIdentifier)) sources.insert(source);
  }
  if (graph) {
    // A beam stays while a track of any source active at t has its key: with several sources,
    // one source's tracks do not make the others' beams strays.
    std::set<std::string> tracked;
    // The keys of all sources are gathered before any beam is erased, as both erasing steps below
    // test against the full set.
    for (const std::shared_ptr<ZqSceneSource>& source : sources) {
      for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksForTime(t)) {
        tracked.insert(track->GetTrackId());
      }
    }
    for (const std::shared_ptr<ZqSceneSource>& source : sources) {
      for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksRemovedSinceLastUpdate(t, last)) {
        const std::string& key = track->GetTrackId();
        // A track that ended does not take its beam along if another running track has the same
        // key.
        if (!tracked.contains(key) && graph->HasBeam(key)) graph->EraseBeam(graph->GetBeam(key));
      }
    }
    // Keys are gathered first and erased afterwards, so the collection of beams is not changed
    // while it is being walked.
    std::vector<std::string> stray;
    for (const auto& [key, beam] : graph->GetBeams()) {
      if (!tracked.contains(key)) stray.push_back(key);
    }
    for (const std::string& key : stray) graph->EraseBeam(key);
  }
  for (const std::shared_ptr<ZqSceneSource>& source : sources) {
    const std::string id = source->SourceIdentifier().streamGroupSourceIdentifier;
    if (graph) {
      if (mBeamControlLayer != nullptr && source->Has(ZqBeamColorState::kTypeName)) {
        if (auto colours = std::dynamic_pointer_cast<const ZqBeamColorState>(
                source->GetIfUpdated(ZqBeamColorState::kTypeName, t, last))) {
          mBeamControlLayer->SetState(colours);
        }
      }
      // A beam that is missing (the user deleted it while its track runs) is made with every
      // state its track has at t, not only those that changed since the last frame.
      const auto makeOrSet = [&](const ZqAudioTrack& track, const StateSet& changed) {
        if (graph->HasBeam(track.GetTrackId())) {
          graph->GetBeam(track.GetTrackId())->SetStates(changed);
        } else {
          graph->CreateNewBeam(track.GetTrackId(), id, DefaultBeamformingComplexityForPlatform(), ZqBeamTypes::DAS, 1,
                               nullptr, StatesAt(track, t));
        }
      };
      // A track new since the last frame gets its full set of states, since its beam may still
      // carry values from before. The loop after it visits all running tracks, these included,
      // with the changes only.
      for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksAddedSinceLastUpdate(t, last)) {
        makeOrSet(*track, StatesAt(*track, t));
      }
      for (const std::shared_ptr<ZqAudioTrack>& track : source->GetAudioTracksForTime(t)) {
        makeOrSet(*track, ChangedStates(*track, t, last));
      }
    }
    // The visualization takes plot states from its selected source only, so other sources cannot
    // overwrite them.
    if (visualization && SelectedPlotSource() == id) {
      StateSet states;
      for (const std::string& type :
           {ZqSoundVisualization::kPlotterStateType, ZqSoundVisualization::kFrequencyAndWeightingStateType,
            ZqSoundVisualization::kDynamicAndViewStateType}) {
        if (auto state = source->GetIfUpdated(type, t, last)) states.insert(state);
      }
      visualization->SetStates(states);
    }
  }
}

bool SceneEditor::ExportScene(std::function<void(double, std::string)> progress, ZqExportGeneralOptions general,
                              ZqExportModeOptions options, std::shared_ptr<ZqScene> scene,
                              std::shared_ptr<FileSessionResource> fileSession, std::function<bool()> cancelled,
                              ExportResult* result) {
  const std::shared_ptr<SceneExporter> exporter = SceneExporter::CreateExporter();
  exporter->SelectSources(fileSession->GetStreamDataSynchronizer());
  if (auto movie = std::dynamic_pointer_cast<Mpeg4SceneExporter>(exporter)) {
    // The clips are cut from the recording file, opened with the key the playback used.
    std::shared_ptr<ZqCryptoValue> key;
    if (const auto synchronizer = fileSession->GetStreamDataSynchronizer()) {
      for (const SyncedSource& synced : synchronizer->GetSyncedSources()) {
        if (const auto playback = std::dynamic_pointer_cast<PlaybackStreamGroup>(synced.source)) {
          key = playback->GetDecryptionKey();
        }
      }
    }
    movie->SetRecordingFile(fileSession->GetFilePath(), key);
  }
  // Reports to the caller after success and failure alike, and does nothing if no result was asked
  // for. A thrown text takes precedence over the exporter's own failure text. For an exporter that
  // is not an Mpeg4SceneExporter the lists stay empty.
  const auto fill = [&](const std::string& thrown) {
    if (result == nullptr) return;
    const auto movie = std::dynamic_pointer_cast<Mpeg4SceneExporter>(exporter);
    result->files = movie ? movie->GetWrittenFiles() : std::vector<std::string>();
    result->skipped = movie ? movie->GetSkippedStretches() : std::vector<ZqTimeRange>();
    result->failure = !thrown.empty() ? thrown : movie ? movie->GetFailureText() : std::string();
  };
  bool done = false;
  try {
    done = exporter->Export(std::move(scene), std::move(general), std::move(options), std::move(progress),
                            std::move(cancelled), nullptr, nullptr);
  } catch (const std::exception& error) {
    // Filled before the exception goes on, so that the caller can still see which files were
    // written.
    fill(error.what());
    throw;
  }
  fill(std::string());
  // What a failed export kept is indexed too.
  const auto movie = std::dynamic_pointer_cast<Mpeg4SceneExporter>(exporter);
  // An export that returned false but wrote one file still triggers the archive, while one that
  // wrote none does not.
  if (done || (movie && !movie->GetWrittenFiles().empty())) fileSession->TriggerRecordingArchive();
  return done;
}
