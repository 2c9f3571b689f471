#pragma once

#include <core/source/SourceDiscoverer.h>

#include <memory>
#include <mutex>
#include <vector>

class AudioEndpoint;

// The control face of the simulated-array discoverer, handed to the simulator menu.
class ArraySimulatorController {
 public:
  virtual ~ArraySimulatorController() = default;
};

// The discoverer of simulated arrays, driven by an audio endpoint it does not own. No simulator
// runs yet, so its list stays empty. Threads: any thread; the flag is guarded by its mutex.
class ArraySimulatorDiscovery : public ArraySimulatorController, public SourceDiscoverer {
 public:
  explicit ArraySimulatorDiscovery(AudioEndpoint* endpoint);

  ArraySimulatorDiscovery(const ArraySimulatorDiscovery&) = delete;
  ArraySimulatorDiscovery& operator=(const ArraySimulatorDiscovery&) = delete;

  bool IsDiscovering() const override;
  // Sets the flag; does not fail when already discovering.
  void StartDiscovering() override;
  // Clears the flag.
  void StopDiscovering() override;
  // The input stream groups of the running simulators.
  std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const override;

  AudioEndpoint* GetAudioEndpoint() const { return mEndpoint; }

 private:
  AudioEndpoint* const mEndpoint;
  mutable std::mutex mMutex;
  bool mDiscovering = false;
};
