#pragma once

#include <core/graph/node/ZqProcessingNode.h>
#include <core/listening/beamformer/BeamformingComplexity.h>
#include <core/listening/beamformer/SuperBeamformer.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>

#include <zqf/signal/ZqScopedConnection.h>
#include <zqf/signal/ZqSignal.h>

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class AudioEndpoint;
class BeamformingConfiguration;
class ProcessingBlock;
class SpatialController;
class ZqSceneState;

// The processing part of one listening beam: a node whose sources deliver the beam's audio when
// the graph pulls them. The owning beam sets it up on a synced source with an output node,
// pulls the output node, forwards sound speed, configuration and scene-state requests, and tears
// it down before it drops the object.
//
// SetupGraph runs the subclass's SetupBeamGraph and then connects the output node's sinks, in
// name order, to this node's sources: with two sources the sink at position i takes source i;
// with one source every sink takes it. TerminateGraph undoes the connections and then runs
// TerminateBeamGraph. The pair may repeat with another source or output node.
//
// Errors are std::runtime_error with the operation's signature followed by a fixed phrase (see
// the k...Signature constants). No lock: the owner serialises set-up, tear-down and the other
// calls with one another and with the pulls. State-changed callbacks run on the thread that
// changed the state.
class ZqProcessingBeam : public ZqProcessingNode {
 public:
  static constexpr const char* kSetupGraphSignature =
      "void ZqProcessingBeam::SetupGraph(SyncedSource, ZqProcessingNode &, BeamformingComplexity)";
  static constexpr const char* kTerminateGraphSignature = "void ZqProcessingBeam::TerminateGraph()";
  static constexpr const char* kGetStateSignature =
      "virtual std::shared_ptr<ZqSceneState> ZqProcessingBeam::GetState(const std::string &) const";

  // endpoint and controller are not owned and must outlive the beam; the configuration may be
  // empty and stays the beam's initial configuration for its whole life.
  ZqProcessingBeam(const std::string& name, std::vector<std::pair<std::string, PullFunction>> sources,
                   std::vector<std::pair<std::string, bool>> sinks, AudioEndpoint* endpoint,
                   SpatialController* controller, int interpolationFactor,
                   std::shared_ptr<const BeamformingConfiguration> configuration);
  // Does not tear the graph down: the owner calls TerminateGraph first.
  ~ZqProcessingBeam() override;

  // Brings the beam up. Throws "<signature> The graph is already setup" while up and "<signature>
  // The graph only only supports one source" for an empty stream group source (nothing changes
  // then). Otherwise stores source, output node and complexity, runs SetupBeamGraph and connects
  // the output node. An error of SetupBeamGraph or of the wiring leaves the beam down with the
  // source stored; after a wiring error the connections made are taken back and
  // TerminateBeamGraph undoes the subclass's part, so that set-up may be tried again. A beam
  // with neither one nor two sources, or two sources and an output node with more than two sinks, throws
  // "<signature> Unsupported number of sources or sinks" before SetupBeamGraph runs.
  void SetupGraph(SyncedSource source, ZqProcessingNode& outputNode, BeamformingComplexity complexity);
  // Takes the beam down: disconnects the output node, runs TerminateBeamGraph and forgets the
  // source and output node. Throws "<signature> The graph has not been setup" while down.
  void TerminateGraph();
  bool IsGraphUp() const { return mGraphUp; }

  // Metres per second.
  virtual void SetSoundSpeed(double speedMetresPerSecond) = 0;
  // The beam's state of that type. By default every type is unknown: "<kGetStateSignature>
  // Unknown state type <type>".
  virtual std::shared_ptr<ZqSceneState> GetState(const std::string& stateType) const;
  // The state types GetState answers; empty by default.
  virtual std::set<std::string> GetStateTypes() const;
  // Applies a state; ignores every state by default.
  virtual void SetState(std::shared_ptr<const ZqSceneState> state);
  // The callback receives the type name of a state that changed.
  virtual ZqScopedConnection ConnectToStateChanged(std::function<void(const std::string&)> callback);
  virtual ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()> callback) const = 0;
  virtual std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const = 0;
  virtual void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) = 0;

  // Receives what the beam hears at its noise reference point (the second point of a beam that
  // erases or cancels a noise), one block of mono float samples at the endpoint's rate per pull,
  // on the pulling thread; the block must not be changed. Beams without such a point never call
  // it. Any thread; an empty function takes the tap away.
  using ReferenceTap = std::function<void(const std::shared_ptr<const ProcessingBlock>&)>;
  void SetReferenceTap(ReferenceTap tap);

  AudioEndpoint* GetAudioEndpoint() const { return mAudioEndpoint; }
  SpatialController* GetSpatialController() const { return mSpatialController; }
  int GetInterpolationFactor() const { return mInterpolationFactor; }
  BeamformingComplexity GetBeamformingComplexity() const { return mComplexity; }
  const std::shared_ptr<const BeamformingConfiguration>& GetInitialBeamformingConfiguration() const {
    return mConfiguration;
  }

 protected:
  // The subclass's part of set-up; runs before the output node is connected, while the beam is
  // still down.
  virtual void SetupBeamGraph() = 0;
  // The subclass's part of tear-down; runs after the output node is disconnected.
  virtual void TerminateBeamGraph() = 0;

  // Raises the state-changed signal with the state's type name.
  void SignalStateChanged(const std::string& stateType);

  const SyncedSource& GetSyncedSource() const { return mSyncedSource; }

  // A super beamformer on the stored synced source (or on the one given), made with the beam's
  // endpoint, complexity, interpolation factor and initial configuration.
  std::unique_ptr<SuperBeamformer> CreateSuperBeamformer(bool parallelPull, SuperBeamformer::BufferType bufferType,
                                                         BeamformerType type) const;
  std::unique_ptr<SuperBeamformer> CreateSuperBeamformer(SyncedSource source, bool parallelPull,
                                                         SuperBeamformer::BufferType bufferType,
                                                         BeamformerType type) const;
  ZqProcessingNode* GetOutputNode() const { return mOutputNode; }
  // Hands the block heard at the reference point to the tap, if one is set.
  void TapReference(const std::shared_ptr<const ProcessingBlock>& block) const;

 private:
  // (output sink name, own source name) for every connection between this beam and the node.
  std::vector<std::pair<std::string, std::string>> OutputPairs(const ZqProcessingNode& outputNode) const;

  AudioEndpoint* mAudioEndpoint;
  SyncedSource mSyncedSource;
  SpatialController* mSpatialController;
  ZqSignal<void(const std::string&)> mStateChanged;
  ZqProcessingNode* mOutputNode = nullptr;
  int mInterpolationFactor;
  BeamformingComplexity mComplexity = BeamformingComplexity::Full;
  std::shared_ptr<const BeamformingConfiguration> mConfiguration;
  bool mGraphUp = false;
  std::atomic<std::shared_ptr<const ReferenceTap>> mReferenceTap;
};
