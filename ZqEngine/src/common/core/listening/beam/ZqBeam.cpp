/*
 * Joins a replaceable processing beam to an output effect node and a terminating node, and
 * presents the whole as one node that can be pulled, saved and restored. Audio is pulled from the
 * terminating node through the output effect node into PullData, which asks the processing beam.
 * SetupGraph must come before most other calls; a type switch then swaps only the processing beam,
 * while the output node and spatial controller live until TerminateGraph. Changes in those parts
 * come back as signals and leave as state types. Mutators take the graph write lock first and the
 * beam's mutex second.
 */
#include <core/listening/beam/ZqBeam.h>

#include <core/graph/node/AudioProcessingBlock.h>

#include <core/array/ArrayConfiguration.h>
#include <core/audio/effects/ParametricEqualizerConfig.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/endpoint/AudioEndpointGraphLock.h>
#include <core/audio/output/OutputEffectNode.h>
#include <core/beamforming/config/BeamformingConfiguration.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/graph/spatial/SpatialControllerState.h>
#include <core/listening/beam/ProcessingBeamFactory.h>
#include <core/listening/graph/SingleMicrophoneListening.h>
#include <core/listening/graph/ZqProcessingBeam.h>
#include <core/listening/state/ZqProcessingBeamConfigState.h>
#include <core/listening/state/ZqProcessingBeamEqualizerState.h>
#include <core/listening/state/ZqProcessingBeamNoiseSuppressionState.h>
#include <core/listening/state/ZqProcessingBeamOutputState.h>
#include <core/stream/block/StreamGroupSource.h>

#include <zqf/log/ZqLog.h>
#include <zqf/thread/ZqReadWriteLock.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace {

// For these types GetState reports an empty configuration name with usage Unknown, and
// ApplyConfigState stops after the type switch.
bool HasFixedConfiguration(ZqBeamTypes::BeamformerType type) {
  return type == ZqBeamTypes::SM || type == ZqBeamTypes::STEREO;
}

}  // namespace

// These are the types GetState answers without the processing beam, so they are offered even while
// a failed type switch has left none.
const std::set<std::string>& ZqBeam::OwnStateTypes() {
  static const std::set<std::string> types = {
      ZqProcessingBeamConfigState::kTypeName, ZqProcessingBeamOutputState::kTypeName,
      ZqProcessingBeamEqualizerState::kTypeName, ZqProcessingBeamNoiseSuppressionState::kTypeName,
      SpatialControllerState::kTypeName};
  return types;
}

// The base class is initialised before the members, so GetSourceVector and GetSinkVector run while
// no member exists yet. They may capture this but must not read a field. The graph itself is only
// built in SetupGraph.
ZqBeam::ZqBeam(std::string key, BeamformerType type, BeamformingComplexity complexity, AudioEndpoint* endpoint,
               int interpolationFactor, std::shared_ptr<const BeamformingConfiguration> configuration)
    : ZqProcessingNode(kNodeName, GetSourceVector(), GetSinkVector()),
      mKey(std::move(key)),
      mComplexity(complexity),
      mEndpoint(endpoint),
      mInterpolationFactor(interpolationFactor),
      mInitialConfiguration(std::move(configuration)),
      mType(type) {}

ZqBeam::~ZqBeam() = default;

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> ZqBeam::GetSourceVector() {
  return {{kSourceName, [this](unsigned long long frame) { return PullData(frame); }}};
}

std::vector<std::pair<std::string, bool>> ZqBeam::GetSinkVector() { return {{kSinkName, true}}; }

bool ZqBeam::IsGraphUp() const {
  std::lock_guard lock(mMutex);
  return mGraphUp;
}

// The caller holds the mutex and has already set the type, the source and the controller. Each
// build starts from the configuration given to the constructor, not from one chosen later through
// SetBeamformingConfiguration.
std::shared_ptr<ZqProcessingBeam> ZqBeam::BuildProcessingBeam() const {
  std::shared_ptr<ZqProcessingBeam> beam =
      CreateProcessingBeam(mType.load(), mEndpoint, mSpatialController.get(), mInterpolationFactor,
                           mInitialConfiguration, mSelectedSource ? mSelectedSource->source.get() : nullptr);
  if (const std::shared_ptr<const ReferenceTap> tap = mReferenceTap.load()) {
    beam->SetReferenceTap(*tap);
  }
  return beam;
}

