/*
 * Reduces noise in a signal beam by means of a second, reference beam, either with an adaptive
 * filter or by plain subtraction. SetupBeamGraph creates the two beamformers and connects them to
 * the two sinks that ProcessAudio pulls for each frame. In automatic mode a worker thread moves
 * the reference beam whenever the signal beam's focus changes; in manual mode it is placed once.
 * mProcessingMutex guards the filter and its fade, mGraphMutex the beamformers and beampattern
 * data, and mWorkerMutex the placement requests. The endpoint's graph lock is taken before
 * mGraphMutex, and tear-down stops the worker before it takes either.
 */
#include <core/listening/anc/AdaptiveNoiseCancellingNode.h>

#include <core/array/ArrayConfiguration.h>
#include <core/array/ArrayGroup.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/endpoint/AudioEndpointGraphLock.h>
#include <core/beamforming/beampattern/ZqBeampattern.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/beamforming/filterandsum/FilterAndSumCalculator.h>
#include <core/graph/node/AudioProcessingBlock.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/anc/ReferenceBeamPlacement.h>
#include <core/listening/beamformer/SuperBeamformer.h>
#include <core/listening/state/AdaptiveNoiseCancellingNodeState.h>
#include <core/scene/ZqSceneStateRegistry.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/geometry/ZqAngle.h>
#include <zqf/log/ZqLog.h>
#include <zqf/memory/ZqHeapDataBlock.h>
#include <zqf/thread/ZqReadWriteLock.h>
#include <zqf/thread/ZqThread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <span>
#include <stdexcept>
#include <utility>
#include <variant>

namespace {

// The variable exists for its initialiser, which registers the state type while static objects are
// being initialised, before any node is needed.
[[maybe_unused]] const bool kStateRegistered = [] {
  // The literal, not the class's static name: that one may not be initialised yet.
  ZqSceneStateRegistry::GetInstance().RegisterSceneState("AdaptiveNoiseCancellingNodeState",
                                                         &AdaptiveNoiseCancellingNodeState::CreateState);
  return true;
}();

std::runtime_error NotSetUp(const char* signature) {
  return std::runtime_error(std::string(signature) + " The beamformerGraph is not setup");
}

ZqDsp::AdaptiveFilter::Parameters ParametersOf(const AdaptiveNoiseCancellingNodeState& state) {
  return ZqDsp::AdaptiveFilter::Parameters(static_cast<int32_t>(state.GetFilterOrder()), state.GetStepSize(),
                                           static_cast<int32_t>(state.GetProjectionVectors()),
                                           static_cast<int32_t>(state.GetProjectionDelay()),
                                           state.GetRegularizationParameter());
}

// True when neither value is smaller than the other. A NaN therefore matches every value.
bool FloatsEqual(float a, float b) { return !(a < b) && !(a > b); }

// How long the worker waits before it tries the endpoint's graph lock again while another
// thread writes; a stop wakes it at once.
constexpr std::chrono::milliseconds kGraphLockRetry(2);

}  // namespace

// The beamformers are not created here but in SetupBeamGraph; until then both pointers are empty
// and the methods that need them throw.
AdaptiveNoiseCancellingNode::AdaptiveNoiseCancellingNode(AudioEndpoint* endpoint, SpatialController* controller,
                                                         FilterType filterType, bool autoPosition,
                                                         int interpolationFactor,
                                                         std::shared_ptr<const BeamformingConfiguration> configuration)
    : ZqProcessingBeam(kNodeName, {{kSourceName, [this](unsigned long long frame) { return ProcessAudio(frame); }}},
                       {{kSignalSinkName, false}, {kNoiseSinkName, false}}, endpoint, controller, interpolationFactor,
                       std::move(configuration)),
      autoPositionReferenceBeam(autoPosition),
      mFilterType(filterType),
      mAdaptiveFilter(ZqDsp::AdaptiveFilter::FilterUpdateAlgorithm::NLMS, ZqDsp::AdaptiveFilter::Parameters()) {}

// The worker uses this object's members, so it has to end before they are destroyed. After a
// normal tear-down there is no worker left and the call does nothing.
AdaptiveNoiseCancellingNode::~AdaptiveNoiseCancellingNode() { StopWorker(); }

