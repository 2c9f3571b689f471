#pragma once

#include <core/source/discovery/ArraySimulatorController.h>
#include <core/source/query/SourceDiscoverer.h>

#include <zqf/numeric/ZqRandom.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class ArraySimulatorImpl;
class AudioEndpoint;

// Owns the running simulated arrays and presents them in two roles: as the controller that
// starts, lists and stops them, and as a discoverer that announces every connection of a started
// simulator as added and every connection of a stopped one as removed, so that simulated arrays
// appear among the live sources like connected hardware. Starting simulators is refused while
// not discovering; stopping discovery stops and forgets every simulator.
//
// Identifiers are six random lower-case hexadecimal digits, drawn again when a running simulator
// has them already.
//
// Threads: any thread. One lock guards the flag and the simulators; StartSimulator holds it
// while the simulator opens its recording, so concurrent starts run one after the other. The
// signals fire without the lock, on the calling thread, so listeners may call back in. An
// exception of an added-listener reaches the caller of StartSimulator; the simulator stays.
class ArraySimulatorDiscovery : public ArraySimulatorController, public SourceDiscoverer {
 public:
  // `endpoint` paces every simulator and must outlive them.
  explicit ArraySimulatorDiscovery(AudioEndpoint* endpoint);
  // Stops every simulator without announcing its connections as removed.
  ~ArraySimulatorDiscovery() override;

  ArraySimulatorDiscovery(const ArraySimulatorDiscovery&) = delete;
  ArraySimulatorDiscovery& operator=(const ArraySimulatorDiscovery&) = delete;

  ArraySimulator StartSimulator(const std::filesystem::path& filepath, const OpeningProgress& progress = {}) override;
  void StopSimulator(const ArraySimulator& simulator) override;
  std::vector<ArraySimulator> ListSimulators() const override;
  // Scales one microphone channel of the simulator's arrays (ArraySimulatorImpl::SetMicrophoneGain).
  // Throws std::invalid_argument "No simulator found with id '<identifier>'." when none runs.
  void SetMicrophoneGain(const ArraySimulator& simulator, size_t channel, float gain);

  bool IsDiscovering() const override;
  // Sets the flag; does not fail when already discovering.
  void StartDiscovering() override;
  // Clears the flag, then announces the removal of every simulator's connections and stops
  // each; starting discovery again does not bring them back.
  void StopDiscovering() override;
  // The connections of every running simulator, each simulator's in stream-group order.
  std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const override;

  AudioEndpoint* GetAudioEndpoint() const { return mEndpoint; }

 private:
  // Announces the simulator's connections as removed, in order, then stops it.
  void StopSimulator(ArraySimulatorImpl& simulator);

  AudioEndpoint* const mEndpoint;
  mutable std::mutex mMutex;
  bool mDiscovering = false;                                                         // guarded by mMutex
  std::unordered_map<std::string, std::unique_ptr<ArraySimulatorImpl>> mSimulators;  // guarded by mMutex
  std::unordered_set<std::string> mStarting;  // identifiers of simulators being opened; guarded by mMutex
  ZqRandom mRandom;                           // guarded by mMutex
};