// The tap is kept as well as forwarded, because a type switch builds a new processing beam that
// needs it again. An empty tap is stored as null, and later beams are then given none.
void ZqBeam::SetReferenceTap(ReferenceTap tap) {
  mReferenceTap.store(tap ? std::make_shared<const ReferenceTap>(tap) : nullptr);
  std::lock_guard lock(mMutex);
  if (mProcessingBeam) {
    mProcessingBeam->SetReferenceTap(std::move(tap));
  }
}

// Pairs are sink name first, source name second, matched by position. The shorter list sets the
// length, and surplus sinks or sources stay unconnected.
ZqBeam::Wiring ZqBeam::BeamToOutputWiring() const {
  const auto sources = ListProcessingSources();
  const auto sinks = mOutputEffectNode->ListProcessingSinks();
  Wiring wiring;
  for (std::size_t i = 0; i < sinks.size() && i < sources.size(); ++i) {
    wiring.emplace_back(sinks[i], sources[i]);
  }
  return wiring;
}

// Unlike the wiring towards the output node, this one insists on equal counts: two output sources
// against one terminating sink throw instead of losing a channel.
ZqBeam::Wiring ZqBeam::OutputToTerminatingWiring(const ZqProcessingNode& terminatingNode) const {
  const auto sources = mOutputEffectNode->ListProcessingSources();
  const auto sinks = terminatingNode.ListProcessingSinks();
  if (sources.size() != sinks.size()) {
    throw std::runtime_error(std::string(kSetupGraphSignature) +
                             " The terminating node's sinks do not match the output sources");
  }
  Wiring wiring;
  for (std::size_t i = 0; i < sinks.size(); ++i) {
    wiring.emplace_back(sinks[i], sources[i]);
  }
  return wiring;
}

// Either the whole wiring is made or none of it. If the third of three pairs throws, made is 2,
// and just those two are disconnected before the exception goes on. Callers therefore only undo a
// Connect that returned.
void ZqBeam::Connect(ZqProcessingNode& sinkNode, ZqProcessingNode& sourceNode, const Wiring& wiring) {
  std::size_t made = 0;
  try {
    for (const auto& [sink, source] : wiring) {
      sinkNode.GetProcessingSink(sink)->ConnectToSource(sourceNode.GetProcessingSource(source));
      ++made;
    }
  } catch (...) {
    Disconnect(sinkNode, sourceNode, Wiring(wiring.begin(), wiring.begin() + static_cast<std::ptrdiff_t>(made)));
    throw;
  }
}

// Expects the pairs that Connect was given; nothing about made connections is remembered here.
void ZqBeam::Disconnect(ZqProcessingNode& sinkNode, ZqProcessingNode& sourceNode, const Wiring& wiring) {
  for (const auto& [sink, source] : wiring) {
    sinkNode.GetProcessingSink(sink)->DisconnectFromSource(sourceNode.GetProcessingSource(source));
  }
}

// Runs under the mutex, after mProcessingBeam is set. The connections are scoped, so clearing the
// list is enough to silence the old processing beam before a switch or teardown. The controller's
// signal is in this list too and is connected again after each switch.
void ZqBeam::ConnectProcessing(bool configurationForEveryType) {
  mProcessingConnections.push_back(ZqScopedConnection::Create(
      mSpatialController->mStateChanged.connect([this] { FireStateChanged(SpatialControllerState::kTypeName); })));
  // SetupGraph passes false, which leaves out single-microphone and stereo beams; a type switch
  // passes true and connects whatever the new type is.
  if (configurationForEveryType || !HasFixedConfiguration(mType.load())) {
    mProcessingConnections.push_back(
        mProcessingBeam->ConnectToBeamformerConfigurationChanged([this] { FireBeamformerConfigChanged(); }));
  }
  mProcessingConnections.push_back(
      mProcessingBeam->ConnectToStateChanged([this](const std::string& type) { FireStateChanged(type); }));
}

