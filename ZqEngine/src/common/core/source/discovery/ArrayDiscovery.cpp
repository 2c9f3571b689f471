/*
 * Keeps the running flag and connection list of array discovery under one mutex.
 */
#include <core/source/discovery/ArrayDiscovery.h>

#include <stdexcept>

ArrayDiscovery::ArrayDiscovery(DiscoveryMode discoveryMode, TimeSyncMode timeSyncMode)
    : mDiscoveryMode(discoveryMode), mTimeSyncMode(timeSyncMode) {}

bool ArrayDiscovery::IsDiscovering() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDiscovering;
}

// Throws when already running, so callers check IsDiscovering first. Connections of an earlier run
// are cleared before the new one begins.
void ArrayDiscovery::StartDiscovering() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mDiscovering) {
    throw std::runtime_error("ArrayDiscovery::StartDiscovering() already discovering");
  }
  mConnections.clear();
  mDiscovering = true;
}

// May be called when not running; it then changes nothing.
void ArrayDiscovery::StopDiscovering() {
  std::lock_guard<std::mutex> lock(mMutex);
  if (!mDiscovering) {
    return;
  }
  mConnections.clear();
  mDiscovering = false;
}

// Returns a copy, so callers can iterate without the lock.
std::vector<std::shared_ptr<InputStreamGroup>> ArrayDiscovery::GetConnections() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mConnections;
}
