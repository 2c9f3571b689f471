/*
 * Builds and takes down the chain from the stereo mixer, through optional speech muting and a fade
 * for each channel, to the terminating node. SetupGraph and TerminateGraph work under the
 * endpoint's graph lock and walk the same wiring table, so what one connects the other
 * disconnects. The speed-up factor has its own mutex and is the one state offered through GetState
 * and SetStates; changes to it go to the endpoint, the beams and then the listeners.
 */
#include <core/signalpath/ZqSpatialProcessingGraph.h>

#include <core/audio/effects/AutomaticGainControl.h>
#include <core/audio/endpoint/AudioEndpoint.h>
#include <core/audio/mixing/CombiningBeamBlocksTapNode.h>
#include <core/audio/mixing/QuickFadeNode.h>
#include <core/audio/mixing/StereoMixingNode.h>
#include <core/audio/speech/SpeechMutingNode.h>
#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/listening/buffer/StreamDataSynchronizer.h>
#include <core/signalpath/OfflineAudioEndpoint.h>
#include <core/signalpath/ZqSpatialProcessingGraphState.h>

#include <zqf/log/ZqLog.h>
#include <zqf/text/ZqStringUtils.h>
#include <zqf/thread/ZqReadWriteLock.h>

#include <exception>
#include <stdexcept>

// The name argument is not used. The endpoint is kept as a raw pointer and must outlive a graph
// that is up, because the destructor takes its graph lock.
ZqSpatialProcessingGraph::ZqSpatialProcessingGraph(const std::string&, AudioEndpoint* endpoint,
                                                   MuteOnSpeech muteOnSpeech, bool limiter, bool quickFades)
    : mTapNode(std::make_shared<CombiningBeamBlocksTapNode>()),
      mAudioEndpoint(endpoint),
      mMuteOnSpeech(muteOnSpeech),
      mLimiter(limiter),
      mDelayCompensator(MakeDelayCompensator()),
      mQuickFadesEnabled(quickFades) {}

ZqSpatialProcessingGraph::~ZqSpatialProcessingGraph() {
  if (!mSignalPathUp) {
    return;
  }
  // An exception leaving a destructor would end the program, so a failed tear-down is only logged.
  try {
    // The base's own tear-down: a subclass is gone by now.
    ZqSpatialProcessingGraph::TerminateGraph();
  } catch (const std::exception& e) {
    ZqPrintError("ZqSpatialProcessingGraph - Failed to terminate graph on destruction: %s", e.what());
  }
}

// Lists each sink with the source that feeds it, following the signal downstream. One terminating
// sink means mono, which uses the left channel alone. Stereo gives 4 wires, or 6 with speech
// muting; mono gives 2 or 3. The nodes must already exist, and the terminating node must list the
// same sinks at tear-down as at setup.
std::vector<ZqSpatialProcessingGraph::Wire> ZqSpatialProcessingGraph::WiringTable(
    ZqProcessingNode& terminatingNode) const {
  const std::vector<std::string> sinks = terminatingNode.ListProcessingSinks();
  if (sinks.size() != 1 && sinks.size() != 2) {
    throw std::runtime_error(kUnhandledSinkCount);
  }
  const bool stereo = sinks.size() == 2;
  const auto fadeSink = [](const std::shared_ptr<QuickFadeNode>& fade) {
    return fade->GetProcessingSink(QuickFadeNode::kSink);
  };
  const auto fadeSource = [](const std::shared_ptr<QuickFadeNode>& fade) {
    return fade->GetProcessingSource(QuickFadeNode::kSource);
  };
  std::vector<Wire> wires;
  if (SpeechMutingOn()) {
    const auto& muting = *mSpeechMutingNode;
    wires.push_back({muting.GetProcessingSink(SpeechMutingNode::kSinkLeft),
                     mMixer->GetProcessingSource(StereoMixingNode::kLeftSource)});
    if (stereo) {
      wires.push_back({muting.GetProcessingSink(SpeechMutingNode::kSinkRight),
                       mMixer->GetProcessingSource(StereoMixingNode::kRightSource)});
    }
    wires.push_back({fadeSink(mLeftFade), muting.GetProcessingSource(SpeechMutingNode::kSourceLeft)});
    if (stereo) {
      wires.push_back({fadeSink(mRightFade), muting.GetProcessingSource(SpeechMutingNode::kSourceRight)});
    }
  } else {
    wires.push_back({fadeSink(mLeftFade), mMixer->GetProcessingSource(StereoMixingNode::kLeftSource)});
    if (stereo) {
      wires.push_back({fadeSink(mRightFade), mMixer->GetProcessingSource(StereoMixingNode::kRightSource)});
    }
  }
  // The order of the names matters: the first sink gets the left channel, the second the right.
  wires.push_back({terminatingNode.GetProcessingSink(sinks[0]), fadeSource(mLeftFade)});
  if (stereo) {
    wires.push_back({terminatingNode.GetProcessingSink(sinks[1]), fadeSource(mRightFade)});
  }
  return wires;
}