// Holds mProcessingMutex for the whole block, so that SetState and ResetFilter cannot change the
// filter halfway. Returns null when either beam has no block for the frame. The output is as long
// as the signal block.
std::shared_ptr<const ProcessingBlock> AdaptiveNoiseCancellingNode::ProcessAudio(uint64_t frame) {
  std::lock_guard<std::mutex> lock(mProcessingMutex);
  const auto signals = GetProcessingSink(kSignalSinkName)->PullSources(frame, false);
  const auto references = GetProcessingSink(kNoiseSinkName)->PullSources(frame, false);
  if (signals.empty() || references.empty() || !signals.front().second || !references.front().second) {
    return nullptr;
  }
  TapReference(references.front().second);
  const auto signal = ProcessingBlock::As<AudioProcessingBlock>(signals.front().second);
  const auto reference = ProcessingBlock::As<AudioProcessingBlock>(references.front().second);
  const std::size_t n = signal->GetData()->Size() / sizeof(float);
  // Sizes are in bytes, so 1920 bytes are 480 samples. With 480 signal samples, a reference of 512
  // is cut to 480 and one of 256 stays at 256.
  const std::size_t referenceCount = std::min(n, reference->GetData()->Size() / sizeof(float));
  const auto* s = static_cast<const float*>(signal->GetData()->Data());
  const auto* r = static_cast<const float*>(reference->GetData()->Data());

  // The buffer only grows, which saves an allocation per block; just the first n samples belong to
  // the current one.
  if (mOutputBuffer.size() < n) {
    mOutputBuffer.resize(n);
  }
  float* output = mOutputBuffer.data();
  const FilterType type = mFilterType.load();
  // The signal passes through unchanged in Normal mode and during warm-up, which gets one block
  // shorter with each call. The fade does not advance here, so a pending one begins with the first
  // filtered block.
  if (type == Normal || mWarmUpCount > 0) {
    mWarmUpCount = std::max(0, mWarmUpCount - 1);
    std::copy(s, s + n, output);
  } else {
    if (type == AdaptiveNoiseCancelling) {
      mAdaptiveFilter.ProcessAndUpdateFilter(std::span<float>(output, n),
                                             {std::span<const float>(s, n), std::span<const float>(r, referenceCount)});
    } else if (type == PhaseInvert) {
      // A shorter reference block subtracts nothing from the samples it lacks.
      for (std::size_t i = 0; i < n; ++i) {
        output[i] = i < referenceCount ? s[i] - r[i] : s[i];
      }
    } else {
      // A number in a scene state that matches none of the filter types ends up here, since
      // SetState stores it by a plain cast.
      throw std::runtime_error(std::string(kProcessAudioSignature) + ": Unknown filter type.");
    }
    // Blends from the untouched signal at gain 1 to the filtered one at gain 0. With a signal of
    // 1.0, a filtered value of 0.2 and a gain of 0.75, the output is 0.8 * 0.75 + 0.2 = 0.8. The
    // step is sized so that the fade takes kFadeBlocks blocks of the current length.
    if (mFading) {
      const float step = 1.0f / static_cast<float>(kFadeBlocks * n);
      for (std::size_t i = 0; i < n; ++i) {
        output[i] = (s[i] - output[i]) * mFadeGain + output[i];
        // Held at zero, so that rounding cannot push the gain below and the signal back in.
        mFadeGain = std::max(0.0f, mFadeGain - step);
      }
      // If rounding leaves a little gain after the last planned sample, the fade runs on into the
      // next block.
      if (!(mFadeGain > 0.0f)) {
        mFading = false;
      }
    }
  }

  // The result gets memory of its own, because the next call overwrites mOutputBuffer while the
  // returned block may still be in use.
  auto data = ZqHeapDataBlock::Create(static_cast<unsigned long>(n * sizeof(float)));
  if (n > 0) {
    std::memcpy(data->Data(), output, n * sizeof(float));
  }
  return std::make_shared<const AudioProcessingBlock>(signal->GetTimestamp(), signal->GetStreamEvent(), std::move(data),
                                                      AudioProcessingBlock::kAudioDataTypeFloat,
                                                      signal->GetSampleRate(), 1, 0);
}

void AdaptiveNoiseCancellingNode::SetSoundSpeed(double speedMetresPerSecond) {
  // The beamformers exist only while the graph is up; without this test the calls below would go
  // through empty pointers.
  if (!IsGraphUp()) {
    throw NotSetUp(kSetSoundSpeedSignature);
  }
  // Both beams get the same speed, so that signal and reference keep being steered on the same
  // basis.
  mSignalBeamformer->SetSoundSpeed(speedMetresPerSecond);
  mReferenceBeamformer->SetSoundSpeed(speedMetresPerSecond);
}