// These connections have a list of their own because the output node survives a type switch.
// Volume, pan, mute, solo and phase share one state type, since a single state object carries all
// five.
void ZqBeam::ConnectOutput() {
  auto& node = *mOutputEffectNode;
  const auto output = [this] { FireStateChanged(ZqProcessingBeamOutputState::kTypeName); };
  mOutputConnections.push_back(node.ConnectToVolumeChangedSignal([output](float) { output(); }));
  mOutputConnections.push_back(node.ConnectToPanChangedSignal([output](float) { output(); }));
  mOutputConnections.push_back(node.ConnectToMuteEnabledChangedSignal([output](bool) { output(); }));
  mOutputConnections.push_back(node.ConnectToSoloEnabledChangedSignal([output](bool) { output(); }));
  mOutputConnections.push_back(node.ConnectToPhaseInvertChangedSignal([output](bool) { output(); }));
  mOutputConnections.push_back(node.GetParametricEqualizerConfig()->ConnectToConfigChangedSignal(
      [this](auto) { FireStateChanged(ZqProcessingBeamEqualizerState::kTypeName); }));
  mOutputConnections.push_back(
      node.ConnectToNoiseSuppressionChangedSignal([this](OutputEffectNode::NoiseSuppressionConfig) {
        FireStateChanged(ZqProcessingBeamNoiseSuppressionState::kTypeName);
      }));
}

// Lock use of the mutators below: each holds the graph write lock throughout, which keeps every
// other mutator and every pull (made under the graph read lock) out. The beam's lock guards the
// fields against the readers; it is released while the output effect node and the terminating
// node are wired, because a pull holds their sinks' mutexes when it reaches PullData.

void ZqBeam::SetupGraph(SyncedSource source, ZqProcessingNode& terminatingNode) {
  // Taken before the mutex, as in the other mutators. The opposite order could deadlock with a
  // pull, which already has the graph read lock when it asks for the mutex.
  AudioEndpointGraphLock graphLock(mEndpoint, AudioEndpointGraphLock::Mode::Write);
  std::unique_lock lock(mMutex);
  if (mGraphUp) {
    throw std::runtime_error(std::string(kSetupGraphSignature) + " The graph is already setup");
  }
  // A copy stays behind because source is moved into the processing beam below, and a type switch
  // needs it again for the next one.
  mSelectedSource = source;
  mTerminatingNode = &terminatingNode;
  mSpatialController = std::make_shared<SpatialController>();
  // Without an endpoint there is no rate to ask for, and 44100 is used.
  mOutputEffectNode = OutputEffectNode::Create(mEndpoint, mEndpoint ? mEndpoint->GetSampleRate() : 44100.0, mKey);
  // Needs the source and the controller assigned above, since the factory receives both.
  mProcessingBeam = BuildProcessingBeam();
  // Worked out before the processing beam is set up, so that a terminating node with the wrong
  // number of sinks is refused while there is nothing to undo.
  const Wiring toTerminating = OutputToTerminatingWiring(terminatingNode);
  mProcessingBeam->SetupGraph(std::move(source), *this, mComplexity);
  const auto node = mOutputEffectNode;
  const Wiring toOutput = BeamToOutputWiring();
  lock.unlock();

  // On any failure below the beam stays down and nothing stays wired.
  bool outputWired = false;
  // Connect cleans up after itself when it throws, so the two flags mark only wirings that were
  // completed and have to be undone here.
  bool terminatingWired = false;
  try {
    Connect(*node, *this, toOutput);
    outputWired = true;
    Connect(terminatingNode, *node, toTerminating);
    terminatingWired = true;
    lock.lock();
    ConnectProcessing(false);
    ConnectOutput();
    mOutputWired = true;
  } catch (...) {
    // The exception may come from Connect, with the mutex released, or from connecting the
    // signals, with it held. Both paths go on from the held state.
    if (!lock.owns_lock()) lock.lock();
    mProcessingConnections.clear();
    mOutputConnections.clear();
    lock.unlock();
    if (terminatingWired) Disconnect(terminatingNode, *node, toTerminating);
    if (outputWired) Disconnect(*node, *this, toOutput);
    lock.lock();
    mProcessingBeam->TerminateGraph();
    throw;
  }
  // Set last and under the mutex: until then PullData returns null and the state functions treat
  // the beam as down.
  mGraphUp = true;
}

