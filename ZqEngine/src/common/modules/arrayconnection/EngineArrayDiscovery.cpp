/*
 * Reaches the engine's array discovery through its source discovery module, and reports time
 * synchronisation for whichever discovery is in use. The lookup gives null when a link on the way
 * is absent, and the report accepts that null.
 */
#include <modules/arrayconnection/EngineArrayDiscovery.h>

#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayDiscovery.h>
#include <modules/arrayconnection/SourceDiscoveryModule.h>

#include <core/engine/ZqEngine.h>
#include <core/source/discovery/ZqSourceDiscovery.h>

#include <zqf/array/description/ZqMicrophoneArray.h>

#include <algorithm>
#include <tuple>

namespace ArrayConnections {

std::shared_ptr<::ArrayDiscovery> FindEngineArrayDiscovery(ZqEngine& engine) {
  SourceDiscoveryModule* module = FindModule<SourceDiscoveryModule>(engine);
  const std::shared_ptr<ZqSourceDiscovery> sourceDiscovery = module ? module->GetSourceDiscovery() : nullptr;
  return sourceDiscovery ? sourceDiscovery->GetArrayDiscovery() : nullptr;
}

ArrayTimeSynchronizationData TimeSynchronizationDataOf(const ::ArrayDiscovery* discovery) {
  // Inside this namespace the unqualified name is the engine's own class, while ::ArrayDiscovery
  // is the general base. A null pointer fails this cast too and falls through.
  if (const auto* engineDiscovery = dynamic_cast<const ArrayDiscovery*>(discovery)) {
    return engineDiscovery->GetArrayTimeSynchronizationData();
  }
  // Another discoverer runs no time synchronisation.
  ArrayTimeSynchronizationData data;
  data.mode = "Disabled";
  data.state = "Idle";
  if (!discovery) {
    return data;
  }
  if (discovery->GetTimeSyncMode() == ::ArrayDiscovery::TimeSyncMode::ServerAutoSelect) {
    data.mode = "ServerAutoSelect";
  }
  for (const auto& group : discovery->GetConnections()) {
    const auto connection = std::dynamic_pointer_cast<ArrayConnection>(group);
    const std::shared_ptr<ZqMicrophoneArray> array = connection ? connection->GetMicrophoneArray() : nullptr;
    // Groups of another type, connections without an array and arrays without timing support are
    // left out of the list.
    if (!array || !array->TimingSupported()) {
      continue;
    }
    const auto [diffSeconds, transitSeconds, adjustment] = array->GetRegulationParameters();
    data.arrays.push_back({array->GetArrayInformation().serialNumber, diffSeconds, transitSeconds, adjustment});
  }
  // Entries are ordered by serial number; equal serials keep the order of the connections.
  std::stable_sort(data.arrays.begin(), data.arrays.end(),
                   [](const auto& a, const auto& b) { return a.arraySerialNumber < b.arraySerialNumber; });
  return data;
}

}  // namespace ArrayConnections