ZqScopedConnection AdaptiveNoiseCancellingNode::ConnectToBeamformerConfigurationChanged(
    std::function<void()> callback) const {
  if (!IsGraphUp()) {
    throw NotSetUp(kConnectSignature);
  }
  // Listening to the signal beamformer is enough, as SetBeamformingConfiguration gives both
  // beamformers the same configuration.
  return mSignalBeamformer->ConnectToBeamformerConfigurationChanged(std::move(callback));
}

std::shared_ptr<const BeamformingConfiguration> AdaptiveNoiseCancellingNode::GetCurrentBeamformingConfiguration()
    const {
  if (!IsGraphUp()) {
    throw NotSetUp(kGetConfigurationSignature);
  }
  return mSignalBeamformer->GetCurrentBeamformingConfiguration();
}

void AdaptiveNoiseCancellingNode::SetBeamformingConfiguration(
    std::shared_ptr<const BeamformingConfiguration> configuration) {
  if (!IsGraphUp()) {
    throw NotSetUp(kSetConfigurationSignature);
  }
  mSignalBeamformer->SetBeamformingConfiguration(configuration);
  mReferenceBeamformer->SetBeamformingConfiguration(configuration);
  // The beampattern data was computed for the previous configuration and is rebuilt, or later
  // placements would follow the old pattern.
  InitializeBeampatternCalculations(std::move(configuration));
}

std::shared_ptr<ZqSceneState> AdaptiveNoiseCancellingNode::GetState(const std::string& stateType) const {
  if (stateType != AdaptiveNoiseCancellingNodeState::kTypeName) {
    return ZqProcessingBeam::GetState(stateType);
  }
  // The lock makes the type, algorithm and parameters one consistent snapshot, not a mix from
  // before and after a SetState.
  std::lock_guard<std::mutex> lock(mProcessingMutex);
  const auto& parameters = mAdaptiveFilter.GetParameters();
  return std::make_shared<AdaptiveNoiseCancellingNodeState>(
      static_cast<int32_t>(mFilterType.load()), static_cast<int32_t>(mAdaptiveFilter.GetAlgorithm()),
      static_cast<uint32_t>(parameters.filterOrder), parameters.stepSize,
      static_cast<uint32_t>(parameters.projectionVectors), static_cast<uint32_t>(parameters.projectionDelay),
      parameters.regularizationParameter);
}

std::set<std::string> AdaptiveNoiseCancellingNode::GetStateTypes() const {
  auto types = ZqProcessingBeam::GetStateTypes();
  types.insert(AdaptiveNoiseCancellingNodeState::kTypeName);
  return types;
}

void AdaptiveNoiseCancellingNode::SetState(std::shared_ptr<const ZqSceneState> state) {
  // A null state and every state of another type are left to the base class.
  if (!state || state->GetStateType() != AdaptiveNoiseCancellingNodeState::kTypeName) {
    ZqProcessingBeam::SetState(std::move(state));
    return;
  }
  // Casting to a reference throws std::bad_cast if a state carries this type name but is of
  // another class.
  const auto& wanted = dynamic_cast<const AdaptiveNoiseCancellingNodeState&>(*state);
  std::lock_guard<std::mutex> lock(mProcessingMutex);
  const auto& parameters = mAdaptiveFilter.GetParameters();
  const bool same = wanted.GetFilterType() == static_cast<int32_t>(mFilterType.load()) &&
                    wanted.GetUpdateAlgorithm() == static_cast<int32_t>(mAdaptiveFilter.GetAlgorithm()) &&
                    static_cast<int64_t>(wanted.GetFilterOrder()) == parameters.filterOrder &&
                    FloatsEqual(wanted.GetStepSize(), parameters.stepSize) &&
                    static_cast<int64_t>(wanted.GetProjectionVectors()) == parameters.projectionVectors &&
                    static_cast<int64_t>(wanted.GetProjectionDelay()) == parameters.projectionDelay &&
                    FloatsEqual(wanted.GetRegularizationParameter(), parameters.regularizationParameter);
  // Applying an identical state must not replace the filter, which would throw away what it has
  // adapted to and start the fade again.
  if (same) {
    return;
  }
  mFilterType = static_cast<FilterType>(wanted.GetFilterType());
  mAdaptiveFilter = ZqDsp::AdaptiveFilter(
      static_cast<ZqDsp::AdaptiveFilter::FilterUpdateAlgorithm>(wanted.GetUpdateAlgorithm()), ParametersOf(wanted));
  // The new filter starts from scratch, so its output is faded in from the plain signal instead of
  // being switched to abruptly.
  mFading = true;
  mFadeGain = 1.0f;
}