void ZqBeam::TerminateGraph() {
  AudioEndpointGraphLock graphLock(mEndpoint, AudioEndpointGraphLock::Mode::Write);
  std::unique_lock lock(mMutex);
  if (!mGraphUp) {
    throw std::runtime_error(std::string(kTerminateGraphSignature) + " The graph has not been setup");
  }
  // The signals are cut first, so that taking the graph apart is not announced to listeners as a
  // series of state changes.
  mProcessingConnections.clear();
  mOutputConnections.clear();
  // Cleared before the mutex is released, so that readers arriving during the unwiring find the
  // graph down and leave the half-dismantled parts alone.
  mGraphUp = false;
  const auto node = mOutputEffectNode;
  ZqProcessingNode* const terminating = mTerminatingNode;
  const Wiring toTerminating = OutputToTerminatingWiring(*terminating);
  const Wiring toOutput = BeamToOutputWiring();
  // False after a failed type switch, which has already undone this wiring; disconnecting it a
  // second time must be avoided.
  const bool outputWired = std::exchange(mOutputWired, false);
  lock.unlock();
  Disconnect(*terminating, *node, toTerminating);
  if (outputWired) {
    Disconnect(*node, *this, toOutput);
  }
  lock.lock();
  // The processing beam unregisters from the controller it points to: before the controller goes.
  if (mProcessingBeam && mProcessingBeam->IsGraphUp()) {
    mProcessingBeam->TerminateGraph();
  }
  mProcessingBeam.reset();
  mSpatialController.reset();
  mOutputEffectNode.reset();
  mTerminatingNode = nullptr;
  mSelectedSource.reset();
}

// The mutex is held for the entire pull, so the processing beam cannot be swapped or released
// under it. Null means there is no audio for this frame: the graph is down, a failed type switch
// left no processing beam, or the beam offers no source or no block.
std::shared_ptr<const ProcessingBlock> ZqBeam::PullData(unsigned long long frame) {
  std::lock_guard lock(mMutex);
  if (!mGraphUp || !mProcessingBeam) {
    return nullptr;
  }
  const auto sources = mProcessingBeam->ListProcessingSources();
  if (sources.empty()) {
    return nullptr;
  }
  const auto first = mProcessingBeam->GetProcessingSource(sources.front())->PullData(frame);
  if (sources.size() < 2) {
    return first;
  }
  // A stereo processing beam's two channels reach the beam's one output as their mean, so that
  // both microphones are heard.
  return MeanOf(first, mProcessingBeam->GetProcessingSource(sources[1])->PullData(frame));
}

// A missing side gives the other one back at full level, and two missing sides give null. Blocks
// that are not float, hold no data or differ in size cannot be averaged, so the left one is used
// alone.
std::shared_ptr<const ProcessingBlock> ZqBeam::MeanOf(const std::shared_ptr<const ProcessingBlock>& left,
                                                      const std::shared_ptr<const ProcessingBlock>& right) {
  if (!left || !right) {
    return left ? left : right;
  }
  const auto leftAudio = ProcessingBlock::As<AudioProcessingBlock>(left);
  const auto rightAudio = ProcessingBlock::As<AudioProcessingBlock>(right);
  if (leftAudio->GetDataType() != AudioProcessingBlock::kAudioDataTypeFloat ||
      rightAudio->GetDataType() != AudioProcessingBlock::kAudioDataTypeFloat || !leftAudio->GetData() ||
      !rightAudio->GetData() || leftAudio->GetData()->Size() != rightAudio->GetData()->Size()) {
    return left;
  }
  // The incoming blocks are shared and const, so the mean is written into a copy of its own.
  std::shared_ptr<AudioProcessingBlock> mean = leftAudio->DeepCopy();
  auto* out = static_cast<float*>(mean->GetData()->Data());
  const auto* in = static_cast<const float*>(rightAudio->GetData()->Data());
  const size_t count = mean->GetData()->Size() / sizeof(float);
  // Samples 0.8 and 0.2 give 0.5. Halving the sum keeps the result within the range of the two
  // inputs.
  for (size_t i = 0; i < count; ++i) out[i] = 0.5f * (out[i] + in[i]);
  return mean;
}

