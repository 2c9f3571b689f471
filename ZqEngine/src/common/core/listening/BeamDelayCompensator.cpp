/*
 * Turns delay compensation on for the registered beams without noise suppression as long as
 * another registered beam has it enabled. Adding or removing a beam, or a change of its noise
 * suppression, makes CompensateDelays work out the setting for all of them again.
 */
#include <core/listening/BeamDelayCompensator.h>

#include <core/graph/output/OutputEffectNode.h>
#include <core/listening/ZqBeam.h>

#include <utility>

BeamDelayCompensator::BeamDelayCompensator() = default;

BeamDelayCompensator::~BeamDelayCompensator() {
  // Cut the connections before the map goes, so that no callback reaches a dying compensator.
  std::lock_guard lock(mMutex);
  for (auto& [beam, connection] : mBeams) {
    connection = ZqScopedConnection();
  }
}

void BeamDelayCompensator::AddBeamToCompensation(std::shared_ptr<ZqBeam> beam) {
  if (!beam) {
    return;
  }
  {
    std::lock_guard lock(mMutex);
    ZqScopedConnection connection;
    if (const auto node = beam->GetOutputEffectNode()) {
      connection = node->ConnectToNoiseSuppressionChangedSignal(
          [this](OutputEffectNode::NoiseSuppressionConfig) { CompensateDelays(); });
    }
    mBeams[std::move(beam)] = std::move(connection);
  }
  // Called after the block above has released the lock, as CompensateDelays takes mMutex itself.
  CompensateDelays();
}

void BeamDelayCompensator::RemoveBeamFromCompensation(std::shared_ptr<ZqBeam> beam) {
  {
    std::lock_guard lock(mMutex);
    mBeams.erase(beam);
  }
  CompensateDelays();
}

void BeamDelayCompensator::CompensateDelays() {
  std::lock_guard lock(mMutex);
  bool anyEnabled = false;
  for (const auto& [beam, connection] : mBeams) {
    const auto node = beam->GetOutputEffectNode();
    if (node && node->GetNoiseSuppressionConfig().enabled) {
      anyEnabled = true;
      break;
    }
  }
  for (const auto& [beam, connection] : mBeams) {
    if (const auto node = beam->GetOutputEffectNode()) {
      // With suppression on in one beam and off in another, the first gets false and the second
      // true. If both are on or both off, both get false.
      node->SetDelayCompensationEnabled(anyEnabled && !node->GetNoiseSuppressionConfig().enabled);
    }
  }
}