// Keeps the filter type and does not restart the fade, unlike a SetState that changes something.
void AdaptiveNoiseCancellingNode::ResetFilter() {
  std::lock_guard<std::mutex> lock(mProcessingMutex);
  mAdaptiveFilter.ResetFilter();
}

// The returned pointer keeps the beamformer object alive after a tear-down, though it is
// terminated by then. It is null while no graph is built.
std::shared_ptr<SuperBeamformer> AdaptiveNoiseCancellingNode::GetSignalBeamformer() const {
  std::lock_guard<std::mutex> lock(mGraphMutex);
  return mSignalBeamformer;
}

std::shared_ptr<SuperBeamformer> AdaptiveNoiseCancellingNode::GetReferenceBeamformer() const {
  std::lock_guard<std::mutex> lock(mGraphMutex);
  return mReferenceBeamformer;
}

void AdaptiveNoiseCancellingNode::InitializeBeampatternCalculations(
    std::shared_ptr<const BeamformingConfiguration> configuration) {
  std::lock_guard<std::mutex> lock(mGraphMutex);
  // The variants ending in Locked expect mGraphMutex to be held already. BuildBeamGraph calls this
  // one directly, because locking the mutex twice on one thread would deadlock.
  InitializeBeampatternCalculationsLocked(std::move(configuration));
}

void AdaptiveNoiseCancellingNode::InitializeBeampatternCalculationsLocked(
    std::shared_ptr<const BeamformingConfiguration> configuration) {
  // Both are cleared first, so at most one of them is set afterwards. The position calculation
  // picks its method by which one it finds.
  mBeampatternData.reset();
  mBeampatternCalculator.reset();
  const auto& source = GetSyncedSource().source;
  if (!configuration || !source) {
    return;
  }
  switch (configuration->GetBeamformerType()) {
    case BeamformingConfiguration::DelayAndSum:
      mBeampatternData =
          ZqDsp::BeampatternCalculationArrayData::Create(source, configuration, ReferenceBeamPlacement::kFrequencyHz);
      break;
    case BeamformingConfiguration::FilterAndSum: {
      const double rate = GetAudioEndpoint()->GetSampleRate();
      // The map is looked up by the exact sample rate, and at() throws if the configuration has no
      // entry for it. During set-up such a throw makes SetupBeamGraph take the graph down again.
      const auto& subarrays = configuration->GetSubarrayMap().at(rate);
      const auto& settings = std::get<FilterAndSumConfig>(subarrays.at(0).first.GetParameters());
      const auto group = source->GetArrayGroup();
      if (!group) {
        throw std::runtime_error(
            "void AdaptiveNoiseCancellingNode::InitializeBeampatternCalculations(std::shared_ptr<const "
            "BeamformingConfiguration>): The source has no array group.");
      }
      const auto arrays = source->GetArrayConfigurations();
      mBeampatternCalculator =
          std::make_unique<FilterAndSumCalculator>(*group, 0, static_cast<float>(source->GetSoundSpeed()), settings,
                                                   arrays.at(0)->GetMicrophoneElements(), static_cast<float>(rate));
      break;
    }
    // Other beamformer types get neither kind of data, and the calculated reference position is
    // then the origin.
    default:
      break;
  }
}

ZqPoint3<float> AdaptiveNoiseCancellingNode::CalculateRefBeamPosition() {
  std::lock_guard<std::mutex> lock(mGraphMutex);
  if (!mSignalBeamformer) {
    return {0.0f, 0.0f, 0.0f};
  }
  return CalculateRefBeamPositionLocked(mSignalBeamformer->GetFocalPoint());
}