// With the graph down only the type is stored, and the next SetupGraph builds the matching beam.
// With it up, the order is: cut the signals, unwire, terminate the old beam, store the type, then
// build, set up, wire and connect the new one. Asking for the current type does nothing and fires
// no signal.
void ZqBeam::SetBeamformerType(const BeamformerType& type) {
  if (type == mType.load()) {
    return;
  }
  std::exception_ptr failure;
  {
    AudioEndpointGraphLock graphLock(mEndpoint, AudioEndpointGraphLock::Mode::Write);
    std::unique_lock lock(mMutex);
    const bool up = mGraphUp;
    std::shared_ptr<SpatialControllerState> saved;
    std::shared_ptr<ZqProcessingBeam> old;
    if (up) {
      // The controller stays the same object, but its state is saved here and handed back once the
      // new beam is in place, so that setting up that beam does not decide it.
      saved = mSpatialController->GetState();
      mProcessingConnections.clear();
      old = std::move(mProcessingBeam);
      mProcessingBeam.reset();
    }
    // Local copies of the node and the wiring serve the stretches in which the mutex is released.
    const auto node = mOutputEffectNode;
    const Wiring toOutput = up ? BeamToOutputWiring() : Wiring{};
    const bool outputWired = old && std::exchange(mOutputWired, false);
    lock.unlock();
    if (outputWired) {
      Disconnect(*node, *this, toOutput);
    }
    lock.lock();
    if (old) {
      // Terminated after its output is unwired and before the new type is stored, so the old and
      // new processing beams are never set up on this node together.
      old->TerminateGraph();
      old.reset();
    }
    // BuildProcessingBeam reads mType, so this has to come before it.
    mType = type;
    if (up) {
      try {
        auto beam = BuildProcessingBeam();
        beam->SetupGraph(*mSelectedSource, *this, mComplexity);
        lock.unlock();
        try {
          Connect(*node, *this, toOutput);
        } catch (...) {
          // Connect has already removed its own partial wiring; only the new beam's graph is left
          // to take down. mProcessingBeam is still null at this point, so the outer handler just
          // records the failure.
          lock.lock();
          beam->TerminateGraph();
          throw;
        }
        lock.lock();
        mOutputWired = true;
        mProcessingBeam = std::move(beam);
        ConnectProcessing(true);
        mSpatialController->SetStateWithNoFail(saved);
      } catch (...) {
        if (!lock.owns_lock()) lock.lock();
        if (mProcessingBeam && mProcessingConnections.empty()) {
          // Connecting its signals failed: leave no unannounced processing beam behind.
          const auto failed = std::move(mProcessingBeam);
          mProcessingBeam.reset();
          mOutputWired = false;
          lock.unlock();
          Disconnect(*node, *this, toOutput);
          lock.lock();
          failed->TerminateGraph();
        }
        // Kept rather than thrown at once, because the type has changed even though the build
        // failed, and listeners must hear of that first. The graph then stays up without a
        // processing beam, and pulls return null.
        failure = std::current_exception();
      }
    }
  }
  // Fired after the locks of this function are released, so a callback can call getters such as
  // GetState, which take the mutex.
  mBeamformerTypeChanged(type);
  FireStateChanged(ZqProcessingBeamConfigState::kTypeName);
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// Null before the first SetupGraph and after TerminateGraph. Each setup creates a new node, so a
// pointer kept from an earlier one no longer belongs to the beam.
std::shared_ptr<OutputEffectNode> ZqBeam::GetOutputEffectNode() const {
  std::lock_guard lock(mMutex);
  return mOutputEffectNode;
}

std::shared_ptr<SpatialController> ZqBeam::GetSpatialController() const {
  std::lock_guard lock(mMutex);
  return mSpatialController;
}

// A type switch replaces this object, and a failed one leaves null, so ask again after each change
// of type.
std::shared_ptr<ZqProcessingBeam> ZqBeam::GetProcessingBeam() const {
  std::lock_guard lock(mMutex);
  return mProcessingBeam;
}

std::shared_ptr<StreamGroupSource> ZqBeam::GetSelectedStreamGroupSource() const {
  std::lock_guard lock(mMutex);
  // The check on mGraphUp matters because a failed SetupGraph can leave a source behind in the
  // field.
  return mGraphUp && mSelectedSource ? mSelectedSource->source : nullptr;
}

std::vector<ZqProcessingNode::ProcessingDelay> ZqBeam::GetProcessingDelays() const {
  std::lock_guard lock(mMutex);
  std::vector<ProcessingDelay> delays;
  if (!mGraphUp) {
    return delays;
  }
  // Listed in the order the audio passes: first the processing beam, then the output effect node.
  if (mProcessingBeam) {
    delays = mProcessingBeam->GetProcessingDelays();
  }
  for (auto& delay : mOutputEffectNode->GetProcessingDelays()) {
    delays.push_back(std::move(delay));
  }
  return delays;
}

// Reads mGraphUp without locking, so the caller must hold the mutex. It passes even when a failed
// type switch has left no processing beam; callers that go on to use one need
// RequireProcessingBeam.
void ZqBeam::RequireUp(const char* signature) const {
  if (!mGraphUp) {
    throw std::runtime_error(std::string(signature) + " The graph is not up");
  }
}

void ZqBeam::RequireProcessingBeam(const char* signature) const {
  if (!mGraphUp || !mProcessingBeam) {
    throw std::runtime_error(std::string(signature) + " The graph is not up");
  }
}

std::shared_ptr<const BeamformingConfiguration> ZqBeam::GetCurrentBeamformingConfiguration() const {
  std::lock_guard lock(mMutex);
  RequireProcessingBeam(kGetConfigurationSignature);
  return mProcessingBeam->GetCurrentBeamformingConfiguration();
}

// Reaches the current processing beam only. The write lock keeps pulls out while the configuration
// is exchanged.
void ZqBeam::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) {
  AudioEndpointGraphLock graphLock(mEndpoint, AudioEndpointGraphLock::Mode::Write);
  std::lock_guard lock(mMutex);
  RequireProcessingBeam(kSetConfigurationSignature);
  mProcessingBeam->SetBeamformingConfiguration(std::move(configuration));
}

