#pragma once

#include <core/source/SourceDiscoverer.h>

#include <memory>
#include <mutex>
#include <vector>

// The discoverer of connected microphone arrays. It keeps the discovery and time-sync modes it
// was made with; no array connection is made by this class yet, so its list stays empty.
// Threads: any thread; the flag and the list are guarded by the object's mutex.
class ArrayDiscovery : public SourceDiscoverer {
 public:
  enum class DiscoveryMode { Normal, ServerOnly };
  enum class TimeSyncMode { Disabled, Enabled };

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
