#pragma once

#include <core/graph/node/ZqProcessingNode.h>
#include <core/listening/state/ZqBeamTypes.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/memory/ZqMapView.h>
#include <zqf/signal/ZqConnection.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class AudioEndpoint;
class AutomaticGainControl;
class BeamDelayCompensator;
class BeamformingConfiguration;
class CombiningBeamBlocksTapNode;
class QuickFadeNode;
class SpeechMutingNode;
class StereoMixingNode;
class StreamDataSynchronizer;
class ZqBeam;
class ZqSceneState;
enum class BeamformingComplexity : int32_t;

// The listening graph of one audio endpoint. It owns the listening beams and wires them through
// a stereo mixer (with a limiter on each channel when asked), an optional speech-muting stage
// and two quick fades into the sinks of the terminating node that the endpoint pulls:
//
//   beams -> mixer [-> limiters] [-> speech muting] -> quick fades -> terminating node
//
// The graph is down after construction and after TerminateGraph, up in between. Beams exist
// only while it is up. Failures are exceptions with the texts given below; the locks are
// released on every path.
//
// Threads and locks, in this order: the endpoint's graph lock (exclusive while the graph is set
// up, torn down, or a beam is created or erased, so a pull never sees half-made wiring; the
// endpoint's pulling thread holds its shared side), then the beam-map mutex (the map's changes
// and copies and the delay compensator registration), then the compensator's own lock. The
// speed-up factor has its own mutex. The element signals and the speech-muting status at set-up
// and tear-down fire while the graph lock is held: their slots must not wait for the pulling
// thread. The queries of the beam map (BeamCount, HasBeam, GetBeam, GetBeams, GetBeamKeys,
// GenerateUniqueBeamIdentifier) take no lock: they belong to the thread that edits the beams.
//
// Owned through shared pointers; the endpoint outlives the graph.
class ZqSpatialProcessingGraph {
 public:
  // 0: speech muting on; any other value: off.
  enum MuteOnSpeech : int32_t { MuteOnSpeechOn = 0, MuteOnSpeechOff = 1 };
  using BeamMap = std::map<std::string, std::shared_ptr<ZqBeam>>;
  using BeamSlot = ZqSlot<void(std::shared_ptr<ZqBeam>)>;

  static constexpr const char* kAlreadyUp = "ZqSpatialProcessingGraph::SetupSignalPath Signalpath is already up";
  static constexpr const char* kNoSource = "No source";
  static constexpr const char* kUnhandledSinkCount = "Unhandled sink count";
  static constexpr const char* kSourceNotPresent = "Source not present";
  static constexpr const char* kNotUp = "ZqSpatialProcessingGraph: the graph is not up";
  static constexpr const char* kDuplicateKey = "ZqSpatialProcessingGraph: a beam with this key exists already: ";
  static constexpr const char* kEraseSignature =
      "virtual void ZqSpatialProcessingGraph::EraseBeam(const std::string &)";
  static constexpr const char* kNoStateCalled = "No State called: ";

  // name is not kept. The graph starts down, without beams, at a speed-up factor of 1.
  ZqSpatialProcessingGraph(const std::string& name, AudioEndpoint* endpoint, MuteOnSpeech muteOnSpeech, bool limiter,
                           bool quickFades);
  // Tears the graph down when it is up; a failure of that is logged, not passed on.
  virtual ~ZqSpatialProcessingGraph();
  ZqSpatialProcessingGraph(const ZqSpatialProcessingGraph&) = delete;
  ZqSpatialProcessingGraph& operator=(const ZqSpatialProcessingGraph&) = delete;

  // Builds the mixer, limiters, speech muting and fades and wires them into the terminating
  // node's one or two sinks. Throws std::runtime_error kAlreadyUp when up (nothing changes),
  // kNoSource when the synchroniser has no synced source and kUnhandledSinkCount for another
  // number of sinks (the graph stays down).
  virtual void SetupGraph(std::shared_ptr<StreamDataSynchronizer> synchronizer, ZqProcessingNode& terminatingNode);
  // Unwires the stages, erases every beam (EraseAllBeams) and goes down. Nothing while down.
  virtual void TerminateGraph();
  bool IsSignalPathUp() const { return mSignalPathUp; }

  // Makes a beam on the synced source whose unique identifier is sourceId ("*": the first one),
  // applies the states, the graph's speed-up, wires it into the mixer and fires the
  // element-added signal. Throws std::runtime_error kNotUp while down, kSourceNotPresent for an
  // unknown source and kDuplicateKey with the key for a key in use; no beam is added then.
  virtual std::shared_ptr<ZqBeam> CreateNewBeam(const std::string& key, StreamGroupSourceIdentifier sourceId,
                                                BeamformingComplexity complexity,
                                                ZqBeamTypes::BeamformerType beamformerType, int interpolationFactor,
                                                std::shared_ptr<const BeamformingConfiguration> configuration,
                                                std::set<std::shared_ptr<const ZqSceneState>> states);
  // A copy of the beam (source, settings and states) whose focal points are moved aside on a
  // circle of radius z * sin(20 degrees), 120 degrees further for each beam the graph holds.
  virtual std::shared_ptr<ZqBeam> CreateNewBeamIdenticalTo(const std::string& key, std::shared_ptr<const ZqBeam> beam);
  // Makes the beams of this graph match the other's keys, beamformer types and states.
  void CloneBeamsFrom(std::shared_ptr<const ZqSpatialProcessingGraph> other);
  virtual void EraseBeam(std::shared_ptr<ZqBeam> beam);
  // Fires element-will-be-removed (beam still wired and in the map), takes the beam down and
  // out, then fires element-removed. Throws std::invalid_argument kEraseSignature
  // " No beam with key '<key>'" for an unknown key.
  virtual void EraseBeam(const std::string& key);
  virtual void EraseAllBeams();

