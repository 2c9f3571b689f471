#pragma once

#include <modules/arrayconnection/ArrayConnection.h>
#include <modules/arrayconnection/ArrayConnectionsDetail.h>
#include <modules/arrayconnection/BasicArrayDiscovery.h>

#include <chrono>
#include <cstdint>
#include <memory>

class ZqSourceDiscovery;

namespace ArrayConnections {

// The types of the system's array discovery: real connections, the connection logger and the
// system's clocks, watched once a second.
struct ArrayDiscoveryTraits {
  using Connection = ArrayConnection;
  using Logger = detail::Logger;
  using TimeSynchronization = ArrayTimeSynchronization;
  using WallClock = std::chrono::system_clock;
  using SteadyClock = std::chrono::steady_clock;
  static constexpr int64_t kClockMonitorPeriodMilliseconds = 1000;
};

extern template class BasicArrayDiscovery<ArrayDiscoveryTraits>;

// The engine's discoverer of live microphone arrays (see BasicArrayDiscovery), the one the
// source discovery module has the source discovery make. Its connections come from the
// connection factory, which refuses arrays that need a firmware upgrade when the product's
// configuration requires the upgrade, and prefers 44100 Hz; their system errors go to the main
// module. Needs the process's engine from construction to destruction.
class ArrayDiscovery : public BasicArrayDiscovery<ArrayDiscoveryTraits> {
 public:
  explicit ArrayDiscovery(TimeSyncMode timeSyncMode);
  ArrayDiscovery(DiscoveryMode discoveryMode, TimeSyncMode timeSyncMode);

  // The array discovery of the source discovery when it is this kind, else empty.
  static std::shared_ptr<ArrayDiscovery> Of(const ZqSourceDiscovery& sourceDiscovery);
};

}  // namespace ArrayConnections