// Needs mGraphMutex held by the caller. The focus is passed in because the worker places the beam
// for the focus that was requested, which may differ from the beam's current one.
ZqPoint3<float> AdaptiveNoiseCancellingNode::CalculateRefBeamPositionLocked(const ZqPoint3<float>& focus) {
  if (!mSignalBeamformer) {
    return {0.0f, 0.0f, 0.0f};
  }
  const auto& source = GetSyncedSource().source;
  // The source's speed of sound comes first; the beamformer's is used only when there is no
  // source.
  const double soundSpeed = source ? source->GetSoundSpeed() : mSignalBeamformer->GetSoundSpeed();
  if (mBeampatternData) {
    const auto along = [&](ZqDsp::EvaluatedDirection direction) {
      return ZqDsp::CalculateDbLevelInfoSingleFrequency(
          mBeampatternData, direction, ReferenceBeamPlacement::kFrequencyHz, focus, static_cast<float>(soundSpeed),
          ReferenceBeamPlacement::kLevelDropDb, 41, ZqAngle<float>::Deg(89.0f), {});
    };
    return ReferenceBeamPlacement::CombineLevelDropPoints(focus, along(ZqDsp::Horizontal), along(ZqDsp::Vertical));
  }
  if (mBeampatternCalculator) {
    const auto candidates = ReferenceBeamPlacement::FilterAndSumCandidates(focus);
    const float frequencies[] = {static_cast<float>(ReferenceBeamPlacement::kFrequencyHz)};
    // The pattern is computed for all candidates at a single frequency, so each row is one
    // candidate and column 0 holds its power.
    const ZqMatrix<float> pattern =
        mBeampatternCalculator->CalculateBeampattern(candidates.front(), frequencies, candidates);
    // With no pattern to judge by, the first candidate is taken.
    if (pattern.GetNumberOfElements() == 0 || pattern.GetNumberOfColumns() == 0) {
      return candidates.front();
    }
    // Bounded by both sizes, so that k is a valid row and also the index of a candidate. A pattern
    // of 8 rows for 10 candidates gives 8 powers.
    const int rows = std::min(pattern.GetNumberOfRows(), static_cast<int>(candidates.size()));
    std::vector<float> powers(static_cast<std::size_t>(rows));
    for (int k = 0; k < rows; ++k) {
      powers[static_cast<std::size_t>(k)] = pattern.At(k, 0);
    }
    return candidates[ReferenceBeamPlacement::FirstCandidateBelow(powers, ReferenceBeamPlacement::kLevelDropDb)];
  }
  return {0.0f, 0.0f, 0.0f};
}

// Both locks belong to the try block, so unwinding has released them before the handler calls
// TerminateBeamGraph, which takes them again.
void AdaptiveNoiseCancellingNode::SetupBeamGraph() {
  try {
    // The endpoint's graph lock always before the node's: the worker and the manual placement
    // take them in that order.
    AudioEndpointGraphLock graphLock(GetAudioEndpoint(), AudioEndpointGraphLock::Mode::Write);
    std::lock_guard<std::mutex> lock(mGraphMutex);
    BuildBeamGraph();
  } catch (...) {
    // Leave nothing half built: the base keeps the beam down and does not tear it down.
    TerminateBeamGraph();
    throw;
  }
}

// Runs with both locks held. Each registration and connection is recorded in a flag straight after
// it succeeds, so that UndoBeamGraph can take back exactly what was done if a later step throws.
void AdaptiveNoiseCancellingNode::BuildBeamGraph() {
  mSignalBeamformer = CreateSuperBeamformer(false, SuperBeamformer::Synchronized, BeamformerType::Focused);
  mReferenceBeamformer = CreateSuperBeamformer(false, SuperBeamformer::Synchronized, BeamformerType::Focused);
  InitializeBeampatternCalculationsLocked(mSignalBeamformer->GetCurrentBeamformingConfiguration());

  SpatialController* controller = GetSpatialController();
  // In automatic mode the controller gets only the signal beam, as the worker steers the reference
  // beam. In manual mode it gets both.
  if (autoPositionReferenceBeam) {
    if (controller) {
      controller->AddSpatialControllable(mSignalBeamformer, SpatialControllable::AutoNoiseCancelling);
      mSignalRegistered = true;
    }
    // The slot only posts a request, so moving the beam does not wait for the calculation. A
    // request that arrives before the worker runs stays pending and is served on its first pass.
    mPointConnections.emplace_back(ZqConnection(mSignalBeamformer->mFocalPointChanged.connect(
        [this](SpatialControllable& beam) { RequestPlacement(beam.GetFocalPoint()); })));
    mWorker = std::make_unique<ZqThread>([this] { WorkerLoop(); }, kThreadName, ZqThreadPoolType::Internal);
    // Set before the start, because WorkerLoop returns at once when the flag is false.
    mWorkerRunning = true;
    mWorker->Start();
  } else {
    if (controller) {
      controller->AddSpatialControllable(mSignalBeamformer, SpatialControllable::NoiseReferenceMain);
      mSignalRegistered = true;
      controller->AddSpatialControllable(mReferenceBeamformer, SpatialControllable::NoiseReferenceNoise);
      mReferenceRegistered = true;
    }
    mPointConnections.emplace_back(
        ZqConnection(mSignalBeamformer->mFocalPointChanged.connect([this](SpatialControllable&) { PlaceManually(); })));
  }

  GetProcessingSink(kSignalSinkName)->ConnectToSource(mSignalBeamformer->GetProcessingSource(""));
  mSignalSinkConnected = true;
  GetProcessingSink(kNoiseSinkName)->ConnectToSource(mReferenceBeamformer->GetProcessingSource(""));
  mNoiseSinkConnected = true;
}