  size_t BeamCount() const { return mBeams.size(); }
  bool HasBeam(const std::string& key) const { return mBeams.count(key) != 0; }
  // Throws std::out_of_range "map::at" for an unknown key.
  std::shared_ptr<ZqBeam> GetBeam(const std::string& key) { return mBeams.at(key); }
  std::shared_ptr<const ZqBeam> GetBeam(const std::string& key) const { return mBeams.at(key); }
  // The beams and their keys in key order; the keys' view is valid until the next edit.
  const BeamMap& GetBeams() const { return mBeams; }
  // A copy of the beam map under its mutex: any thread (a slot of the element signals too).
  BeamMap CopyBeams() const;
  auto GetBeamKeys() const { return ZqMapKeys(mBeams); }
  // 12 random letters and digits that no beam's key equals.
  std::string GenerateUniqueBeamIdentifier() const;

  AudioEndpoint* GetAudioEndpoint() const { return mAudioEndpoint; }
  // Null while down.
  StreamDataSynchronizer* GetDataSynchronizer() const { return mDataSynchronizer.get(); }
  // Throw std::runtime_error "Need to have the graph up before asking IsLimiterEnabled"
  // (respectively IsMuteOnSpeechEnabled) while down.
  bool IsLimiterEnabled() const;
  bool IsMuteOnSpeechEnabled() const;
  // The delays of the first beam in key order, then those of the left limiter when there is
  // one; empty without beams.
  std::vector<ZqProcessingNode::ProcessingDelay> GetProcessingDelays() const;

  double GetSpeedupFactor() const;
  // A new factor goes to the endpoint and every beam, then fires the speed-up signal and the
  // state-changed signal; the current factor changes and fires nothing.
  void SetSpeedupFactor(double factor);
  void DispatchSpeedupToAllBeams();

  // Scene state: only "ZqSpatialProcessingGraphState". GetState throws std::runtime_error
  // kNoStateCalled followed by the type for any other name; SetStates passes over other types.
  std::shared_ptr<const ZqSceneState> GetState(const std::string& type) const;
  std::set<std::string> GetStateTypes() const;
  void SetStates(const std::set<std::shared_ptr<const ZqSceneState>>& states);
  void CopyStatesFrom(std::shared_ptr<const ZqSpatialProcessingGraph> other);

  ZqConnection ConnectToProcessingElementAddedSignal(const BeamSlot& slot);
  ZqConnection ConnectToProcessingElementWillBeRemovedSignal(const BeamSlot& slot);
  ZqConnection ConnectToProcessingElementRemovedSignal(const BeamSlot& slot);
  ZqConnection ConnectToSpeechMutingStatus(const ZqSlot<void(bool)>& slot);
  ZqScopedConnection ConnectToSpeedupChangedSignal(const ZqSlot<void(double)>& slot);
  ZqScopedConnection ConnectToStateChanged(const ZqSlot<void(std::string)>& slot);

 protected:
  // The fixed stages, for inspection by subclasses and tests; null while down.
  std::shared_ptr<StereoMixingNode> GetMixer() const { return mMixer; }
  std::shared_ptr<QuickFadeNode> GetLeftFade() const { return mLeftFade; }
  std::shared_ptr<QuickFadeNode> GetRightFade() const { return mRightFade; }
  std::shared_ptr<SpeechMutingNode> GetSpeechMutingNode() const { return mSpeechMutingNode; }

 private:
  // One row of the wiring table: a sink of one node, a source of another.
  struct Wire {
    std::shared_ptr<ZqProcessingSink> sink;
    std::shared_ptr<ZqProcessingSource> source;
  };
  // The rows of set-up for this terminating node, in order. Throws kUnhandledSinkCount.
  std::vector<Wire> WiringTable(ZqProcessingNode& terminatingNode) const;
  bool SpeechMutingOn() const { return mMuteOnSpeech == MuteOnSpeechOn; }
  static std::shared_ptr<BeamDelayCompensator> MakeDelayCompensator();

  mutable std::mutex mBeamMapMutex;
  mutable std::mutex mSpeedupMutex;
  std::shared_ptr<CombiningBeamBlocksTapNode> mTapNode;
  BeamMap mBeams;
  ZqSignal<void(std::shared_ptr<ZqBeam>)> mElementAdded;
  ZqSignal<void(std::shared_ptr<ZqBeam>)> mElementWillBeRemoved;
  ZqSignal<void(std::shared_ptr<ZqBeam>)> mElementRemoved;
  ZqSignal<void(double)> mSpeedupChanged;
  ZqSignal<void(bool)> mSpeechMutingStatus;
  AudioEndpoint* mAudioEndpoint;
  bool mSignalPathUp = false;
  ZqProcessingNode* mTerminatingNode = nullptr;
  std::shared_ptr<StereoMixingNode> mMixer;
  std::shared_ptr<QuickFadeNode> mLeftFade;
  std::shared_ptr<QuickFadeNode> mRightFade;
  std::shared_ptr<SpeechMutingNode> mSpeechMutingNode;
  ZqConnection mMutingStatusConnection;
  MuteOnSpeech mMuteOnSpeech;
  bool mLimiter;
  std::shared_ptr<AutomaticGainControl> mLeftLimiter;
  std::shared_ptr<AutomaticGainControl> mRightLimiter;
  std::shared_ptr<StreamDataSynchronizer> mDataSynchronizer;
  std::shared_ptr<BeamDelayCompensator> mDelayCompensator;
  bool mQuickFadesEnabled;
  double mSpeedupFactor = 1.0;
  ZqSignal<void(std::string)> mStateChanged;
};
