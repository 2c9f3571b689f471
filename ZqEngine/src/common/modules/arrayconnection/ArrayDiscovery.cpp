#include <modules/arrayconnection/ArrayDiscovery.h>

#include <core/engine/Features.h>
#include <core/engine/ProductMainModule.h>
#include <core/engine/ZqEngine.h>
#include <core/source/discovery/ZqSourceDiscovery.h>

namespace ArrayConnections {

template class BasicArrayDiscovery<ArrayDiscoveryTraits>;

namespace {

// The engine holds no preferred sample rate of the product yet: 44100 Hz.
constexpr Features::PreferredSamplerate kPreferredSamplerate = Features::PreferredSamplerate::Hz44100;

detail::ConnectionFactory ProductConnectionFactory() {
  return detail::ConnectionFactory(ZqEngine::GetMainModule().GetConfigParameters().requireFirmwareUpgrade,
                                   kPreferredSamplerate);
}

}  // namespace

ArrayDiscovery::ArrayDiscovery(TimeSyncMode timeSyncMode) : ArrayDiscovery(DiscoveryMode::Normal, timeSyncMode) {}

ArrayDiscovery::ArrayDiscovery(DiscoveryMode discoveryMode, TimeSyncMode timeSyncMode)
    : BasicArrayDiscovery(discoveryMode, timeSyncMode, ProductConnectionFactory(), ZqEngine::GetMainModule()) {}

std::shared_ptr<ArrayDiscovery> ArrayDiscovery::Of(const ZqSourceDiscovery& sourceDiscovery) {
  return std::dynamic_pointer_cast<ArrayDiscovery>(sourceDiscovery.GetArrayDiscovery());
}

}  // namespace ArrayConnections
