#pragma once

#include <core/dsp/adaptive/ZqAdaptiveFilter.h>
#include <core/listening/graph/ZqProcessingBeam.h>

#include <zqf/geometry/ZqPoint3.h>
#include <zqf/signal/ZqScopedConnection.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class FilterAndSumCalculator;
class SuperBeamformer;
class ZqReadWriteLock;
class ZqThread;
namespace ZqDsp {
class BeampatternCalculationArrayData;
}

// A processing beam that listens through two super beamformers: the signal beam, steered where
// the user listens, and the reference beam, steered at a nearby point whose sound serves as the
// noise reference. Each pull combines the two according to the filter type: 0 passes the signal
// through, 1 subtracts the reference, 2 runs an adaptive filter (signal desired, reference as
// reference input) and outputs its error. Types 1 and 2 pass the signal through for the first 10
// blocks and fade the processed signal in over 128 blocks, again after every filter change.
//
// With autoPositionReferenceBeam the node places the reference beam itself on the thread
// "AdaptiveNoiseThread" whenever the signal beam moves: where the signal beam's beampattern at
// 1250 Hz has fallen 10 dB. Otherwise the user steers both, and the node places the reference
// once, when the signal beam first moves.
//
// Locks: the graph mutex guards the beams and the beampattern inputs (set-up, tear-down,
// placements, configuration changes); the processing mutex guards the filter (pulls, SetState,
// ResetFilter). The two are never held together. The endpoint's graph lock comes before the
// graph mutex. Tear-down may run while the caller holds the endpoint's graph lock for writing:
// the worker never waits for that lock once it is told to stop, so joining it cannot hang.
class AdaptiveNoiseCancellingNode : public ZqProcessingBeam {
 public:
  enum FilterType : int32_t { Normal = 0, PhaseInvert = 1, AdaptiveNoiseCancelling = 2 };

  static constexpr const char* kNodeName = "AdaptiveNoiseCancellingNode";
  static constexpr const char* kSourceName = "AdaptiveNoiseCancellingNode source ";
  static constexpr const char* kSignalSinkName = "signal";
  static constexpr const char* kNoiseSinkName = "noise";
  static constexpr const char* kThreadName = "AdaptiveNoiseThread";

  static constexpr const char* kProcessAudioSignature =
      "std::shared_ptr<const ProcessingBlock> AdaptiveNoiseCancellingNode::ProcessAudio(const uint64_t)";
  static constexpr const char* kSetSoundSpeedSignature =
      "virtual void AdaptiveNoiseCancellingNode::SetSoundSpeed(double)";
  static constexpr const char* kConnectSignature =
      "virtual ZqScopedConnection "
      "AdaptiveNoiseCancellingNode::ConnectToBeamformerConfigurationChanged(std::function<void "
      "()>) const";
  static constexpr const char* kGetConfigurationSignature =
      "virtual std::shared_ptr<const BeamformingConfiguration> "
      "AdaptiveNoiseCancellingNode::GetCurrentBeamformingConfiguration() const";
  static constexpr const char* kSetConfigurationSignature =
      "virtual void AdaptiveNoiseCancellingNode::SetBeamformingConfiguration(std::shared_ptr<const "
      "BeamformingConfiguration>)";

  // Blocks passed through after construction, and blocks the processed signal fades in over.
  static constexpr int32_t kWarmUpBlocks = 10;
  static constexpr int kFadeBlocks = 128;

  // The adaptive filter starts with NLMS and the default parameters.
  AdaptiveNoiseCancellingNode(AudioEndpoint* endpoint, SpatialController* controller, FilterType filterType,
                              bool autoPositionReferenceBeam, int interpolationFactor,
                              std::shared_ptr<const BeamformingConfiguration> configuration);
  // Stops the worker if it still runs.
  ~AdaptiveNoiseCancellingNode() override;

  // The source's pull function: one block of the combined signal, or none when a beam delivers
  // none. Throws "<kProcessAudioSignature>: Unknown filter type." for a filter type other than
  // 0, 1 and 2 once the warm-up is over.
  std::shared_ptr<const ProcessingBlock> ProcessAudio(uint64_t frame);

