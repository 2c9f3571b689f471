#pragma once

#include <core/graph/node/ZqProcessingNode.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/listening/state/ZqBeamTypes.h>

#include <zqf/array/description/ArrayDescription.h>
#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class AudioEndpoint;
class BeamformingConfiguration;
class OutputEffectNode;
class ProcessingBlock;
class SpatialController;
class StreamGroupSource;
class ZqProcessingBeam;
class ZqSceneState;

// One listening beam: a virtual microphone, addressed by its key, whose sound goes to the
// loudspeaker. Set up on a synced source and a terminating node, it owns a spatial controller, a
// processing beam of the kind its beamformer type selects (see CreateProcessingBeam) and an
// output effect node, wired processing beam -> this node -> output effect node -> terminating
// node. Pulling the node's source "BeamformerGraph Source" pulls the processing beam.
//
// Settings travel as the scene states "ZqProcessingBeamConfigState",
// "ZqProcessingBeamOutputState", "ZqProcessingBeamEqualizerState",
// "ZqProcessingBeamNoiseSuppressionState" and "SpatialControllerState"; other state types go to
// the processing beam. Every change raises the state-changed signal with the state's type name.
//
// Errors are std::runtime_error "<signature> <phrase>" (see the k...Signature constants);
// errors of the parts the beam calls pass unchanged, with every lock released.
//
// Threads: the audio processing thread pulls under the endpoint's graph lock held for reading,
// and PullData takes the beam's recursive lock. Every operation that changes the graph or may
// rebuild a beamformer (set-up, tear-down, type switch, states, configuration, sound speed,
// solo microphone) takes the graph lock for writing before the beam's lock, so that it never
// waits for a pull that waits for it; the graph lock is re-entrant for its writer. Readers
// (GetState, getters) take the beam's lock only. Signals fire synchronously on the changing
// thread; SetBeamformerType raises its two after releasing both locks.
class ZqBeam : public ZqProcessingNode, public ZqBeamTypes {
 public:
  static constexpr const char* kNodeName = "ZqBeam";
  static constexpr const char* kSourceName = "BeamformerGraph Source";
  static constexpr const char* kSinkName = "BeamformerGraph Sink";
  static constexpr const char* kSetupGraphSignature = "void ZqBeam::SetupGraph(SyncedSource, ZqProcessingNode &)";
  static constexpr const char* kTerminateGraphSignature = "void ZqBeam::TerminateGraph()";
  static constexpr const char* kGetStateSignature =
      "virtual std::shared_ptr<ZqSceneState> ZqBeam::GetState(const std::string &) const";
  static constexpr const char* kGetConfigurationSignature =
      "std::shared_ptr<const BeamformingConfiguration> ZqBeam::GetCurrentBeamformingConfiguration() const";
  static constexpr const char* kSetStatesSignature =
      "virtual void ZqBeam::SetStates(std::set<std::shared_ptr<const ZqSceneState>>)";
  static constexpr const char* kSetConfigurationSignature =
      "void ZqBeam::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>)";
  static constexpr const char* kSetSoundSpeedSignature = "void ZqBeam::SetSoundSpeed(double)";
  static constexpr const char* kSetSoloMicrophoneSignature =
      "void ZqBeam::SetSelectedSoloMicrophone(int, const ArrayDescription::MicrophoneElement &)";

  // The state types the beam answers itself, besides those of its processing beam.
  static const std::set<std::string>& OwnStateTypes();

  // The endpoint is not owned and outlives the beam; the configuration may be empty and is
  // given to every processing beam the beam builds.
  ZqBeam(std::string key, BeamformerType type, BeamformingComplexity complexity, AudioEndpoint* endpoint,
         int interpolationFactor, std::shared_ptr<const BeamformingConfiguration> configuration);
  // Disconnects nothing: the owner calls TerminateGraph first.
  ~ZqBeam() override;

  std::vector<std::pair<std::string, PullFunction>> GetSourceVector();
  static std::vector<std::pair<std::string, bool>> GetSinkVector();

  // Brings the beam up. Throws "<kSetupGraphSignature> The graph is already setup" while up
  // (nothing changes) and "<kSetupGraphSignature> The terminating node's sinks do not match the
  // output sources" when their numbers differ. Any failure leaves the beam down and unwired.
  void SetupGraph(SyncedSource source, ZqProcessingNode& terminatingNode);
  // Takes the beam down and releases its parts. Throws "<kTerminateGraphSignature> The graph has
  // not been setup" while down.
  void TerminateGraph();
  bool IsGraphUp() const;

  // The processing beam's block for the frame, unchanged; empty while down. A processing beam
  // with two sources (stereo) gives the mean of their blocks, so that both are heard.
  std::shared_ptr<const ProcessingBlock> PullData(unsigned long long frame);

  const std::string& Key() const { return mKey; }
  // "Delay And Sum", "Adaptive Noise Cancelling", "Ruvodezu Eraser", "Single Microphone",
  // "Stereo Microphone", "Omni Beam" for 0 to 5, the names stored session states use. Any other
  // value throws std::runtime_error "static std::string
  // ZqBeam::BeamformerTypeNameFromEnum(BeamformerType): This should literally never happen!".
  static std::string BeamformerTypeNameFromEnum(BeamformerType type);
  // The type of that exact name. Any other name throws std::runtime_error "static BeamformerType
  // ZqBeam::BeamformerTypeEnumFromName(std::string): Unrecognized BeamformerType '<name>'".
  static BeamformerType BeamformerTypeEnumFromName(std::string name);
  BeamformerType GetBeamformerType() const { return mType.load(); }
  BeamformingComplexity GetBeamformingComplexity() const { return mComplexity; }
  int GetBeamformerInterpolationFactor() const { return mInterpolationFactor; }

