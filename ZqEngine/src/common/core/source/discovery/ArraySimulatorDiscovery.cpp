/*
 * Starts, lists and stops simulated arrays that play a recording, and reports their connections as
 * they come and go. One mutex guards the running flag, the registered simulators and the
 * identifiers still being started. Opening, stopping and reporting happen outside that mutex, so
 * the code first moves simulators out of the map and then works on them. Simulators can be started
 * only between StartDiscovering and StopDiscovering.
 */
#include <core/source/discovery/ArraySimulatorDiscovery.h>

#include <core/simulation/live/ArraySimulatorImpl.h>
#include <core/stream/block/ArrayInputStreamGroup.h>

#include <zqf/log/ZqLog.h>

#include <stdexcept>
#include <utility>

namespace {

constexpr std::size_t kIdentifierLength = 6;

}  // namespace

ArraySimulatorDiscovery::ArraySimulatorDiscovery(AudioEndpoint* endpoint) : mEndpoint(endpoint) {}

// Stops the remaining simulators without reporting their connections as removed. The map is
// swapped out first so that Stop runs without the mutex.
ArraySimulatorDiscovery::~ArraySimulatorDiscovery() {
  std::unordered_map<std::string, std::unique_ptr<ArraySimulatorImpl>> simulators;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    simulators.swap(mSimulators);
  }
  for (auto& [identifier, simulator] : simulators) {
    simulator->Stop();
  }
}

// Runs in three steps: reserve an identifier under the lock, open and start the simulator without
// it, then lock again to register. Connections are reported last, so listeners hear only of
// simulators that were registered.
ArraySimulator ArraySimulatorDiscovery::StartSimulator(const std::filesystem::path& filepath,
                                                       const OpeningProgress& progress) {
  ZqPrintMessage("ArraySimulatorDiscovery::StartSimulator");
  std::string identifier;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mDiscovering) {
      throw std::runtime_error("Array simulator is not enabled");
    }
    identifier = mRandom.HexString(kIdentifierLength);
    // Identifiers still being started count as taken too. Otherwise two starts at the same time
    // could draw the same one, and the later emplace would not insert its simulator.
    while (mSimulators.count(identifier) != 0 || mStarting.count(identifier) != 0) {
      identifier = mRandom.HexString(kIdentifierLength);
    }
    mStarting.insert(identifier);
  }
  // Opening the recording reaches into the engine and its modules: never under our own lock.
  // A failure of either step destroys the simulator before anything is registered.
  std::unique_ptr<ArraySimulatorImpl> simulator;
  try {
    simulator = std::make_unique<ArraySimulatorImpl>(mEndpoint, identifier, filepath, progress);
    simulator->Start();
  } catch (...) {
    // Gives the reserved identifier back, then passes the error on to the caller.
    std::lock_guard<std::mutex> lock(mMutex);
    mStarting.erase(identifier);
    throw;
  }
  // Both values are read now because the simulator is moved into the map below and the pointer is
  // empty afterwards.
  const std::vector<std::shared_ptr<ArrayInputStreamGroup>> connections = simulator->GetConnections();
  const ArraySimulator started{simulator->GetIdentifier(), simulator->GetFilepath()};
  {
    std::unique_lock<std::mutex> lock(mMutex);
    mStarting.erase(identifier);
    // Discovery may have been stopped while the recording was opening. StopDiscovering could not
    // see this simulator, as it was not yet in the map, so it is stopped here, with the lock
    // released first.
    if (!mDiscovering) {
      lock.unlock();
      simulator->Stop();
      throw std::runtime_error("Array simulator is not enabled");
    }
    mSimulators.emplace(identifier, std::move(simulator));
  }
  for (const auto& connection : connections) {
    ConnectionAdded(connection);
  }
  return started;
}

// Throws for an unknown identifier. The entry leaves the map under the lock, so a second call for
// the same simulator throws instead of stopping it twice.
void ArraySimulatorDiscovery::StopSimulator(const ArraySimulator& simulator) {
  ZqPrintMessage("ArraySimulatorDiscovery::StopSimulator");
  std::unique_ptr<ArraySimulatorImpl> stopping;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mSimulators.find(simulator.identifier);
    if (found == mSimulators.end()) {
      throw std::invalid_argument("No simulator found with id '" + simulator.identifier + "'.");
    }
    stopping = std::move(found->second);
    mSimulators.erase(found);
  }
  StopSimulator(*stopping);
}

// Reports the connections as removed before stopping, so listeners can let go while the simulator
// still runs. Must be called without the mutex.
void ArraySimulatorDiscovery::StopSimulator(ArraySimulatorImpl& simulator) {
  for (const auto& connection : simulator.GetConnections()) {
    ConnectionRemoved(connection);
  }
  simulator.Stop();
}

// Lists registered simulators only, not those still opening. The map is unordered, so callers must
// not rely on the order.
std::vector<ArraySimulator> ArraySimulatorDiscovery::ListSimulators() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<ArraySimulator> simulators;
  simulators.reserve(mSimulators.size());
  for (const auto& [identifier, simulator] : mSimulators) {
    simulators.push_back(ArraySimulator{identifier, simulator->GetFilepath()});
  }
  return simulators;
}

void ArraySimulatorDiscovery::SetMicrophoneGain(const ArraySimulator& simulator, size_t channel, float gain) {
  // The lock is held during the call, so the simulator cannot be stopped and destroyed by another
  // thread in between.
  std::lock_guard<std::mutex> lock(mMutex);
  const auto found = mSimulators.find(simulator.identifier);
  if (found == mSimulators.end()) {
    throw std::invalid_argument("No simulator found with id '" + simulator.identifier + "'.");
  }
  found->second->SetMicrophoneGain(channel, gain);
}

bool ArraySimulatorDiscovery::IsDiscovering() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mDiscovering;
}

// Only permits later starts; no simulator is created here. Calling it again is harmless, unlike
// ArrayDiscovery, which throws.
void ArraySimulatorDiscovery::StartDiscovering() {
  std::lock_guard<std::mutex> lock(mMutex);
  mDiscovering = true;
}

void ArraySimulatorDiscovery::StopDiscovering() {
  std::unordered_map<std::string, std::unique_ptr<ArraySimulatorImpl>> simulators;
  {
    std::lock_guard<std::mutex> lock(mMutex);
    simulators.swap(mSimulators);
    // Cleared under the same lock as the swap, so a start still in progress either is in the
    // swapped map or finds the flag false.
    mDiscovering = false;
  }
  for (auto& [identifier, simulator] : simulators) {
    StopSimulator(*simulator);
  }
}

std::vector<std::shared_ptr<InputStreamGroup>> ArraySimulatorDiscovery::GetConnections() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<std::shared_ptr<InputStreamGroup>> connections;
  for (const auto& [identifier, simulator] : mSimulators) {
    for (auto& connection : simulator->GetConnections()) {
      connections.push_back(std::move(connection));
    }
  }
  return connections;
}