  // The following four throw "<signature> The beamformerGraph is not setup" while down. The
  // configuration goes to the signal beam, then the reference beam, then to the placement.
  void SetSoundSpeed(double speedMetresPerSecond) override;
  ZqScopedConnection ConnectToBeamformerConfigurationChanged(std::function<void()> callback) const override;
  std::shared_ptr<const BeamformingConfiguration> GetCurrentBeamformingConfiguration() const override;
  void SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) override;

  // "AdaptiveNoiseCancellingNodeState": the filter type, update algorithm and parameters in use.
  std::shared_ptr<ZqSceneState> GetState(const std::string& stateType) const override;
  std::set<std::string> GetStateTypes() const override;
  // An AdaptiveNoiseCancellingNodeState that differs from the values in use takes over its filter
  // type, replaces the adaptive filter (forgetting what it learned) and restarts the fade. An
  // update algorithm the filter does not know throws after the filter type was taken over.
  void SetState(std::shared_ptr<const ZqSceneState> state) override;

  // Restarts the adaptive filter's projection state.
  void ResetFilter();

  // The reference point for the signal beam's focal point; the origin without a signal beam or
  // beampattern input.
  ZqPoint3<float> CalculateRefBeamPosition();
  // Prepares the beampattern input that suits the configuration (none for an empty one).
  void InitializeBeampatternCalculations(std::shared_ptr<const BeamformingConfiguration> configuration);

  const bool autoPositionReferenceBeam;

  // True from the moment the worker takes a placement request until it has placed the
  // reference beam or given the placement up.
  bool IsPlacingReferenceBeam() const;

  // Set up only.
  std::shared_ptr<SuperBeamformer> GetSignalBeamformer() const;
  std::shared_ptr<SuperBeamformer> GetReferenceBeamformer() const;

 protected:
  void SetupBeamGraph() override;
  void TerminateBeamGraph() override;

 private:
  // Under the graph mutex.
  void BuildBeamGraph();
  void UndoBeamGraph();
  void InitializeBeampatternCalculationsLocked(std::shared_ptr<const BeamformingConfiguration> configuration);
  ZqPoint3<float> CalculateRefBeamPositionLocked(const ZqPoint3<float>& focus);

  // The focus is read on the thread that moved the signal beam, right after the move.
  void RequestPlacement(const ZqPoint3<float>& focus);
  void PlaceManually();
  void WorkerLoop();
  void PlaceReferenceBeam(const ZqPoint3<float>& focus);
  // Takes the graph lock for reading, waiting between attempts on the worker's condition; false,
  // holding nothing, once the worker is told to stop.
  bool AcquireGraphReadLockUnlessStopped(ZqReadWriteLock& graphLock);
  void StopWorker();

  std::shared_ptr<SuperBeamformer> mSignalBeamformer;
  std::shared_ptr<SuperBeamformer> mReferenceBeamformer;
  mutable std::mutex mGraphMutex;
  std::atomic<FilterType> mFilterType;
  mutable std::mutex mProcessingMutex;
  std::vector<float> mOutputBuffer;
  ZqDsp::AdaptiveFilter mAdaptiveFilter;
  std::shared_ptr<const ZqDsp::BeampatternCalculationArrayData> mBeampatternData;
  std::unique_ptr<FilterAndSumCalculator> mBeampatternCalculator;
  bool mFading = true;
  float mFadeGain = 1.0f;
  int32_t mWarmUpCount = kWarmUpBlocks;
  std::once_flag mManualPlacementOnce;
  std::list<ZqScopedConnection> mPointConnections;
  bool mSignalRegistered = false;
  bool mReferenceRegistered = false;
  bool mSignalSinkConnected = false;
  bool mNoiseSinkConnected = false;
  std::atomic<bool> mWorkerRunning{false};
  std::atomic<bool> mPlacementRequested{false};
  std::atomic<bool> mPlacing{false};
  std::unique_ptr<ZqThread> mWorker;
  std::condition_variable mWorkerCondition;
  std::mutex mWorkerMutex;
  ZqPoint3<float> mRequestedFocus;  // guarded by mWorkerMutex
};