void ZqBeam::SetSoundSpeed(double speedMetresPerSecond) {
  AudioEndpointGraphLock graphLock(mEndpoint, AudioEndpointGraphLock::Mode::Write);
  std::lock_guard lock(mMutex);
  RequireProcessingBeam(kSetSoundSpeedSignature);
  mProcessingBeam->SetSoundSpeed(speedMetresPerSecond);
}

void ZqBeam::SetSelectedSoloMicrophone(int arrayIndex, const ArrayDescription::MicrophoneElement& element) {
  AudioEndpointGraphLock graphLock(mEndpoint, AudioEndpointGraphLock::Mode::Write);
  std::lock_guard lock(mMutex);
  RequireUp(kSetSoloMicrophoneSignature);
  // The cast of a null pointer is null, so this also catches the case where the type is already SM
  // but building its processing beam failed.
  auto* listening = dynamic_cast<SingleMicrophoneListening*>(mProcessingBeam.get());
  if (mType.load() != SM || !listening) {
    throw std::runtime_error("Need to set Beamformertype to single microphone first");
  }
  listening->SelectMicrophoneAndArray(element, arrayIndex);
}

// The beam's own types are answered from its parts, and the rest are passed to the processing
// beam. A configuration state is returned even when there is no configuration to name, so a saved
// beam still records its type.
std::shared_ptr<ZqSceneState> ZqBeam::GetState(const std::string& stateType) const {
  std::lock_guard lock(mMutex);
  RequireUp(kGetStateSignature);
  const BeamformerType type = mType.load();
  if (stateType == ZqProcessingBeamConfigState::kTypeName) {
    const auto configuration = HasFixedConfiguration(type) || !mProcessingBeam
                                   ? nullptr
                                   : mProcessingBeam->GetCurrentBeamformingConfiguration();
    if (!configuration) {
      return std::make_shared<ZqProcessingBeamConfigState>(type, "", BeamformingConfiguration::Unknown);
    }
    return std::make_shared<ZqProcessingBeamConfigState>(type, configuration->GetConfigurationName(),
                                                         configuration->GetConfigMainUsage());
  }
  if (stateType == ZqProcessingBeamOutputState::kTypeName) {
    const auto& node = *mOutputEffectNode;
    return std::make_shared<ZqProcessingBeamOutputState>(node.GetVolumeInDb(), node.GetPanValue(), node.MuteEnabled(),
                                                         node.SoloEnabled(), node.PhaseInverted());
  }
  if (stateType == ZqProcessingBeamEqualizerState::kTypeName) {
    return std::make_shared<ZqProcessingBeamEqualizerState>(mOutputEffectNode->GetParametricEqualizerConfig());
  }
  if (stateType == ZqProcessingBeamNoiseSuppressionState::kTypeName) {
    const auto config = mOutputEffectNode->GetNoiseSuppressionConfig();
    // The cutoff comes before the highpass flag here, while the settings in SetStates are filled
    // with the flag first. Each order has to stay as its receiver expects it.
    return std::make_shared<ZqProcessingBeamNoiseSuppressionState>(config.enabled, config.amount, config.highpassCutoff,
                                                                   config.highpassEnabled);
  }
  if (stateType == SpatialControllerState::kTypeName) {
    return mSpatialController->GetState();
  }
  if (!mProcessingBeam) {
    throw std::runtime_error(std::string(kGetStateSignature) + " Unknown state type " + stateType);
  }
  return mProcessingBeam->GetState(stateType);
}

