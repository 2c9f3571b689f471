#include <core/source/discovery/ArraySimulatorDiscovery.h>

ArraySimulatorDiscovery::ArraySimulatorDiscovery(AudioEndpoint* endpoint) : mEndpoint(endpoint) {}

bool ArraySimulatorDiscovery::IsDiscovering() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDiscovering;
}

void ArraySimulatorDiscovery::StartDiscovering() {
  std::lock_guard<std::mutex> lock(mMutex);
  mDiscovering = true;
}

void ArraySimulatorDiscovery::StopDiscovering() {
  std::lock_guard<std::mutex> lock(mMutex);
  mDiscovering = false;
}

std::vector<std::shared_ptr<InputStreamGroup>> ArraySimulatorDiscovery::GetConnections() const { return {}; }
