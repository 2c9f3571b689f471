#pragma once

#include <modules/arrayconnection/ArrayTimeSynchronizer.h>

#include <memory>

class ArrayDiscovery;
class ZqEngine;

namespace ArrayConnections {

// The array discovery of the engine's source discovery module ("com.brellix.SourceDiscovery");
// empty when that module is not loaded or its source discovery has no array discovery (it makes
// one when it starts discovering arrays). Any thread.
std::shared_ptr<::ArrayDiscovery> FindEngineArrayDiscovery(ZqEngine& engine);

// The snapshot of the discovery's time synchronisation: the engine's array discovery's own
// record unchanged. Another discoverer runs none: its mode ("ServerAutoSelect" or "Disabled"),
// state "Idle", no detected server, and one entry per listed ArrayConnection whose array supports
// timing, with the array's regulation parameters, sorted by serial number. For no discovery:
// mode "Disabled", state "Idle", no arrays. May wait for the connection manager's queue.
ArrayTimeSynchronizationData TimeSynchronizationDataOf(const ::ArrayDiscovery* discovery);

}  // namespace ArrayConnections
