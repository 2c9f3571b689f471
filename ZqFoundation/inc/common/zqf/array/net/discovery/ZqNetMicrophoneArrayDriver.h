#pragma once

#include <zqf/array/description/ZqMicrophoneArrayDriver.h>

#include <memory>
#include <vector>

// The driver family of the network arrays, installed with ZqScopedMicrophoneArrayDrivers: its
// array types are ZqNetMicrophoneArray::ListSupportedArrays(), its discovery a
// ZqNetMicrophoneArrayDiscovery, which forgets its arrays unannounced when it stops.
class ZqNetMicrophoneArrayDriver : public ZqMicrophoneArrayDriver {
 public:
  std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>> ListSupportedArrays() const override;
  std::unique_ptr<ZqMicrophoneArrayDiscoverySource> CreateDiscovery(bool timingEnabled) const override;
  bool UsesArrayNetwork() const override { return true; }
};
