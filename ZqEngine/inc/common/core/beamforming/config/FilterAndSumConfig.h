#pragma once

#include <core/beamforming/config/MicrophonePositionId.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The parameters of a filter-and-sum subarray, from which the filter design makes one filter per
// microphone. A plain value owned by the subarray that holds it.
struct FilterAndSumConfig {
  // A ring of concentric elements.
  struct RingParameters {
    float radius = 0.0f;        // metres
    float start_offset = 0.0f;  // radians
    // In ring order: the microphone element's name, then a text carried along unchanged.
    std::vector<std::pair<std::string, std::string>> elements;
  };

  // The filter length of the design.
  int64_t filterSize = 0;
  // Per microphone position, one weight per frequency bin of the design.
  std::map<BeamformingConfig::MicrophonePositionId, std::vector<float>> broadsideElementWeighting;
  // Names of microphone elements the design leaves out.
  std::set<std::string> staticallyDisabledChannels;
  std::vector<RingParameters> ringParameters;
  // Per wavenumber (rad/m), one weight per phase-mode order.
  std::map<float, std::map<int32_t, float>> phasemodeOrderMapping;
};
