/*
 * Gives the graph's beam operations a form that works without beams: creating, cloning or erasing
 * a particular beam throws, while calls that concern all beams at once do nothing or return an
 * empty result.
 */
#include <core/graph/signalpath/ZqSpatialProcessingGraph.h>

#include "SignalPathBandFilters.h"

#include <stdexcept>

// Beams are not available in this build yet.
namespace {
[[noreturn]] void NoBeams() {
  throw std::runtime_error("ZqSpatialProcessingGraph: listening beams are not available");
}
}  // namespace

// Callers get a null pointer here, not an exception.
std::shared_ptr<BeamDelayCompensator> ZqSpatialProcessingGraph::MakeDelayCompensator() {
  return nullptr;
}

std::shared_ptr<ZqBeam> ZqSpatialProcessingGraph::CreateNewBeam(const std::string&, StreamGroupSourceIdentifier,
                                                                BeamformingComplexity, ZqBeamTypes::BeamformerType,
                                                                int, std::shared_ptr<const BeamformingConfiguration>,
                                                                std::set<std::shared_ptr<const ZqSceneState>>) {
  NoBeams();
}

std::shared_ptr<ZqBeam> ZqSpatialProcessingGraph::CreateNewBeamIdenticalTo(const std::string&,
                                                                           std::shared_ptr<const ZqBeam>) {
  NoBeams();
}

// Throws even if the other graph holds no beams, since the argument is not looked at.
void ZqSpatialProcessingGraph::CloneBeamsFrom(std::shared_ptr<const ZqSpatialProcessingGraph>) {
  NoBeams();
}

void ZqSpatialProcessingGraph::EraseBeam(std::shared_ptr<ZqBeam>) {
  NoBeams();
}

void ZqSpatialProcessingGraph::EraseBeam(const std::string&) {
  NoBeams();
}

// With no beam ever created there is nothing to erase, so this succeeds where erasing a single
// beam throws.
void ZqSpatialProcessingGraph::EraseAllBeams() {}

std::vector<ZqProcessingNode::ProcessingDelay> ZqSpatialProcessingGraph::GetProcessingDelays() const {
  return {};
}

void ZqSpatialProcessingGraph::DispatchSpeedupToAllBeams() {}

void SwitchOnBandFilters(ZqBeam&) {}
