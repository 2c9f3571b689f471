/*
 * Combines the four discovery flags into one hash. Options that compare equal must agree in all
 * four, or equal keys would hash differently.
 */
#include <core/source/discovery/DiscoveryOptions.h>

#include <boost/container_hash/hash.hpp>

std::size_t DiscoveryOptionsHash::operator()(const DiscoveryOptions& options) const {
  std::size_t seed = 0;
  boost::hash_combine(seed, options.discoverArrays);
  boost::hash_combine(seed, options.discoverIpCameras);
  boost::hash_combine(seed, options.discoverUsbCameras);
  boost::hash_combine(seed, options.discoverSimulatedArrays);
  return seed;
}