  // Switches the listening method; the same type does nothing. Up, only the processing beam and
  // its connections are replaced, and the focal points keep their positions where the new
  // processing beam has them. Then raises the type-changed and the state-changed signal
  // ("ZqProcessingBeamConfigState"), also when the new processing beam fails to set up: the
  // type is stored, the error passes to the caller and the beam answers pulls with empty blocks
  // until the next switch or set-up.
  void SetBeamformerType(const BeamformerType& type);

  // Empty before the first set-up and after tear-down.
  std::shared_ptr<OutputEffectNode> GetOutputEffectNode() const;
  std::shared_ptr<SpatialController> GetSpatialController() const;
  std::shared_ptr<ZqProcessingBeam> GetProcessingBeam() const;
  std::shared_ptr<StreamGroupSource> GetSelectedStreamGroupSource() const;

  // What the beam hears at its noise reference point, handed on by every processing beam it
  // makes from now on (ZqProcessingBeam::SetReferenceTap); an empty function takes it away.
  using ReferenceTap = std::function<void(const std::shared_ptr<const ProcessingBlock>&)>;
  void SetReferenceTap(ReferenceTap tap);

  // The processing beam's delays, then the output effect node's; none while down.
  std::vector<ProcessingDelay> GetProcessingDelays() const override;

  // While up (else "<signature> The graph is not up"), through the processing beam.
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const;
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration);
  // Metres per second.
  void SetSoundSpeed(double speedMetresPerSecond);
  // Only for type SM; otherwise throws "Need to set Beamformertype to single microphone first".
  void SetSelectedSoloMicrophone(int arrayIndex, const ArrayDescription::MicrophoneElement& element);

  // A new state of that type. Throws "<kGetStateSignature> The graph is not up" while down, and
  // the processing beam's error for a type nobody knows.
  virtual std::shared_ptr<ZqSceneState> GetState(const std::string& stateType) const;
  // The own state types and the processing beam's; empty while down.
  virtual std::set<std::string> GetStateTypes() const;
  // Applies configuration states first (the type switch), then the others. Throws
  // "<kSetStatesSignature> The graph is not up" while down; a failing state leaves the earlier
  // ones applied. A configuration that cannot be built is logged as a warning and skipped.
  virtual void SetStates(std::set<std::shared_ptr<const ZqSceneState>> states);
  // Gives this beam every state of the other one.
  void CopyStatesFrom(std::shared_ptr<const ZqBeam> other);

  virtual ZqScopedConnection ConnectToStateChanged(std::function<void(const std::string&)> callback);
  ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()> callback);
  ZqScopedConnection ConnectToBeamformerTypeChanged(std::function<void(BeamformerType)> callback);

  void FireStateChanged(const std::string& stateType);
  // The configuration-changed signal, then state-changed with "ZqProcessingBeamConfigState".
  void FireBeamformerConfigChanged();

 private:
  // The mean of two float blocks of one size (a fresh block); either alone when the other is
  // missing, the left one when they do not match.
  static std::shared_ptr<const ProcessingBlock> MeanOf(const std::shared_ptr<const ProcessingBlock>& left,
                                                       const std::shared_ptr<const ProcessingBlock>& right);
  using Wiring = std::vector<std::pair<std::string, std::string>>;  // (sink, source) names

  std::shared_ptr<ZqProcessingBeam> BuildProcessingBeam() const;
  // Output effect node sinks to this node's sources, and terminating sinks to output sources.
  Wiring BeamToOutputWiring() const;
  Wiring OutputToTerminatingWiring(const ZqProcessingNode& terminatingNode) const;
  void ConnectProcessing(bool configurationForEveryType);
  void ConnectOutput();
  void Disconnect(ZqProcessingNode& sinkNode, ZqProcessingNode& sourceNode, const Wiring& wiring);
  void Connect(ZqProcessingNode& sinkNode, ZqProcessingNode& sourceNode, const Wiring& wiring);
  void RequireUp(const char* signature) const;
  void RequireProcessingBeam(const char* signature) const;
  void ApplyConfigState(const ZqSceneState& state);

  const std::string mKey;
  const BeamformingComplexity mComplexity;
  AudioEndpoint* const mEndpoint;
  const int mInterpolationFactor;
  const std::shared_ptr<const BeamformingConfiguration> mInitialConfiguration;
  std::atomic<BeamformerType> mType;
  mutable std::recursive_mutex mMutex;
  bool mGraphUp = false;
  // Whether the output effect node's sinks take this beam's source; a failed type switch leaves
  // them apart until the next set-up.
  bool mOutputWired = false;
  std::shared_ptr<SpatialController> mSpatialController;
  std::shared_ptr<OutputEffectNode> mOutputEffectNode;
  std::shared_ptr<ZqProcessingBeam> mProcessingBeam;
  std::atomic<std::shared_ptr<const ReferenceTap>> mReferenceTap;
  std::optional<SyncedSource> mSelectedSource;
  ZqProcessingNode* mTerminatingNode = nullptr;
  std::list<ZqScopedConnection> mOutputConnections;
  std::list<ZqScopedConnection> mProcessingConnections;
  ZqSignal<void(const std::string&)> mStateChanged;
  ZqSignal<void(BeamformerType)> mBeamformerTypeChanged;
  ZqSignal<void()> mConfigurationChanged;
};
