/*
 * Keeps the beams in step when some of them suppress noise: as soon as one registered node has
 * suppression enabled, the nodes without it get delay compensation. Adding, removing and each
 * suppression change run the same full pass under one mutex.
 */
#include <core/listening/beam/BeamDelayCompensator.h>

#include <core/audio/output/OutputEffectNode.h>
#include <core/listening/beam/ZqBeam.h>

#include <utility>

BeamDelayCompensator::BeamDelayCompensator() = default;

BeamDelayCompensator::~BeamDelayCompensator() {
  // Cut the connections before the map goes, so that no callback reaches a dying compensator.
  std::lock_guard lock(mMutex);
  for (auto& [beam, entry] : mBeams) {
    entry.connection = ZqScopedConnection();
  }
}

void BeamDelayCompensator::AddBeamToCompensation(std::shared_ptr<ZqBeam> beam) {
  if (!beam) {
    return;
  }
  // Asked before the mutex: the beam's lock must never be taken under it.
  auto node = beam->GetOutputEffectNode();
  {
    std::lock_guard lock(mMutex);
    ZqScopedConnection connection;
    // The node is the one the beam holds now. A beam that has none yet is stored with an empty
    // entry, which the passes skip.
    if (node) {
      connection = node->ConnectToNoiseSuppressionChangedSignal(
          [this](OutputEffectNode::NoiseSuppressionConfig) { CompensateDelays(); });
    }
    mBeams[std::move(beam)] = Entry{std::move(node), std::move(connection)};
  }
  CompensateDelays();
}

void BeamDelayCompensator::RemoveBeamFromCompensation(std::shared_ptr<ZqBeam> beam) {
  {
    std::lock_guard lock(mMutex);
    mBeams.erase(beam);
  }
  // The beam that left may have been the only one suppressing noise, in which case the others must
  // stop compensating.
  CompensateDelays();
}

void BeamDelayCompensator::CompensateDelays() {
  std::lock_guard lock(mMutex);
  bool anyEnabled = false;
  for (const auto& [beam, entry] : mBeams) {
    if (entry.node && entry.node->GetNoiseSuppressionConfig().enabled) {
      anyEnabled = true;
      break;
    }
  }
  for (const auto& [beam, entry] : mBeams) {
    if (entry.node) {
      entry.node->SetDelayCompensationEnabled(anyEnabled && !entry.node->GetNoiseSuppressionConfig().enabled);
    }
  }
}
