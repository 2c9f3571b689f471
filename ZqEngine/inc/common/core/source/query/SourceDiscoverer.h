#pragma once

#include <zqf/signal/ZqSignal.h>

#include <memory>
#include <vector>

class InputStreamGroup;

// A discoverer of live input stream groups (arrays, simulated arrays, cameras). The source
// discovery starts and stops it; live query results listen to its two signals, which fire on
// the discoverer's threads: ConnectionAdded when a connection comes up, ConnectionRemoved when
// one goes away.
class SourceDiscoverer {
 public:
  virtual ~SourceDiscoverer() = default;

  virtual bool IsDiscovering() const = 0;
  // Throw std::runtime_error "<class>::StartDiscovering already active" and
  // "<class>::StopDiscovering not active" on misuse, changing nothing.
  virtual void StartDiscovering() = 0;
  virtual void StopDiscovering() = 0;
  // The current connections.
  virtual std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const = 0;

  ZqSignal<void(std::shared_ptr<InputStreamGroup>)> ConnectionAdded;
  ZqSignal<void(std::shared_ptr<InputStreamGroup>)> ConnectionRemoved;
};
