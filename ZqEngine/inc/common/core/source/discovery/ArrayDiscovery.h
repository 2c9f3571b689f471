#pragma once

#include <core/source/query/SourceDiscoverer.h>

#include <memory>
#include <mutex>
#include <vector>

// The discoverer of connected microphone arrays as the source discovery knows it: it keeps the
// discovery and time-sync modes it was made with. By itself it connects no array, so its list
// stays empty; the array connection subsystem derives the real discoverer from it
// (ArrayConnections::ArrayDiscovery) and the source discovery module has the source discovery
// make that one.
// Threads: any thread; the flag and the list are guarded by the object's mutex.
class ArrayDiscovery : public SourceDiscoverer {
 public:
  enum class DiscoveryMode { Normal, ServerOnly };
  // Disabled: no inter-array time synchronisation; ServerAutoSelect: the computers sharing the
  // array network elect one time master.
  enum class TimeSyncMode { Disabled = 0, ServerAutoSelect = 1 };

  ArrayDiscovery(DiscoveryMode discoveryMode, TimeSyncMode timeSyncMode);

  ArrayDiscovery(const ArrayDiscovery&) = delete;
  ArrayDiscovery& operator=(const ArrayDiscovery&) = delete;

  bool IsDiscovering() const override;
  // Clears the old connections and sets the flag. Throws std::runtime_error
  // "ArrayDiscovery::StartDiscovering() already discovering".
  void StartDiscovering() override;
  // Clears the connections and the flag; does nothing when not discovering.
  void StopDiscovering() override;
  std::vector<std::shared_ptr<InputStreamGroup>> GetConnections() const override;

  DiscoveryMode GetDiscoveryMode() const { return mDiscoveryMode; }
  TimeSyncMode GetTimeSyncMode() const { return mTimeSyncMode; }

 private:
  const DiscoveryMode mDiscoveryMode;
  const TimeSyncMode mTimeSyncMode;
  mutable std::mutex mMutex;  // guards the next two
  bool mDiscovering = false;
  std::vector<std::shared_ptr<InputStreamGroup>> mConnections;
};
