#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDriver.h>

#include <zqf/array/net/discovery/ZqNetMicrophoneArray.h>
#include <zqf/array/net/discovery/ZqNetMicrophoneArrayDiscovery.h>

std::vector<std::shared_ptr<const ArrayDescription::ConstructionParameters>>
ZqNetMicrophoneArrayDriver::ListSupportedArrays() const {
  return ZqNetMicrophoneArray::ListSupportedArrays();
}

std::unique_ptr<ZqMicrophoneArrayDiscoverySource> ZqNetMicrophoneArrayDriver::CreateDiscovery(
    bool timingEnabled) const {
  return std::make_unique<ZqNetMicrophoneArrayDiscovery>(timingEnabled);
}