void ZqSpatialProcessingGraph::SetupGraph(std::shared_ptr<StreamDataSynchronizer> synchronizer,
                                          ZqProcessingNode& terminatingNode) {
  // Held through the whole setup: the offline endpoint pulls under this same lock, so it cannot
  // pull from a half-wired graph.
  ZqReadWriteLock::AutoReadWriteLock lock(mAudioEndpoint->GetGraphLock());
  if (mSignalPathUp) {
    throw std::runtime_error(kAlreadyUp);
  }
  const std::vector<SyncedSource> sources = synchronizer->GetSyncedSources();
  if (sources.empty()) {
    throw std::runtime_error(kNoSource);
  }
  // The first source decides the sample rate, with ArrayRate as the fallback if it cannot tell.
  // This must precede the limiters, which are built with the endpoint's resulting rate.
  try {
    mAudioEndpoint->InitSamplerate(sources.front().source->GetAudioEndpointProcessingSamplerate(), false);
  } catch (const std::exception&) {
    mAudioEndpoint->InitSamplerate(StreamGroupSource::ArrayRate, false);
  }
  mAudioEndpoint->SetSpeedupFactor(GetSpeedupFactor());
  mTerminatingNode = &terminatingNode;
  mMixer = std::make_shared<StereoMixingNode>(false, true);
  if (mLimiter) {
    const double rateHz = mAudioEndpoint->GetSampleRate();
    mLeftLimiter = std::make_shared<AutomaticGainControl>(rateHz, AutomaticGainControl::Mode::Limiter);
    mRightLimiter = std::make_shared<AutomaticGainControl>(rateHz, AutomaticGainControl::Mode::Limiter);
    mMixer->AddEffect(mLeftLimiter, mRightLimiter);
  }
  mLeftFade = std::make_shared<QuickFadeNode>("");
  mRightFade = std::make_shared<QuickFadeNode>("");
  mDataSynchronizer = std::move(synchronizer);
  // The fades are disabled, not left out, so the wiring is the same either way.
  if (!mQuickFadesEnabled) {
    mLeftFade->Disable();
    mRightFade->Disable();
  }
  if (SpeechMutingOn()) {
    // Offline runs judge speech block by block, so that a render does not depend on the machine's speed.
    const bool offline = dynamic_cast<OfflineAudioEndpoint*>(mAudioEndpoint) != nullptr;
    // Created before the wiring table is asked for, because the table dereferences this node
    // whenever speech muting is on.
    mSpeechMutingNode = std::make_shared<SpeechMutingNode>(mTapNode, offline);
    // Listeners start from a known "not muted" before the node's own changes are forwarded.
    mSpeechMutingStatus(false);
    mMutingStatusConnection =
        mSpeechMutingNode->ConnectToSpeechMuteStatusChanged([this](bool muted) { mSpeechMutingStatus(muted); });
  }
  for (const Wire& wire : WiringTable(terminatingNode)) {
    wire.sink->ConnectToSource(wire.source);
  }
  mSignalPathUp = true;
}

// Does nothing on a graph that is not up, so it may be called twice. Disconnecting happens under
// the graph lock, releasing the nodes after it.
void ZqSpatialProcessingGraph::TerminateGraph() {
  {
    ZqReadWriteLock::AutoReadWriteLock lock(mAudioEndpoint->GetGraphLock());
    if (!mSignalPathUp) {
      return;
    }
    // Sent while the graph is still whole, so that listeners are not left believing that the sound
    // is muted.
    mSpeechMutingStatus(false);
    mMutingStatusConnection.Disconnect();
    // The table is built again from the current nodes and terminating node, so none of them may be
    // reset before this loop.
    for (const Wire& wire : WiringTable(*mTerminatingNode)) {
      wire.sink->DisconnectFromSource(wire.source);
    }
    EraseAllBeams();
    mSignalPathUp = false;
  }
  // Outside the lock: a node's destructor may wait for its own threads (the classifier's).
  mDataSynchronizer.reset();
  mTerminatingNode = nullptr;
  mMixer.reset();
  mSpeechMutingNode.reset();
  mLeftFade.reset();
  mRightFade.reset();
}

bool ZqSpatialProcessingGraph::IsLimiterEnabled() const {
  if (!mSignalPathUp) {
    throw std::runtime_error("Need to have the graph up before asking IsLimiterEnabled");
  }
  // Judged by the limiters that SetupGraph created, which is why the question is refused while the
  // graph is down.
  return mLeftLimiter != nullptr && mRightLimiter != nullptr;
}