std::set<std::string> ZqBeam::GetStateTypes() const {
  std::lock_guard lock(mMutex);
  // A beam that is down has no types at all, which matches GetState refusing every request in that
  // condition.
  if (!mGraphUp) {
    return {};
  }
  std::set<std::string> types = mProcessingBeam ? mProcessingBeam->GetStateTypes() : std::set<std::string>{};
  types.insert(OwnStateTypes().begin(), OwnStateTypes().end());
  return types;
}

// Called with the graph write lock held but not the mutex, because SetBeamformerType takes and
// releases the mutex itself. The type goes first, as the configuration has to reach the processing
// beam of the new type.
void ZqBeam::ApplyConfigState(const ZqSceneState& sceneState) {
  const auto& state = sceneState.As<ZqProcessingBeamConfigState>();
  SetBeamformerType(state.GetBeamformerType());
  std::lock_guard lock(mMutex);
  // A single-microphone or stereo beam has no configuration to choose.
  if (HasFixedConfiguration(mType.load()) || !mProcessingBeam) {
    return;
  }
  const auto current = mProcessingBeam->GetCurrentBeamformingConfiguration();
  // Both name and main usage must match for the configuration to count as already active; it is
  // then not created again.
  if (!current || (current->GetConfigurationName() == state.GetConfigName() &&
                   current->GetConfigMainUsage() == state.GetConfigMainUsage())) {
    return;
  }
  const auto& source = *mSelectedSource->source;
  auto configuration = BeamformingConfiguration::Create(
      state.GetConfigName(), state.GetConfigMainUsage(),
      ArrayConfiguration::ExtractMicrophoneElementVectors(source.GetArrayConfigurations()), source.GetArrayGroup(),
      nullptr);
  // An unknown configuration is not an error: the type switch stands, a warning is printed and the
  // current configuration stays in use.
  if (!configuration) {
    const std::string message = "Config with name '" + state.GetConfigName() + "' and main usage '" +
                                BeamformingConfiguration::GetConfigMainUsageString(state.GetConfigMainUsage()) +
                                "' could not be found. Continued to use config with name '" +
                                current->GetConfigurationName() + "' and main usage '" +
                                BeamformingConfiguration::GetConfigMainUsageString(current->GetConfigMainUsage()) + "'";
    ZqPrintWarning("%s", message.c_str());
    return;
  }
  mProcessingBeam->SetBeamformingConfiguration(std::move(configuration));
}

void ZqBeam::SetStates(std::set<std::shared_ptr<const ZqSceneState>> states) {
  // The graph lock first: a type switch or a new configuration inside must not wait for a pull
  // that waits for the beam's lock.
  AudioEndpointGraphLock graphLock(mEndpoint, AudioEndpointGraphLock::Mode::Write);
  std::unique_lock lock(mMutex);
  // Checked once for the whole run. The mutex is released around ApplyConfigState, but the graph
  // write lock keeps other threads from terminating the graph meanwhile. SetBeamformerType takes
  // that lock again on this thread, so it has to be re-entrant.
  RequireUp(kSetStatesSignature);
  // The set is ordered by pointer, which says nothing about the kind of state. Configuration
  // states go to the front because a type switch replaces the processing beam, and the other
  // states must land on the new one. Null entries are left out.
  std::vector<std::shared_ptr<const ZqSceneState>> work;
  for (const auto& state : states) {
    if (state && state->GetStateType() == ZqProcessingBeamConfigState::kTypeName) work.push_back(state);
  }
  for (const auto& state : states) {
    if (state && state->GetStateType() != ZqProcessingBeamConfigState::kTypeName) work.push_back(state);
  }
  // States take effect one by one, so an exception leaves the earlier ones applied.
  for (const auto& state : work) {
    const std::string& type = state->GetStateType();
    if (type == ZqProcessingBeamConfigState::kTypeName) {
      // A type switch rewires the output effect node, which the beam's lock must not be held for.
      lock.unlock();
      ApplyConfigState(*state);
      lock.lock();
    } else if (type == ZqProcessingBeamOutputState::kTypeName) {
      const auto& output = state->As<ZqProcessingBeamOutputState>();
      mOutputEffectNode->SetVolumeInDb(output.GetGainDb(), true);
      mOutputEffectNode->SetPanValue(output.GetPan());
      mOutputEffectNode->SetMuteEnabled(output.IsMuted());
      mOutputEffectNode->SetSoloEnabled(output.IsSolo());
      mOutputEffectNode->SetPhaseInverted(output.IsPhaseInverted());
    } else if (type == ZqProcessingBeamEqualizerState::kTypeName) {
      // Copied into the existing configuration object, because ConnectOutput subscribed to that
      // object; putting another in its place would lose the change signal.
      mOutputEffectNode->GetParametricEqualizerConfig()->Copy(state->As<ZqProcessingBeamEqualizerState>().GetConfig());
    } else if (type == ZqProcessingBeamNoiseSuppressionState::kTypeName) {
      const auto& suppression = state->As<ZqProcessingBeamNoiseSuppressionState>();
      ZqProcessingBeamNoiseSuppressionState::CheckFactor(suppression.GetFactor());
      mOutputEffectNode->SetNoiseSuppressionConfig({suppression.IsEnabled(), suppression.GetFactor(),
                                                    suppression.IsHighpassEnabled(),
                                                    suppression.GetHighpassFrequencyHz()});
    } else if (type == SpatialControllerState::kTypeName) {
      // The inner pointer shares ownership with state while pointing at the converted object, so
      // the controller gets the right type and the state stays alive without being copied.
      mSpatialController->SetState(std::static_pointer_cast<const SpatialControllerState>(
          std::shared_ptr<const ZqSceneState>(state, &state->As<SpatialControllerState>())));
    } else if (mProcessingBeam) {
      mProcessingBeam->SetState(state);
    }
  }
}

