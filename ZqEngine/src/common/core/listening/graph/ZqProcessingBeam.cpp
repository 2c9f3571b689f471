/*
 * Connects a beam's processing sources to the sinks of an output node and brings the beam's inner
 * graph up and down with them. SetupGraph records its arguments, pairs sinks with sources, lets
 * the derived class build its part in SetupBeamGraph and then makes the connections;
 * TerminateGraph disconnects first and then takes the inner part down. mGraphUp makes the two
 * calls alternate. Derived classes obtain beamformers from CreateSuperBeamformer, which combines
 * the recorded source and complexity with the constructor's settings.
 */
#include <core/listening/graph/ZqProcessingBeam.h>

#include <core/graph/node/ZqProcessingSink.h>
#include <core/graph/node/ZqProcessingSource.h>
#include <core/scene/ZqSceneState.h>

#include <stdexcept>
#include <utility>

ZqProcessingBeam::ZqProcessingBeam(const std::string& name, std::vector<std::pair<std::string, PullFunction>> sources,
                                   std::vector<std::pair<std::string, bool>> sinks, AudioEndpoint* endpoint,
                                   SpatialController* controller, int interpolationFactor,
                                   std::shared_ptr<const BeamformingConfiguration> configuration)
    : ZqProcessingNode(name, std::move(sources), std::move(sinks)),
      mAudioEndpoint(endpoint),
      mSpatialController(controller),
      mInterpolationFactor(interpolationFactor),
      mConfiguration(std::move(configuration)) {}

ZqProcessingBeam::~ZqProcessingBeam() = default;

// Pairs are (sink, source). Sources A and B with sinks L and R give (L, A) and (R, B); with L
// alone, B stays unconnected. A single source A feeds every sink: (L, A), (R, A). No sources, or
// more than two, are refused.
std::vector<std::pair<std::string, std::string>> ZqProcessingBeam::OutputPairs(
    const ZqProcessingNode& outputNode) const {
  const std::vector<std::string> sources = ListProcessingSources();
  const std::vector<std::string> sinks = outputNode.ListProcessingSinks();
  std::vector<std::pair<std::string, std::string>> pairs;
  if (sources.size() == 2) {
    if (sinks.size() > 2) {
      throw std::runtime_error(std::string(kSetupGraphSignature) + " Unsupported number of sources or sinks");
    }
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      pairs.emplace_back(sinks[i], sources[i]);
    }
  } else if (sources.size() == 1) {
    for (const auto& sink : sinks) {
      pairs.emplace_back(sink, sources.front());
    }
  } else {
    throw std::runtime_error(std::string(kSetupGraphSignature) + " Unsupported number of sources or sinks");
  }
  return pairs;
}

void ZqProcessingBeam::SetupGraph(SyncedSource source, ZqProcessingNode& outputNode, BeamformingComplexity complexity) {
  if (mGraphUp) {
    throw std::runtime_error(std::string(kSetupGraphSignature) + " The graph is already setup");
  }
  if (!source.source) {
    throw std::runtime_error(std::string(kSetupGraphSignature) + " The graph only only supports one source");
  }
  // Stored before SetupBeamGraph runs, because CreateSuperBeamformer reads the source and the
  // complexity from these members. The output node is kept by address and must stay alive until
  // TerminateGraph.
  mSyncedSource = std::move(source);
  mOutputNode = &outputNode;
  mComplexity = complexity;
  // Worked out before the inner graph is built, so counts that cannot be paired throw while there
  // is nothing to take down.
  const auto pairs = OutputPairs(outputNode);

  SetupBeamGraph();

  // A pair is added only after its connection succeeded, so the handler disconnects exactly the
  // sinks that were connected.
  std::vector<std::pair<std::shared_ptr<ZqProcessingSink>, std::shared_ptr<ZqProcessingSource>>> made;
  try {
    for (const auto& [sinkName, sourceName] : pairs) {
      auto sink = outputNode.GetProcessingSink(sinkName);
      auto own = GetProcessingSource(sourceName);
      sink->ConnectToSource(own);
      made.emplace_back(std::move(sink), std::move(own));
    }
  } catch (...) {
    // Leave no half-wired output node and no inner graph behind: a later set-up would find the
    // sinks taken.
    for (const auto& [sink, own] : made) {
      sink->DisconnectFromSource(own);
    }
    TerminateBeamGraph();
    throw;
  }
  mGraphUp = true;
}

void ZqProcessingBeam::TerminateGraph() {
  if (!mGraphUp) {
    throw std::runtime_error(std::string(kTerminateGraphSignature) + " The graph has not been setup");
  }
  // The pairs are computed again, not remembered, so both nodes must still list the same sources
  // and sinks in the same order as at set-up.
  for (const auto& [sinkName, sourceName] : OutputPairs(*mOutputNode)) {
    mOutputNode->GetProcessingSink(sinkName)->DisconnectFromSource(GetProcessingSource(sourceName));
  }
  TerminateBeamGraph();
  mGraphUp = false;
  mOutputNode = nullptr;
  mSyncedSource = SyncedSource();
}

// No state types exist at this level: GetStateTypes is empty, every request here throws, and
// SetState ignores what it is given.
std::shared_ptr<ZqSceneState> ZqProcessingBeam::GetState(const std::string& stateType) const {
  throw std::runtime_error(std::string(kGetStateSignature) + " Unknown state type " + stateType);
}

std::set<std::string> ZqProcessingBeam::GetStateTypes() const { return {}; }

void ZqProcessingBeam::SetState(std::shared_ptr<const ZqSceneState> /*state*/) {}

ZqScopedConnection ZqProcessingBeam::ConnectToStateChanged(std::function<void(const std::string&)> callback) {
  return ZqScopedConnection(ZqConnection(mStateChanged.connect(std::move(callback))));
}

void ZqProcessingBeam::SignalStateChanged(const std::string& stateType) { mStateChanged(stateType); }

void ZqProcessingBeam::SetReferenceTap(ReferenceTap tap) {
  // An empty function is stored as a null pointer, which switches the tap off, so TapReference
  // needs to test only the pointer.
  mReferenceTap.store(tap ? std::make_shared<const ReferenceTap>(std::move(tap)) : nullptr);
}

void ZqProcessingBeam::TapReference(const std::shared_ptr<const ProcessingBlock>& block) const {
  // Loaded once, so the function stays alive for this call even if SetReferenceTap replaces it
  // meanwhile; the old tap can therefore still be running just after a replacement. Null blocks
  // are not passed on.
  if (const std::shared_ptr<const ReferenceTap> tap = mReferenceTap.load(); tap && block) {
    (*tap)(block);
  }
}

// Uses the source recorded by SetupGraph, so it is meant to be called from SetupBeamGraph onwards;
// TerminateGraph resets that source. The other overload lets a derived class supply a different
// one.
std::unique_ptr<SuperBeamformer> ZqProcessingBeam::CreateSuperBeamformer(bool parallelPull,
                                                                         SuperBeamformer::BufferType bufferType,
                                                                         BeamformerType type) const {
  return CreateSuperBeamformer(mSyncedSource, parallelPull, bufferType, type);
}

std::unique_ptr<SuperBeamformer> ZqProcessingBeam::CreateSuperBeamformer(SyncedSource source, bool parallelPull,
                                                                         SuperBeamformer::BufferType bufferType,
                                                                         BeamformerType type) const {
  return std::make_unique<SuperBeamformer>(mAudioEndpoint, std::move(source), mComplexity, parallelPull, bufferType,
                                           mInterpolationFactor, mConfiguration, type);
}
