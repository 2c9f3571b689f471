#pragma once

#include <zqf/signal/ZqScopedConnection.h>

#include <functional>
#include <memory>
#include <vector>

class ZqMicrophoneArray;

// The array discovery of one driver family (network arrays, USB arrays), run by
// ZqMicrophoneArrayDiscovery. It reports arrays on its own threads.
class ZqMicrophoneArrayDiscoverySource {
 public:
  using ArrayFunction = std::function<void(std::shared_ptr<ZqMicrophoneArray>)>;

  virtual ~ZqMicrophoneArrayDiscoverySource() = default;

  // Starts the discovery threads.
  virtual void Start() = 0;
  // Stops and joins the discovery threads and forgets the arrays found; a family may announce
  // them as removed while it stops (USB arrays do, network arrays do not).
  virtual void Stop() = 0;
  // Connects added and removed behind the slots already connected, without announcing arrays
  // already present; destroying the connections disconnects both.
  virtual std::vector<ZqScopedConnection> ConnectToArraysChanged(ArrayFunction added, ArrayFunction removed) = 0;
};