// other must not be null. Its states are all collected before SetStates locks this beam, so the
// two mutexes are never held together by this call. If other goes down between listing and
// reading, GetState throws and nothing has been applied here.
void ZqBeam::CopyStatesFrom(std::shared_ptr<const ZqBeam> other) {
  std::set<std::shared_ptr<const ZqSceneState>> states;
  for (const auto& type : other->GetStateTypes()) {
    states.insert(other->GetState(type));
  }
  SetStates(std::move(states));
}

// The caller must keep the returned object for as long as it wants the callbacks, since the
// connection is scoped to it.
ZqScopedConnection ZqBeam::ConnectToStateChanged(std::function<void(const std::string&)> callback) {
  return ZqScopedConnection::Create(mStateChanged.connect(std::move(callback)));
}

ZqScopedConnection ZqBeam::ConnectToBeamformerConfigurationChanged(std::function<void()> callback) {
  return ZqScopedConnection::Create(mConfigurationChanged.connect(std::move(callback)));
}

ZqScopedConnection ZqBeam::ConnectToBeamformerTypeChanged(std::function<void(BeamformerType)> callback) {
  return ZqScopedConnection::Create(mBeamformerTypeChanged.connect(std::move(callback)));
}

void ZqBeam::FireStateChanged(const std::string& stateType) { mStateChanged(stateType); }

// One change goes out twice: to the listeners for configurations, then as a state type to those
// that follow states in general.
void ZqBeam::FireBeamformerConfigChanged() {
  mConfigurationChanged();
  FireStateChanged(ZqProcessingBeamConfigState::kTypeName);
}

// The texts double as lookup keys for BeamformerTypeEnumFromName, so altering one also alters the
// name accepted there. With no default label, a compiler can warn about an enumerator that has no
// case.
std::string ZqBeam::BeamformerTypeNameFromEnum(BeamformerType type) {
  switch (type) {
    case DAS:
      return "Delay And Sum";
    case ANC:
      return "Adaptive Noise Cancelling";
    case AEB:
      return "Ruvodezu Eraser";
    case SM:
      return "Single Microphone";
    case STEREO:
      return "Stereo Microphone";
    case OB:
      return "Omni Beam";
  }
  throw std::runtime_error(
      "static std::string ZqBeam::BeamformerTypeNameFromEnum(BeamformerType): This should literally never happen!");
}

ZqBeam::BeamformerType ZqBeam::BeamformerTypeEnumFromName(std::string name) {
  // Relies on DAS being the lowest value, OB the highest and no gaps between them: a value without
  // a name would throw here before later names are tried. The comparison is exact, including case,
  // so "omni beam" is not recognised.
  for (int32_t value = DAS; value <= OB; ++value) {
    if (BeamformerTypeNameFromEnum(static_cast<BeamformerType>(value)) == name) {
      return static_cast<BeamformerType>(value);
    }
  }
  throw std::runtime_error(
      "static BeamformerType ZqBeam::BeamformerTypeEnumFromName(std::string): Unrecognized BeamformerType '" + name +
      "'");
}
