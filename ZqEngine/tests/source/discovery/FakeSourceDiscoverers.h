/*
 * Replaces the array, simulator and camera discoverers and the live source provider with objects
 * that only record calls and return what a test gave them. The factory is passed to the discovery
 * under test, which asks it for discoverers and providers; the factory keeps a reference to each,
 * so a test can reach the same object from its side. Tests set connections or a start error, read
 * counts and recorded calls, and fire the connection signals by hand. Discoverer state and
 * provider calls are guarded by a mutex and handed out as copies.
 */
#pragma once

#include <core/source/discovery/ArrayDiscovery.h>
#include <core/source/discovery/ArraySimulatorDiscovery.h>
#include <core/source/discovery/ZqSourceDiscovery.h>
#include <core/source/live/LiveStreamGroupSourceProvider.h>
#include <core/source/query/ExternalCameraDiscovery.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

class InputStreamGroup;

// The discoverer state the fakes share: a flag, start and stop counts, connections the test sets
// and an optional start failure.
struct FakeDiscovererState {
  bool discovering = false;
  int starts = 0;
  int stops = 0;
  // Empty lets starts succeed; any other text becomes the message of the exception thrown.
  std::string startError;
  std::vector<std::shared_ptr<InputStreamGroup>> connections;
};

// Overrides the discoverer operations of Base with the fake state; touches no device.
template <typename Base>
class FakeDiscoverer : public Base {
 public:
  using Base::Base;

  bool IsDiscovering() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.discovering;
  }
  void StartDiscovering() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked before the flag and the counter change, so a failed start leaves the fake not
    // discovering and is not counted in starts.
    if (!state_.startError.empty()) {
      throw std::runtime_error(state_.startError);
    }
    state_.discovering = true;
    ++state_.starts;
  }
  void StopDiscovering() override {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.discovering = false;
    // Counts each call, also one without a start before it.
    ++state_.stops;
  }
  std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.connections;
  }

  // Returns a copy taken under the lock, so its fields belong together and do not follow later
  // changes.
  FakeDiscovererState State() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
  }
  // Only replaces the list and sends no signal. A test that needs an announcement has to fire
  // ConnectionAdded itself.
  void SetConnections(std::vector<std::shared_ptr<InputStreamGroup>> connections) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.connections = std::move(connections);
  }
  void SetStartError(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.startError = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  FakeDiscovererState state_;
};

using FakeArrayDiscovery = FakeDiscoverer<ArrayDiscovery>;
using FakeArraySimulatorDiscovery = FakeDiscoverer<ArraySimulatorDiscovery>;
using FakeExternalCameraDiscovery = FakeDiscoverer<ExternalCameraDiscovery>;

// A provider that builds no source and records the groups of each call.
class FakeSourceProvider : public LiveStreamGroupSourceProvider {
 public:
  explicit FakeSourceProvider(std::vector<std::shared_ptr<const ArrayGroup>> knownArrayGroups)
      : knownArrayGroups(std::move(knownArrayGroups)) {}

  std::vector<std::shared_ptr<LiveStreamGroupSource>> SetupSources(
      const std::vector<std::shared_ptr<InputStreamGroup>>& groups,
      const std::vector<std::shared_ptr<LiveStreamGroupSource>>&) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the groups and ignores the sources passed along with them. The override is const,
    // which is why the list and the mutex are mutable.
    calls.push_back(groups);
    return {};
  }
  std::vector<std::vector<std::shared_ptr<InputStreamGroup>>> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls;
  }

  // Fixed for the provider's life, so a new set of known groups shows up as a new provider.
  const std::vector<std::shared_ptr<const ArrayGroup>> knownArrayGroups;

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<std::shared_ptr<InputStreamGroup>>> calls;
};

// Makes fakes and keeps every one it made, in creation order. A non-empty startError is given to
// each new discoverer.
class FakeDiscovererFactory : public SourceDiscovererFactory {
 public:
  std::shared_ptr<ArrayDiscovery> CreateArrayDiscovery(ArrayDiscovery::DiscoveryMode discoveryMode,
                                                       ArrayDiscovery::TimeSyncMode timeSyncMode) override {
    auto made = std::make_shared<FakeArrayDiscovery>(discoveryMode, timeSyncMode);
    // Given before the fake is handed out, so its very first start can fail. Changing startError
    // later does not reach fakes already made.
    made->SetStartError(startError);
    // The list and the caller share one object, which lets tests compare pointers with what the
    // discovery returns. It also keeps a fake readable after the discovery has dropped it.
    arrays.push_back(made);
    return made;
  }
  std::shared_ptr<ArraySimulatorDiscovery> CreateArraySimulatorDiscovery(AudioEndpoint* endpoint) override {
    auto made = std::make_shared<FakeArraySimulatorDiscovery>(endpoint);
    made->SetStartError(startError);
    simulators.push_back(made);
    return made;
  }
  std::shared_ptr<ExternalCameraDiscovery> CreateExternalCameraDiscovery(bool discoverIpCameras,
                                                                         bool discoverUsbCameras) override {
    auto made = std::make_shared<FakeExternalCameraDiscovery>(discoverIpCameras, discoverUsbCameras);
    made->SetStartError(startError);
    cameras.push_back(made);
    return made;
  }

  std::shared_ptr<LiveStreamGroupSourceProvider> CreateSourceProvider(
      std::vector<std::shared_ptr<const ArrayGroup>> knownArrayGroups) override {
    auto made = std::make_shared<FakeSourceProvider>(std::move(knownArrayGroups));
    providers.push_back(made);
    return made;
  }

  std::shared_ptr<BeamformingConfigurationCache> GetStoredSourceConfigurationCache() override {
    // Null until a test sets it.
    return storedSourceCache;
  }

  std::string startError;
  std::shared_ptr<BeamformingConfigurationCache> storedSourceCache;
  std::vector<std::shared_ptr<FakeSourceProvider>> providers;
  std::vector<std::shared_ptr<FakeArrayDiscovery>> arrays;
  std::vector<std::shared_ptr<FakeArraySimulatorDiscovery>> simulators;
  std::vector<std::shared_ptr<FakeExternalCameraDiscovery>> cameras;
};
