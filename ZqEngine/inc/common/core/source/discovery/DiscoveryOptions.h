#pragma once

#include <cstddef>

// Which kinds of source the system, or a live query, discovers.
struct DiscoveryOptions {
  bool discoverArrays = false;           // microphone arrays
  bool discoverIpCameras = false;        // network cameras
  bool discoverUsbCameras = false;       // USB cameras
  bool discoverSimulatedArrays = false;  // simulated arrays

  bool operator==(const DiscoveryOptions&) const = default;
};

// The four flags in field order combined from seed 0 with boost::hash_combine.
struct DiscoveryOptionsHash {
  std::size_t operator()(const DiscoveryOptions& options) const;
};