// The order matters: dropping the connections ends new requests, then the worker is stopped, and
// only then are the locks taken. It also handles a graph that was only partly built.
void AdaptiveNoiseCancellingNode::TerminateBeamGraph() {
  mPointConnections.clear();
  // The caller may hold the endpoint's graph lock for writing: the worker gives up a placement
  // rather than wait for it once it is told to stop.
  StopWorker();
  AudioEndpointGraphLock graphLock(GetAudioEndpoint(), AudioEndpointGraphLock::Mode::Write);
  std::lock_guard<std::mutex> lock(mGraphMutex);
  UndoBeamGraph();
}

// Takes back only the steps whose flags are set, so a second call does nothing. The registered
// flags are set only where a controller was present, which is why it is not tested again here.
void AdaptiveNoiseCancellingNode::UndoBeamGraph() {
  SpatialController* controller = GetSpatialController();
  if (mReferenceRegistered) {
    controller->RemoveSpatialControllable(mReferenceBeamformer);
    mReferenceRegistered = false;
  }
  if (mSignalRegistered) {
    controller->RemoveSpatialControllable(mSignalBeamformer);
    mSignalRegistered = false;
  }
  if (mNoiseSinkConnected) {
    GetProcessingSink(kNoiseSinkName)->DisconnectFromSource(mReferenceBeamformer->GetProcessingSource(""));
    mNoiseSinkConnected = false;
  }
  if (mSignalSinkConnected) {
    GetProcessingSink(kSignalSinkName)->DisconnectFromSource(mSignalBeamformer->GetProcessingSource(""));
    mSignalSinkConnected = false;
  }
  // May be empty if set-up failed before the beamformer was created.
  if (mSignalBeamformer) {
    mSignalBeamformer->Terminate();
  }
  if (mReferenceBeamformer) {
    mReferenceBeamformer->Terminate();
  }
  // Released last, since the removals and disconnections above still need the beamformers.
  mSignalBeamformer.reset();
  mReferenceBeamformer.reset();
}

// Only the latest focus is kept. If three moves arrive while a placement is running, the worker
// places the beam once more, for the third. Changing the flag under the mutex keeps the worker
// from missing it between its test and its sleep.
void AdaptiveNoiseCancellingNode::RequestPlacement(const ZqPoint3<float>& focus) {
  std::lock_guard<std::mutex> lock(mWorkerMutex);
  mRequestedFocus = focus;
  mPlacementRequested = true;
  mWorkerCondition.notify_all();
}

void AdaptiveNoiseCancellingNode::PlaceManually() {
  // The first move of the signal beam places the reference beam; later moves leave it where it is.
  // A once flag cannot be reset, so this holds for the life of the node.
  std::call_once(mManualPlacementOnce, [this] {
    // The node's lock is released before the reference beam takes the endpoint's graph lock,
    // which set-up and tear-down take before the node's; the beam's signal then fires with no
    // lock held. A beam torn down meanwhile only moves its empty focal point.
    std::shared_ptr<SuperBeamformer> reference;
    ZqPoint3<float> focus;
    {
      std::lock_guard<std::mutex> lock(mGraphMutex);
      if (!mSignalBeamformer || !mReferenceBeamformer) {
        return;
      }
      reference = mReferenceBeamformer;
      focus = mSignalBeamformer->GetFocalPoint();
    }
    ZqPrintMessage("Setting reference beam focal point to: %s",
                   ReferenceBeamPlacement::ShiftTowardsAxis(focus).ToString(16).c_str());
    reference->SetFocalPoint(ReferenceBeamPlacement::ManualReferencePoint(focus));
  });
}

