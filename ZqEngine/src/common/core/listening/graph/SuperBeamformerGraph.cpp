/*
 * Runs a SuperBeamformer as the inner graph of a processing beam and offers its output as one
 * named source. The base's SetupGraph calls SetupBeamGraph, which builds the beamformer and
 * registers it with the spatial controller; PullData then forwards block requests to it until
 * TerminateBeamGraph takes it down. The sound speed and configuration calls pass through RequireUp
 * and throw while no graph is up, whereas pulls and delay queries just come back empty. The
 * concrete graphs at the end choose the names and the beamformer type given to the shared
 * constructor.
 */
#include <core/listening/graph/SuperBeamformerGraph.h>

#include <core/graph/node/ZqProcessingSource.h>
#include <core/graph/spatial/SpatialController.h>
#include <core/listening/graph/BeamformerGraph.h>
#include <core/listening/graph/OmniBeamformerGraph.h>

#include <stdexcept>
#include <utility>

SuperBeamformerGraph::SuperBeamformerGraph(std::string className, const std::string& sourceName,
                                           BeamformerType beamformerType, AudioEndpoint* endpoint,
                                           SpatialController* controller, bool perBeamformerBuffers,
                                           int interpolationFactor,
                                           std::shared_ptr<const BeamformingConfiguration> configuration)
    : ZqProcessingBeam(kNodeName, MakeSourceVector(sourceName), {}, endpoint, controller, interpolationFactor,
                       std::move(configuration)),
      mClassName(std::move(className)),
      mBeamformerType(beamformerType),
      mBufferType(perBeamformerBuffers ? SuperBeamformer::PerBeamformer : SuperBeamformer::Synchronized) {}

SuperBeamformerGraph::~SuperBeamformerGraph() = default;

std::vector<std::pair<std::string, ZqProcessingNode::PullFunction>> SuperBeamformerGraph::MakeSourceVector(
    const std::string& sourceName) {
  // The lambda looks up the beamformer at each pull instead of binding one here, so the same
  // source works across repeated set-ups. It holds a bare this and must not be pulled once the
  // graph object is gone.
  return {{sourceName, [this](unsigned long long frame) { return PullData(frame); }}};
}

// Callers dereference mSuperBeamformer right after this check. On a BeamformerGraph that is not
// up, SetSoundSpeed throws "virtual void BeamformerGraph::SetSoundSpeed(double) The
// beamformerGraph is not setup".
void SuperBeamformerGraph::RequireUp(const char* returnType, const char* rest) const {
  if (!mSuperBeamformer || !IsGraphUp()) {
    throw std::runtime_error(std::string("virtual ") + returnType + " " + mClassName + "::" + rest +
                             " The beamformerGraph is not setup");
  }
}

std::shared_ptr<const ProcessingBlock> SuperBeamformerGraph::PullData(unsigned long long frame) {
  // The local copy shares ownership, so the beamformer lives until the pull returns even if the
  // member is reset before then.
  const auto beamformer = mSuperBeamformer;
  if (!beamformer) {
    return nullptr;
  }
  return beamformer->GetProcessingSource("")->PullData(frame);
}

void SuperBeamformerGraph::SetSoundSpeed(double speedMetresPerSecond) {
  RequireUp("void", "SetSoundSpeed(double)");
  mSuperBeamformer->SetSoundSpeed(speedMetresPerSecond);
}

// The callback is attached to the present beamformer. Each set-up creates another one, so
// listeners have to connect again after it.
ZqScopedConnection SuperBeamformerGraph::ConnectToBeamformerConfigurationChanged(std::function<void()> callback) const {
  RequireUp("ZqScopedConnection", "ConnectToBeamformerConfigurationChanged(std::function<void ()>) const");
  return mSuperBeamformer->ConnectToBeamformerConfigurationChanged(std::move(callback));
}

std::shared_ptr<const BeamformingConfiguration> SuperBeamformerGraph::GetCurrentBeamformingConfiguration() const {
  RequireUp("std::shared_ptr<const BeamformingConfiguration>", "GetCurrentBeamformingConfiguration() const");
  return mSuperBeamformer->GetCurrentBeamformingConfiguration();
}

// Changes the running beamformer only: CreateSuperBeamformer passes the configuration held by the
// base, which is not updated here.
void SuperBeamformerGraph::SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration> configuration) {
  RequireUp("void", "SetBeamformingConfiguration(std::shared_ptr<const BeamformingConfiguration>)");
  mSuperBeamformer->SetBeamformingConfiguration(std::move(configuration));
}

void SuperBeamformerGraph::SetupBeamGraph() {
  std::shared_ptr<SuperBeamformer> beamformer = CreateSuperBeamformer(true, mBufferType, mBeamformerType);
  if (SpatialController* controller = GetSpatialController()) {
    controller->AddSpatialControllable(beamformer, SpatialControllable::RegularSteering);
  }
  // Assigned last, so if creation or registration throws, the member stays empty and PullData goes
  // on returning null.
  mSuperBeamformer = std::move(beamformer);
}

void SuperBeamformerGraph::TerminateBeamGraph() {
  if (!mSuperBeamformer) {
    return;
  }
  // The member is emptied first, so new pulls get null while the beamformer is taken from the
  // controller and then terminated through the local pointer.
  const auto beamformer = std::move(mSuperBeamformer);
  mSuperBeamformer.reset();
  if (SpatialController* controller = GetSpatialController()) {
    controller->RemoveSpatialControllable(beamformer);
  }
  beamformer->Terminate();
}

BeamformerGraph::BeamformerGraph(AudioEndpoint* endpoint, SpatialController* controller, bool perBeamformerBuffers,
                                 int interpolationFactor, std::shared_ptr<const BeamformingConfiguration> configuration)
    : SuperBeamformerGraph("BeamformerGraph", kSourceName, BeamformerType::Focused, endpoint, controller,
                           perBeamformerBuffers, interpolationFactor, std::move(configuration)) {}

std::vector<ZqProcessingNode::ProcessingDelay> BeamformerGraph::GetProcessingDelays() const {
  const auto beamformer = GetSuperBeamformer();
  return beamformer ? beamformer->GetProcessingDelays() : std::vector<ProcessingDelay>{};
}

OmniBeamformerGraph::OmniBeamformerGraph(AudioEndpoint* endpoint, SpatialController* controller,
                                         bool perBeamformerBuffers, int interpolationFactor,
                                         std::shared_ptr<const BeamformingConfiguration> configuration)
    : SuperBeamformerGraph("OmniBeamformerGraph", kSourceName, BeamformerType::VirtualOmni, endpoint, controller,
                           perBeamformerBuffers, interpolationFactor, std::move(configuration)) {}