bool ZqSpatialProcessingGraph::IsMuteOnSpeechEnabled() const {
  if (!mSignalPathUp) {
    throw std::runtime_error("Need to have the graph up before asking IsMuteOnSpeechEnabled");
  }
  return mSpeechMutingNode != nullptr;
}

// Draws random 12-character keys until one is not yet used by a beam.
std::string ZqSpatialProcessingGraph::GenerateUniqueBeamIdentifier() const {
  for (;;) {
    std::string key = ZqStringUtils::GenerateRandomString(12);
    if (mBeams.count(key) == 0) {
      return key;
    }
  }
}

// Callers loop over the copy without holding the mutex, so beams may come and go meanwhile; the
// copy can therefore be out of date.
ZqSpatialProcessingGraph::BeamMap ZqSpatialProcessingGraph::CopyBeams() const {
  std::lock_guard<std::mutex> lock(mBeamMapMutex);
  return mBeams;
}

double ZqSpatialProcessingGraph::GetSpeedupFactor() const {
  std::lock_guard<std::mutex> lock(mSpeedupMutex);
  return mSpeedupFactor;
}

// Setting the factor already in force does nothing and sends no signals, so a listener that sets
// the same value again causes no endless round.
void ZqSpatialProcessingGraph::SetSpeedupFactor(double factor) {
  {
    std::lock_guard<std::mutex> lock(mSpeedupMutex);
    if (factor == mSpeedupFactor) {
      return;
    }
    mSpeedupFactor = factor;
  }
  // Called after the mutex is released: a listener may call GetSpeedupFactor or GetState, which
  // take it again and would deadlock.
  mAudioEndpoint->SetSpeedupFactor(factor);
  DispatchSpeedupToAllBeams();
  mSpeedupChanged(factor);
  mStateChanged(ZqSpatialProcessingGraphState::kTypeName);
}

// Returns a snapshot that does not follow later changes; an unknown type throws with its name in
// the message.
std::shared_ptr<const ZqSceneState> ZqSpatialProcessingGraph::GetState(const std::string& type) const {
  if (type != ZqSpatialProcessingGraphState::kTypeName) {
    throw std::runtime_error(kNoStateCalled + type);
  }
  return std::make_shared<ZqSpatialProcessingGraphState>(GetSpeedupFactor());
}

std::set<std::string> ZqSpatialProcessingGraph::GetStateTypes() const {
  return {ZqSpatialProcessingGraphState::kTypeName};
}

// Null states and those of other types are skipped silently, so a mixed set can be passed. If
// several match, they are applied in turn and the last one stays.
void ZqSpatialProcessingGraph::SetStates(const std::set<std::shared_ptr<const ZqSceneState>>& states) {
  for (const auto& state : states) {
    if (state == nullptr || state->GetStateType() != ZqSpatialProcessingGraphState::kTypeName) {
      continue;
    }
    // The type name is only text, so the cast checks the class as well before the factor is read.
    if (const auto* graphState = dynamic_cast<const ZqSpatialProcessingGraphState*>(state.get())) {
      SetSpeedupFactor(graphState->GetSpeedupFactor());
    }
  }
}

// Copies through the generic state interface, so the factor takes the usual path with its signals.
// The other graph must not be null.
void ZqSpatialProcessingGraph::CopyStatesFrom(std::shared_ptr<const ZqSpatialProcessingGraph> other) {
  std::set<std::shared_ptr<const ZqSceneState>> states;
  for (const std::string& type : other->GetStateTypes()) {
    states.insert(other->GetState(type));
  }
  SetStates(states);
}

ZqConnection ZqSpatialProcessingGraph::ConnectToProcessingElementAddedSignal(const BeamSlot& slot) {
  return mElementAdded.connect(slot);
}

ZqConnection ZqSpatialProcessingGraph::ConnectToProcessingElementWillBeRemovedSignal(const BeamSlot& slot) {
  return mElementWillBeRemoved.connect(slot);
}

ZqConnection ZqSpatialProcessingGraph::ConnectToProcessingElementRemovedSignal(const BeamSlot& slot) {
  return mElementRemoved.connect(slot);
}

ZqConnection ZqSpatialProcessingGraph::ConnectToSpeechMutingStatus(const ZqSlot<void(bool)>& slot) {
  return mSpeechMutingStatus.connect(slot);
}

// The connection is scoped, so the listener has to keep the returned object for as long as it
// wants the signal.
ZqScopedConnection ZqSpatialProcessingGraph::ConnectToSpeedupChangedSignal(const ZqSlot<void(double)>& slot) {
  return ZqScopedConnection::Create(mSpeedupChanged.connect(slot));
}

// The slot receives the type name of the changed state, which can be passed to GetState to read
// the new value.
ZqScopedConnection ZqSpatialProcessingGraph::ConnectToStateChanged(const ZqSlot<void(std::string)>& slot) {
  return ZqScopedConnection::Create(mStateChanged.connect(slot));
}