void AdaptiveNoiseCancellingNode::WorkerLoop() {
  while (mWorkerRunning) {
    // The flag is cleared before the focus is read. A request that comes in between sets it again
    // and leads to another pass, so a newer focus is never lost.
    if (mPlacementRequested.exchange(false)) {
      ZqPoint3<float> focus;
      {
        std::lock_guard<std::mutex> lock(mWorkerMutex);
        focus = mRequestedFocus;
        mPlacing = true;
      }
      PlaceReferenceBeam(focus);
      mPlacing = false;
      // Goes back to look for a newer request or a stop before sleeping.
      continue;
    }
    std::unique_lock<std::mutex> lock(mWorkerMutex);
    // The condition is tested before the first wait, so a request or stop signalled just before is
    // noticed at once.
    mWorkerCondition.wait(lock, [this] { return mPlacementRequested.load() || !mWorkerRunning.load(); });
  }
}

void AdaptiveNoiseCancellingNode::PlaceReferenceBeam(const ZqPoint3<float>& focus) {
  // The endpoint's graph lock before the node's, and never by waiting on it: the thread that
  // holds it for writing may be tearing this node down and joining this worker.
  AudioEndpoint* endpoint = GetAudioEndpoint();
  // On success the read lock is already held, and the guard below takes it over and releases it on
  // every way out. A false result means a stop, and the placement is dropped.
  if (endpoint && !AcquireGraphReadLockUnlessStopped(endpoint->GetGraphLock())) {
    return;
  }
  // Held for reading, the graph lock keeps the beams from being torn down after the node's lock
  // is released, which happens before the reference beam takes the graph lock again inside
  // SetFocalPoint. In automatic mode nothing listens to the reference beam, so no slot runs
  // under it.
  AudioEndpointGraphLock graphLock(endpoint, AudioEndpointGraphLock::Mode::AdoptRead);
  try {
    std::shared_ptr<SuperBeamformer> reference;
    ZqPoint3<float> point;
    {
      std::lock_guard<std::mutex> lock(mGraphMutex);
      if (!mSignalBeamformer || !mReferenceBeamformer) {
        return;
      }
      reference = mReferenceBeamformer;
      // Calculated under mGraphMutex, so that SetBeamformingConfiguration cannot replace the
      // beampattern data in the middle.
      point = CalculateRefBeamPositionLocked(focus);
    }
    reference->SetFocalPoint(point);
  } catch (const std::exception& error) {
    // The reference beam stays where it is; the next move tries again.
    ZqPrintMessage("AdaptiveNoiseCancellingNode: reference beam placement failed: %s", error.what());
  }
}

// Returns true with the read lock held, which the caller has to release. The stop flag is tested
// only after a failed attempt, so a free lock is taken even if a stop has just been asked for.
bool AdaptiveNoiseCancellingNode::AcquireGraphReadLockUnlessStopped(ZqReadWriteLock& graphLock) {
  std::unique_lock<std::mutex> lock(mWorkerMutex);
  while (!graphLock.TryAcquireReadLock()) {
    if (!mWorkerRunning) {
      return false;
    }
    // Waiting releases mWorkerMutex, which StopWorker needs in order to clear the flag. A
    // placement request also wakes the wait, and that just leads to an earlier retry.
    mWorkerCondition.wait_for(lock, kGraphLockRetry);
  }
  return true;
}

// Stays true while the worker waits for the graph lock, not only while it calculates and moves the
// beam.
bool AdaptiveNoiseCancellingNode::IsPlacingReferenceBeam() const { return mPlacing; }

// Must not be called with mGraphMutex or mWorkerMutex held, because the worker may need either to
// finish and the join would then wait forever.
void AdaptiveNoiseCancellingNode::StopWorker() {
  if (!mWorker) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mWorkerMutex);
    // Cleared under the mutex, so that a worker about to sleep cannot miss the notification.
    mWorkerRunning = false;
    mWorkerCondition.notify_all();
  }
  // Joined after the mutex is released, since the worker has to take it again to wake up.
  mWorker->Join();
  // An empty pointer makes the next call return at once, for example the one from the destructor.
  mWorker.reset();
}
